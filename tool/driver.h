#pragma once

#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "pet.h"

namespace kennel {

// Text printed as it is: nothing at all for `remove`.
struct Text {
  std::string text;
};

// What a successful run prints: the entry list of `list`, the pet of `saved`, `import`, `link`, or
// a text.
using Outcome = std::variant<std::vector<Entry>, Pet, Text>;

// Resolves (and creates) the library directory, then carries out the one command in `arguments`
// (the words after the program name), and puts what resolving the directory has to say for a
// terminal, if anything, in `notice`. A refused command line fails with packError().
Result<Outcome> run(const std::vector<std::string>& arguments, std::string& notice);

// The saved characters of `directory`, sorted by name in unsigned byte order.
Result<std::vector<Entry>> list(const std::string& directory);

}  // namespace kennel
