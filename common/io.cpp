/*
 * Repeats raw system calls until the whole request is done, input ends or an error other than
 * EINTR stops it. Both readUpTo overloads pass their call to readLoop as a lambda, and readBounded
 * builds on the first. Errors come back as errno values, except from readBounded, which drops the
 * reason.
 */
#include "io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wanderkin {
namespace {

// Reads with `call` (read, or pread at `offset`) until `size` bytes are in or the file ends.
template <class Call>
std::expected<std::size_t, int> readLoop(char* into, std::size_t size, Call call) {
  std::size_t count = 0;
  while (count < size) {
    // The count so far lets pread advance its offset; read ignores it, since the descriptor's
    // position moves by itself.
    const ssize_t n = call(into + count, size - count, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return count;
}

// The most pieces one writev takes: IOV_MAX on Linux and on macOS (POSIX leaves it to XSI).
constexpr std::size_t kMostPieces = 1024;

}  // namespace

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<std::size_t, int> readUpTo(int fd, char* into, std::size_t size) {
  return readLoop(into, size,
                  [fd](char* at, std::size_t want, std::size_t) { return ::read(fd, at, want); });
}

std::expected<std::size_t, int> readUpTo(int fd, char* into, std::size_t size, uint64_t offset) {
  return readLoop(into, size, [fd, offset](char* at, std::size_t want, std::size_t done) {
    return ::pread(fd, at, want, static_cast<off_t>(offset + done));
  });
}

std::optional<std::string> readBounded(int fd, std::size_t limit) {
  struct stat info {};
  // Checked before the buffer is allocated, so an oversized file costs no memory and a pipe cannot
  // block the read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string content(limit + 1, '\0');
  const auto count = readUpTo(fd, content.data(), content.size());
  if (!count || *count > limit) return std::nullopt;
  content.resize(*count);
  return content;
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
    // writev refuses more than this with EINVAL, so 2500 pieces take at least three rounds.
    const int count = static_cast<int>(std::min(pieces.size() - next, kMostPieces));
    ssize_t n = ::writev(fd, pieces.data() + next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A short write can end inside a piece: 7 bytes written from pieces of 5 and 4 use up the
    // first and leave the second with 2, where the next writev resumes.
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
