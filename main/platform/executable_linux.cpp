/*
 * Resolves the kernel's /proc/self/exe link to locate the program, then derives the resources
 * directory from that, with failures returned as text.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "labels.h"
#include "platform/executable.h"

namespace meadow {

std::expected<std::string, std::string> executableDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the running program: " + error.message());
  return self.parent_path().string();
}

std::expected<std::string, std::string> resourcesDirectory() {
  auto directory = executableDirectory();
  if (!directory) return std::unexpected(directory.error());
  // From /opt/app/bin this gives /opt/app/share/wanderkin; the ".." is folded textually, so
  // nothing checks that the result exists.
  return (std::filesystem::path(*directory) / ".." / "share" / "wanderkin")
      .lexically_normal()
      .string();
}

}  // namespace meadow
