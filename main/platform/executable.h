#pragma once

// The directory of the running executable, found the platform's way. One file per platform.

#include <expected>
#include <string>

namespace meadow {

std::expected<std::string, std::string> executableDirectory();

}  // namespace meadow
