#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "pet.h"

namespace kennel {

// The compact JSON text of a pet or an entry list, without the final line feed. Encoding a pet
// fails when a frame value is not finite; an entry list always encodes.
Result<std::string> encode(const Pet& pet);
std::string encode(const std::vector<Entry>& entries);

// Appends `text` as a JSON string (quotes included) with the escapes kennel's output promises.
void appendString(std::string& out, std::string_view text);

// Appends the shortest text that reads back as `value`; fails for a value that is not finite.
Status appendNumber(std::string& out, double value);

}  // namespace kennel
