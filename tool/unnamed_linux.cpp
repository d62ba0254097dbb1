#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io.h"
#include "unnamed.h"

namespace kennel {

std::string unnamedPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int openUnnamed(const std::string& directory) {
  wanderkin::Descriptor fd(open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd) {
    // A kernel older than O_TMPFILE sees only its O_DIRECTORY part and answers EISDIR; a file
    // system without it answers EOPNOTSUPP.
    if (errno == EISDIR) errno = EOPNOTSUPP;
    return -1;
  }
  // The file is read and named through /proc/self/fd; where that does not lead to it, only the
  // named way works.
  struct stat opened {
  }, reached{};
  if (fstat(fd.get(), &opened) != 0 || stat(unnamedPath(fd.get()).c_str(), &reached) != 0 ||
      opened.st_dev != reached.st_dev || opened.st_ino != reached.st_ino) {
    fd.reset();
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd.release();
}

int linkUnnamed(int fd, const std::string& path) {
  // linkat with AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH; through /proc it needs nothing.
  if (linkat(AT_FDCWD, unnamedPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace kennel
