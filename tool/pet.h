#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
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
// UTF-8). Images maps a member path to the member's raw bytes. An empty Walk or Idle is an absent
// animation and is written as null.
//
// ImagesEncoded is the form a run prints, made as each image is read so that no image is held
// twice: Images then maps each path to an empty value, and the image's base64 text, which the
// encoder writes as it stands, is the slice EncodedAt[path] (offset, length) of EncodedText.
struct Pet {
  std::string Name;
  std::string Slug;
  std::string Hash;
  int64_t Tick = 0;
  std::map<std::string, std::string> Images;
  std::vector<Frame> Walk;
  std::vector<Frame> Idle;
  bool ImagesEncoded = false;
  std::string EncodedText;
  std::map<std::string, std::pair<size_t, size_t>> EncodedAt;
};

// One saved character in the library listing.
struct Entry {
  std::string Name;
  std::string Hash;
};

}  // namespace kennel
