// Systems without unnamed files (macOS among them): every temporary file is a named one.
#include <cerrno>

#include "unnamed.h"

namespace kennel {

int openUnnamed(const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

std::string unnamedPath(int) { return {}; }

int linkUnnamed(int, const std::string&) { return EOPNOTSUPP; }

}  // namespace kennel
