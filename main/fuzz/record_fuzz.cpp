// Decodes arbitrary bytes as both kinds of kennel output, as the application decodes them. The
// decoder parses a buffer with spare capacity where it lies and copies any other first, so each
// input goes through both roads, which must agree; a role's image texts must lie in the output it
// keeps, be base64, and name no image that was decoded instead.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base64.h"
#include "bridge.h"

namespace {

// The same bytes in a buffer with exactly as much room as the decoder's parser wants past them.
std::string padded(const char* data, size_t size) {
  std::string text;
  text.reserve(size + 64);
  text.assign(data, size);
  return text;
}

bool same(const meadow::Role& a, const meadow::Role& b) {
  const auto frames = [](const auto& x, const auto& y) {
    if (x.has_value() != y.has_value()) return false;
    if (!x) return true;
    if (x->size() != y->size()) return false;
    for (size_t i = 0; i < x->size(); ++i) {
      const auto& f = (*x)[i];
      const auto& g = (*y)[i];
      // Bit patterns, so that equal NaNs (should one ever pass) never count as a difference.
      const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
      if (f.Image != g.Image || f.Ticks != g.Ticks || bits(f.Width) != bits(g.Width) ||
          bits(f.Height) != bits(g.Height) || bits(f.X) != bits(g.X) || bits(f.Y) != bits(g.Y) ||
          bits(f.Step) != bits(g.Step)) {
        return false;
      }
    }
    return true;
  };
  return a.Name == b.Name && a.Hash == b.Hash && a.Tick == b.Tick && a.Images == b.Images &&
         frames(a.Walk, b.Walk) && frames(a.Idle, b.Idle);
}

bool sound(const meadow::EncodedRole& shown) {
  const std::string& output = *shown.output;
  for (const auto& [name, text] : shown.images) {
    if (text.data() < output.data() || text.data() + text.size() > output.data() + output.size() ||
        !wanderkin::isBase64(text) || shown.role.Images.contains(name)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  // A fresh allocation of exactly `size` bytes: ASan sees any read past the end.
  const auto exact = std::make_shared<const std::string>(data, size);
  const auto roomy = std::make_shared<const std::string>(padded(data, size));

  const auto role = meadow::decodeEncodedRole(exact);
  const auto roleInPlace = meadow::decodeEncodedRole(roomy);
  if (role.has_value() != roleInPlace.has_value()) std::abort();
  if (role && (!same(role->role, roleInPlace->role) || role->images != roleInPlace->images ||
               !sound(*role) || !sound(*roleInPlace))) {
    std::abort();
  }

  const auto entries = meadow::decodeEntries(*exact);
  const auto entriesInPlace = meadow::decodeEntries(*roomy);
  if (entries.has_value() != entriesInPlace.has_value()) std::abort();
  if (entries && entries->size() != entriesInPlace->size()) std::abort();
  return 0;
}
