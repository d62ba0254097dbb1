#pragma once

#include <string>

// Unnamed files: a file that has no name until it is given one, and that the kernel removes with
// its last descriptor, so a run killed while writing leaves nothing behind. Linux has them
// (O_TMPFILE); on other systems openUnnamed() always fails with EOPNOTSUPP and the caller falls
// back to a named temporary file.
namespace kennel {

// A new unnamed regular file in `directory`, open for writing, mode 0600; or -1 with errno set.
// EOPNOTSUPP means the system or the file system has no unnamed files (or, on Linux, no /proc to
// name one through later); any other errno is the directory's own failure.
int openUnnamed(const std::string& directory);

// A path by which the unnamed file open as `fd` can be opened again while it has no name.
std::string unnamedPath(int fd);

// Gives the unnamed file open as `fd` the name `path`; 0, or the errno of the failure (EEXIST when
// the name is taken: an existing file is never replaced).
int linkUnnamed(int fd, const std::string& path);

}  // namespace kennel
