#pragma once

// What the core needs from the operating system beyond POSIX. One file per platform.

#include <cstddef>
#include <string>

#include "status.h"

namespace meadow {

// The directory of the running executable.
wanderkin::Result<std::string> executableDirectory();

// The directory of the application's resources: <exe dir>/../share/wanderkin on Linux,
// the bundle's Contents/Resources on macOS.
wanderkin::Result<std::string> resourcesDirectory();

// Asks for a larger buffer on the pipe `fd`, so that a large output crosses it in fewer turns;
// a refusal is harmless.
void widenPipe(int fd);

// Backs the `size` bytes at `data` with memory now, leaving their contents as they are, so that
// a later read into them need not stop for each page; harmless where unsupported.
void prefault(char* data, std::size_t size);

}  // namespace meadow
