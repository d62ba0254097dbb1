#include <cstdio>
#include <cstdlib>

#include "files.h"
#include "library.h"
#include "settings.h"

namespace kennel {

Result<Library> library() {
  const char* home = std::getenv("HOME");
  const bool hasHome = home != nullptr && *home != '\0';
  // The XDG base directory rules: a relative or empty XDG_DATA_HOME is no setting at all.
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else if (hasHome) {
    base = wanderkin::joinClean(home, ".local/share");
  } else {
    return fail(Error("$HOME is not defined"));
  }
  const std::string fresh =
      wanderkin::joinClean(wanderkin::joinClean(base, wanderkin::settings::kAppId), "characters");
  if (!hasHome) {
    if (auto made = wanderkin::makeDirectories(fresh); !made) return fail(made.error());
    return Library{fresh, {}};
  }
  // Earlier versions kept the library where macOS keeps it, which a Linux desktop shows as a
  // stray folder in the home directory; it moves to the XDG place once.
  const std::string library = wanderkin::joinClean(home, "Library");
  const std::string support = wanderkin::joinClean(library, "Application Support");
  const std::string owner = wanderkin::joinClean(support, wanderkin::settings::kAppId);
  return moveLibrary(wanderkin::joinClean(owner, "characters"), fresh, {owner, support, library},
                     std::rename);
}

}  // namespace kennel
