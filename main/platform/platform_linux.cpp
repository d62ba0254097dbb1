#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "state.h"

namespace meadow {

wanderkin::Result<std::string> executableDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return wanderkin::fail(wanderkin::Error("cannot find the running program: " + error.message()));
  return self.parent_path().string();
}

void widenPipe(int fd) {
  // A pet record runs to tens of megabytes; the default 64 KiB means a switch per 64 KiB. 1 MiB
  // is what an unprivileged process may ask for by default.
  fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

void prefault(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  // Whole pages within the range only.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

wanderkin::Result<std::string> resourcesDirectory() {
  auto directory = executableDirectory();
  if (!directory) return wanderkin::fail(directory.error());
  return (std::filesystem::path(*directory) / ".." / "share" / "wanderkin")
      .lexically_normal()
      .string();
}

namespace {
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}
}  // namespace

wanderkin::Result<std::string> state::path() {
  return xdgPath(environment("XDG_STATE_HOME"), environment("HOME"));
}

}  // namespace meadow
