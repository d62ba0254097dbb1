#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"

namespace kennel {

using wanderkin::Frame;

// Where one image's base64 text lies in Pet::ImageText.
struct TextSlice {
  size_t at = 0;
  size_t length = 0;
};

// One character converted for display. Texts are byte strings (expected, not checked, to hold
// UTF-8). An empty Walk or Idle is an absent animation and is written as null.
//
// The images are kept only in the form a run prints: each image's base64 text is appended to
// ImageText as the image is read, so that its raw bytes are held only while it is read, and
// Images maps its member path to where that text lies. The slices lie within ImageText.
struct Pet {
  std::string Name;
  std::string Slug;
  std::string Hash;
  int64_t Tick = 0;
  std::map<std::string, TextSlice> Images;
  std::string ImageText;
  std::vector<Frame> Walk;
  std::vector<Frame> Idle;

  // The base64 text of the image at `path`; empty when the pet has none of that path.
  std::string_view imageText(const std::string& path) const {
    const auto found = Images.find(path);
    if (found == Images.end()) return {};
    return std::string_view(ImageText).substr(found->second.at, found->second.length);
  }
};

// One saved character in the library listing.
struct Entry {
  std::string Name;
  std::string Hash;
};

}  // namespace kennel
