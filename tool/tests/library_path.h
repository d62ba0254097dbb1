#pragma once

#include <string>

#include "settings.h"

namespace wanderkin::testing {

// Where kennel keeps the library of a user whose HOME is `home`, for this build's app id.
inline std::string libraryIn(const std::string& home) {
  return home + "/Library/Application Support/" + wanderkin::settings::kAppId + "/characters";
}

}  // namespace wanderkin::testing
