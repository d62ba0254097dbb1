#pragma once

// The shapes a pet's window makes of its pictures, kept so that each is made once for the pixel
// ratio of the window's screen and the way the pet faces. Going to a screen of another ratio drops
// them all; turning drops those facing the other way, as the pet shows none of them until it turns
// again, which it seldom does. Frames that show the same decoded image (whatever its names) in the
// same place are one picture, kept once. No window system here: `Shape` is whatever the platform
// makes of a picture.

#include <compare>
#include <map>
#include <memory>

namespace meadow {

template <class Shape>
class ShapeCache {
 public:
  // What a frame shows, as far as its shape goes.
  struct Picture {
    const void* image;           // the image's identity (PetView::imageIdentity)
    double width, height, x, y;  // where the frame draws it
    bool right;                  // facing right, mirrored
    auto operator<=>(const Picture&) const = default;
  };

  // The shape of `picture` at `ratio`: the one kept, else what `make()` returns, kept from then on
  // (a null one too: a picture the platform made no shape of is not tried again until dropped).
  // The reference is good until the next call.
  template <class Make>
  const std::shared_ptr<const Shape>& shape(double ratio, const Picture& picture, Make make) {
    if (ratio != ratio_) {
      shapes_.clear();
      ratio_ = ratio;
    }
    if (picture.right != right_) {
      std::erase_if(shapes_, [&](const auto& kept) { return kept.first.right != picture.right; });
      right_ = picture.right;
    }
    auto [it, added] = shapes_.try_emplace(picture);
    if (added) it->second = make();
    return it->second;
  }

 private:
  double ratio_ = 0;
  bool right_ = false;  // the way the pictures kept face
  std::map<Picture, std::shared_ptr<const Shape>> shapes_;
};

}  // namespace meadow
