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

// What a person at a terminal sees instead of the JSON: for a pet, one line that names it and
// gives its hash ("Pip is in the library as <hash>"); for an entry list, a line "<hash>  <name>"
// for each entry, in order (nothing for an empty list). Names pass through printable().
std::string describe(const Pet& pet);
std::string describe(const std::vector<Entry>& entries);

// `text` made safe to write to a terminal: every byte that does not begin a valid UTF-8 sequence,
// every control character (C0, DEL, C1) and every bidirectional control becomes U+FFFD, so that a
// name from a pack can neither send escape sequences nor break or reorder the line.
std::string printable(std::string_view text);

// Appends `text` as a JSON string (quotes included) with the escapes kennel's output promises.
void appendString(std::string& out, std::string_view text);

// Appends the shortest text that reads back as `value`; fails for a value that is not finite.
Status appendNumber(std::string& out, double value);

}  // namespace kennel
