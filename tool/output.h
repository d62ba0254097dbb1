#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "pet.h"

namespace kennel {

// The compact JSON text of a pet or an entry list, without the final line feed. Encoding a pet
// fails when a frame value is not finite or an image's slice lies outside the pet's ImageText; an
// entry list always encodes.
Result<std::string> encode(const Pet& pet);
std::string encode(const std::vector<Entry>& entries);

// The JSON text of a pet as it is written: `text`, with the pet's base64 image texts spliced in
// by reference at the given offsets of `text`, in order, so that tens of MiB of images are not
// copied once more into one string. The pieces refer to the pet's ImageText, which must outlive
// them. Fails as encode() does.
struct Pieces {
  std::string text;
  std::vector<std::pair<size_t, std::string_view>> inserts;
};
Result<Pieces> encodePieces(const Pet& pet);

// Appends `text` as a JSON string (quotes included) with the escapes kennel's output promises.
void appendString(std::string& out, std::string_view text);

// Appends the shortest text that reads back as `value`; fails for a value that is not finite.
Status appendNumber(std::string& out, double value);

}  // namespace kennel
