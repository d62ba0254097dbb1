#pragma once

#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "pet.h"

namespace kennel {

// Text printed as it is: the usage, the version, or nothing at all (`remove`).
struct Text {
  std::string text;
};

// What a successful run prints: the entry list of `list`, the pet of `saved`, `import`, `link`, or
// a text.
using Outcome = std::variant<std::vector<Entry>, Pet, Text>;

// Carries out the one command in `arguments` (the words after the program name). `--help`, `-h`
// and `--version` alone answer at once; every other command line first resolves (and creates)
// the library directory, and puts what that has to say for a terminal, if anything, in `notice`.
// A refused command line fails with packError().
Result<Outcome> run(const std::vector<std::string>& arguments, std::string& notice);

// What `--help` prints.
std::string usage();

// The saved characters of `directory`, sorted by name in unsigned byte order.
Result<std::vector<Entry>> list(const std::string& directory);

}  // namespace kennel
