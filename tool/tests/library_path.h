#pragma once

#include <string>

#include "settings.h"

namespace wanderkin::testing {

// Where kennel keeps the library of a user whose HOME is `home`, for this build's app id, on
// Linux, where the tests run. The tests' process has no XDG_DATA_HOME (library_path.cpp takes it
// out of the environment), so HOME alone places the library of every kennel they start.
inline std::string libraryIn(const std::string& home) {
  return home + "/.local/share/" + wanderkin::settings::kAppId + "/characters";
}

// Where earlier versions kept it, and macOS still does.
inline std::string oldLibraryIn(const std::string& home) {
  return home + "/Library/Application Support/" + wanderkin::settings::kAppId + "/characters";
}

}  // namespace wanderkin::testing
