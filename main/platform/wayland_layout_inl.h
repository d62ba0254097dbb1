/*
 * Scans a picture row by row into runs of pixels with nonzero alpha, then leaves merging and
 * scaling to bands, so only the scan depends on the caller's alpha type.
 */
#pragma once
// The template part of wayland_layout.h.

#include <cmath>

namespace meadow {

namespace layout_detail {
struct Run {
  int from, to;  // pixels [from, to)
  // bands compares whole rows through this.
  bool operator==(const Run&) const = default;
};
std::vector<Box> bands(const std::vector<std::vector<Run>>& rows, double scale);
}  // namespace layout_detail

template <class Alpha>
std::vector<Box> inputRegion(int width, int height, double scale, Alpha alpha) {
  std::vector<std::vector<layout_detail::Run>> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width;) {
      if (alpha(x, y) == 0) {
        ++x;
        continue;
      }
      // Alphas 0, 9, 9, 0 give the run {1, 3}.
      const int from = x;
      while (x < width && alpha(x, y) != 0) ++x;
      rows[static_cast<std::size_t>(y)].push_back({from, x});
    }
  }
  return layout_detail::bands(rows, scale);
}

}  // namespace meadow
