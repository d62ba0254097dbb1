#pragma once

// What the core needs from the operating system beyond POSIX. One file per platform.

#include <expected>
#include <string>

namespace meadow {

// The directory of the running executable.
std::expected<std::string, std::string> executableDirectory();

// Asks for a larger buffer on the pipe `fd`, so that a large output crosses it in fewer turns;
// a refusal is harmless.
void widenPipe(int fd);

}  // namespace meadow
