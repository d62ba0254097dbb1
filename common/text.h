#pragma once

// Checks of text from outside: UTF-8 sequences and lower-case hexadecimal names, and the making
// of such names.

#include <cstddef>
#include <string>
#include <string_view>

namespace wanderkin {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it does not begin with
// one (an empty text, overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t utf8SequenceLength(std::string_view text);

// Whether `text` is one or more of [0-9a-f].
bool isLowerHex(std::string_view text);

// `bytes` as lower-case hexadecimal, the high half of each byte first.
std::string lowerHex(std::string_view bytes);

// ^[a-f0-9]{64}$: a SHA-256 digest as the library names its files.
inline bool isHash(std::string_view text) { return text.size() == 64 && isLowerHex(text); }

}  // namespace wanderkin
