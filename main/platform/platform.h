#pragma once

// What the core needs from the operating system beyond POSIX. One file per platform.

#include <cstddef>
#include <expected>
#include <string>

namespace meadow {

// The directory of the running executable.
std::expected<std::string, std::string> executableDirectory();

// Asks for a larger buffer on the pipe `fd`, so that a large output crosses it in fewer turns;
// a refusal is harmless.
void widenPipe(int fd);

// Backs the `size` bytes at `data` with memory now, leaving their contents as they are, so that
// a later read into them need not stop for each page; harmless where unsupported.
void prefault(char* data, std::size_t size);

}  // namespace meadow
