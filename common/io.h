#pragma once

// Descriptors that close themselves, and reads and writes that go on until all is done.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wanderkin {

// Owns a file descriptor and closes it when it goes; -1 owns nothing.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one owned, if any, and owns `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `size` bytes at `data` to `fd`, retrying short and interrupted writes; the errno
// of a failure, or 0.
int writeAll(int fd, const char* data, std::size_t size);

// The same for `pieces` in order, with as few system calls as the kernel allows. The pieces are
// used up as they are written.
int writeAll(int fd, std::vector<iovec>& pieces);

// Reads into `into` until `size` bytes are there or the file ends, retrying short and interrupted
// reads, from `fd`'s position. The number of bytes read, fewer than `size` only at the end; or the
// errno of a failure.
std::expected<std::size_t, int> readUpTo(int fd, char* into, std::size_t size);

// The same at `offset` with pread: the descriptor's position stays where it is, so that others may
// read the file through it meanwhile.
std::expected<std::size_t, int> readUpTo(int fd, char* into, std::size_t size, uint64_t offset);

// The whole content of the file open as `fd` when it is a regular file of at most `limit` bytes;
// nothing when it is anything else, larger, or cannot be read. No more than one byte past `limit`
// is read, which also tells a file that grew since it was looked at.
std::optional<std::string> readBounded(int fd, std::size_t limit);

inline iovec piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

}  // namespace wanderkin
