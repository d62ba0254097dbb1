#include "animation.h"

namespace kennel {

// Until the builder lands, no pack yields frames.
Status buildAnimations(const CharacterSheet&, const std::map<std::string, std::string>&, Pet&,
                       const EntryReader&) {
  return fail(packError());
}

}  // namespace kennel
