/*
 * Closes owned descriptors and pushes whole buffers through write and writev, either of which may
 * take only part of what it is given. On a failure the caller learns the errno but not how much
 * had already gone out.
 */
#include "io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wanderkin {
namespace {

// The most pieces one writev takes: IOV_MAX on Linux and on macOS (POSIX leaves it to XSI).
constexpr std::size_t kMostPieces = 1024;

}  // namespace

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int writeAll(int fd, std::vector<iovec>& pieces) {
  std::size_t next = 0;
  while (next < pieces.size() && pieces[next].iov_len == 0) ++next;
  while (next < pieces.size()) {
    // writev refuses a longer list with EINVAL, so the rest waits for later rounds.
    const int count = static_cast<int>(std::min(pieces.size() - next, kMostPieces));
    ssize_t n = ::writev(fd, pieces.data() + next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // With pieces of 5 and 10 bytes and n = 8, the first is used up and the second keeps 7 bytes,
    // starting at offset 3.
    while (n > 0 && next < pieces.size()) {
      iovec& piece = pieces[next];
      const std::size_t taken = std::min(static_cast<std::size_t>(n), piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      n -= static_cast<ssize_t>(taken);
      if (piece.iov_len == 0) ++next;
    }
    while (next < pieces.size() && pieces[next].iov_len == 0) ++next;
  }
  return 0;
}

}  // namespace wanderkin
