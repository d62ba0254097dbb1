#include "pack.h"

namespace kennel {

// Until the pack reader lands, every pack is refused.
Result<Pet> readPack(const std::string&) { return fail(packError()); }

}  // namespace kennel
