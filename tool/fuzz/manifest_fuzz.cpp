// Decodes arbitrary bytes as both pack JSON members; any outcome but a crash is fine.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kennel::decodeManifest(text);
  (void)kennel::decodeCharacterSheet(text);
  return 0;
}
