#pragma once

#include <cstdint>
#include <string>

namespace wanderkin::testing {

// The bytes of a small valid pack: one 4 x 3 sprite walking under the action "Walk".
std::string validPack(const std::string& name = "Pip", const std::string& slug = "pip");

// A valid pack stretched to exactly `total` bytes by a stored member that nothing reads, in three
// pieces: `head`, then `zeros` zero bytes, then `tail`. Lets a test stream a pack of the full size
// limit without holding it in memory.
struct PaddedPack {
  std::string head;
  uint64_t zeros = 0;
  std::string tail;
};
PaddedPack paddedPack(uint64_t total);

}  // namespace wanderkin::testing
