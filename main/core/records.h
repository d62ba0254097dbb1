#pragma once

// The records kennel prints, as the application holds them: a pet's role with its frames, and the
// entries of the library. Plain values, so that the pet's clock and movement can use them without
// the tool bridge that reads them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame.h"

namespace meadow {

// Image file bytes. A string so that decoded images need no second copy on their way to a reader.
using Bytes = std::string;

using wanderkin::Frame;

struct Role {
  std::string Name;
  std::string Hash;
  int64_t Tick = 0;
  std::map<std::string, Bytes> Images;
  std::optional<std::vector<Frame>> Walk;
  std::optional<std::vector<Frame>> Idle;
};

struct Entry {
  std::string Name;
  std::string Hash;
};

// The decoding of a record's images begun while it was still read (the view's, in PetImages.h).
class EarlyImages;

// A role read to be shown: its images still in base64 where the tool's output has them, so that
// each can be decoded where it is used, side by side with the others and with its picture. Every
// text is known to be base64. An image whose text needed unescaping is decoded already, in
// role.Images; no name is in both.
struct EncodedRole {
  Role role;
  std::shared_ptr<const std::string> output;                     // what `images` point into
  std::vector<std::pair<std::string, std::string_view>> images;  // name, base64 text
  std::shared_ptr<EarlyImages> early;  // what was decoded as it was read, or null
};

}  // namespace meadow
