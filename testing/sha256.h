#pragma once

#include <string>
#include <string_view>

namespace wanderkin::testing {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits: how the library names a pack and a pack
// names its images.
std::string sha256Hex(std::string_view bytes);

}  // namespace wanderkin::testing
