#pragma once

// Descriptors that close themselves, and writes that go on until all is written.

#include <sys/uio.h>

#include <cstddef>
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

inline iovec piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

}  // namespace wanderkin
