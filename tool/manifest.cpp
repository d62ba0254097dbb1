#include "manifest.h"

namespace kennel {

// Until the decoder lands, every member is refused.
Result<Manifest> decodeManifest(std::string_view) { return fail(packError()); }
Result<CharacterSheet> decodeCharacterSheet(std::string_view) { return fail(packError()); }

}  // namespace kennel
