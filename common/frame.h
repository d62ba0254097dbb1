#pragma once

// One animation frame as kennel prints it and meadow draws it; values in image pixels, Ticks in
// clock periods.

#include <cstdint>
#include <string>

namespace wanderkin {

struct Frame {
  std::string Image;
  double Width = 0;
  double Height = 0;
  double X = 0;
  double Y = 0;
  double Step = 0;
  int64_t Ticks = 0;
};

}  // namespace wanderkin
