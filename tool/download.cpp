#include "download.h"

namespace kennel {

// Until downloads land, no link can be answered.
Result<Pet> acquire(const std::string&, const std::string&) { return fail(packError()); }

}  // namespace kennel
