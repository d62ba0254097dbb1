#pragma once

#include <string>

#include "error.h"
#include "pet.h"

namespace kennel {

// The pet a wanderkin-desktop://add/<slug>/<hash> link names: from the library when stored with
// the link's slug, otherwise downloaded from the pack service and saved. Fails with packError() or
// downloadUnavailable().
Result<Pet> acquire(const std::string& directory, const std::string& link);

}  // namespace kennel
