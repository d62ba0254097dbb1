#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace wanderkin::testing {

// Runs `program` as runProgram() does, but with standard output (`out`) and or standard error
// (`err`) on a pseudo-terminal instead of a pipe, as when a person runs it; what the program
// writes there is collected unchanged (the terminal adds no carriage returns), in `out` when both
// are on the terminal.
struct Streams {
  bool out = true;
  bool err = false;
};
Run runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, Streams terminal);

}  // namespace wanderkin::testing
