#include <mach-o/dyld.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "settings.h"
#include "state.h"

namespace meadow {

wanderkin::Result<std::string> executableDirectory() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    return wanderkin::fail(wanderkin::Error("cannot find the running program"));
  }
  // The path may go through symbolic links; the bundle is where the real file is.
  char* real = realpath(path.data(), nullptr);
  if (real == nullptr) return wanderkin::fail(wanderkin::Error("cannot find the running program"));
  std::string resolved(real);
  free(real);
  return std::filesystem::path(resolved).parent_path().string();
}

// The kernel sizes pipes itself.
void widenPipe(int) {}

// Pages come as they are touched.
void prefault(char*, std::size_t) {}

// Contents/MacOS/meadow -> Contents/Resources.
wanderkin::Result<std::string> resourcesDirectory() {
  auto directory = executableDirectory();
  if (!directory) return wanderkin::fail(directory.error());
  return (std::filesystem::path(*directory) / ".." / "Resources").lexically_normal().string();
}

// Beside the library, in the application's own directory, where macOS applications keep theirs.
wanderkin::Result<std::string> state::path() {
  const char* home = getenv("HOME");
  return macPath(home == nullptr ? "" : home, wanderkin::settings::kAppId);
}

}  // namespace meadow
