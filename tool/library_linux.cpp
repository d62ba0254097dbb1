#include <cstdio>
#include <cstdlib>

#include "library.h"
#include "settings.h"
#include "store.h"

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
    base = joinPath(home, ".local/share");
  } else {
    return fail(Error("$HOME is not defined"));
  }
  const std::string fresh = joinPath(joinPath(base, wanderkin::settings::kAppId), "characters");
  if (!hasHome) {
    if (auto made = makeDirectories(fresh); !made) return fail(made.error());
    return Library{fresh, {}};
  }
  // Earlier versions kept the library where macOS keeps it, which a Linux desktop shows as a
  // stray folder in the home directory; it moves to the XDG place once.
  const std::string library = joinPath(home, "Library");
  const std::string support = joinPath(library, "Application Support");
  const std::string owner = joinPath(support, wanderkin::settings::kAppId);
  return moveLibrary(joinPath(owner, "characters"), fresh, {owner, support, library}, std::rename);
}

}  // namespace kennel
