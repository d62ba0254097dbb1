/*
 * Places the character library inside the macOS Application Support directory under HOME and has
 * its directories made first; an unset or empty HOME, or a failure to make them, comes back as an
 * error.
 */
#include <cstdlib>

#include "files.h"
#include "library.h"
#include "settings.h"

namespace kennel {

Result<Library> library() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail(Error("$HOME is not defined"));
  const std::string support =
      wanderkin::joinClean(wanderkin::joinClean(home, "Library"), "Application Support");
  const std::string directory = wanderkin::joinClean(
      wanderkin::joinClean(support, wanderkin::settings::kAppId), "characters");
  if (auto made = wanderkin::makeDirectories(directory); !made) return fail(made.error());
  return Library{directory, {}};
}

}  // namespace kennel
