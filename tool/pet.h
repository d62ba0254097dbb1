#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kennel {

// One animation frame; values in image pixels, Ticks in clock periods.
struct Frame {
  std::string Image;
  double Width = 0;
  double Height = 0;
  double X = 0;
  double Y = 0;
  double Step = 0;
  int64_t Ticks = 0;
};

// One character converted for display. Texts are byte strings (expected, not checked, to hold
// UTF-8). Images maps a member path to the member's raw bytes or, when ImagesEncoded is set, to
// their base64 text, which the encoder writes as it stands (the form a run prints, made as each
// image is read so that no image is held twice). An empty Walk or Idle is an absent animation and
// is written as null.
struct Pet {
  std::string Name;
  std::string Slug;
  std::string Hash;
  int64_t Tick = 0;
  std::map<std::string, std::string> Images;
  std::vector<Frame> Walk;
  std::vector<Frame> Idle;
  bool ImagesEncoded = false;
};

// One saved character in the library listing.
struct Entry {
  std::string Name;
  std::string Hash;
};

}  // namespace kennel
