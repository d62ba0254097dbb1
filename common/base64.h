#pragma once

// Standard base64 (RFC 4648 alphabet, padded, no line breaks): kennel writes images in it and
// meadow reads them back.

#include <cstddef>
#include <string>
#include <string_view>

namespace wanderkin {

// The length of the encoding of `size` bytes.
constexpr std::size_t base64Length(std::size_t size) { return 4 * ((size + 2) / 3); }

// Appends the encoding of `bytes` to `out`.
void appendBase64(std::string& out, std::string_view bytes);

// Strict decoding (length a multiple of four, `=` only as the last one or two characters, no
// white space) into `out`. False, with `out` empty, when `text` is not that.
bool decodeBase64(std::string_view text, std::string& out);

// Whether decodeBase64 would take `text`, without decoding it.
bool isBase64(std::string_view text);

}  // namespace wanderkin
