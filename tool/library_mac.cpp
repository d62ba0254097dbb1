#include <cstdlib>

#include "library.h"
#include "settings.h"
#include "store.h"

namespace kennel {

Result<Library> library() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail(Error("$HOME is not defined"));
  const std::string support = joinPath(joinPath(home, "Library"), "Application Support");
  const std::string directory =
      joinPath(joinPath(support, wanderkin::settings::kAppId), "characters");
  if (auto made = makeDirectories(directory); !made) return fail(made.error());
  return Library{directory, {}};
}

}  // namespace kennel
