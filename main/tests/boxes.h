#pragma once
// Boxes compared and printed by the tests' expectations, found in the boxes' namespace.

#include <ostream>

#include "shell.h"

namespace meadow {

inline bool operator==(const Box& a, const Box& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.x << "," << b.y << " " << b.width << "x" << b.height;
}

}  // namespace meadow
