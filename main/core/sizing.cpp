#include "sizing.h"

#include <algorithm>
#include <cmath>

namespace meadow {
namespace {

// How near a product of doubles must be to a whole number to count as one.
constexpr double kWhole = 1e-6;
// The longest side of a sprite taken for pixel art.
constexpr int kPixelArt = 64;

}  // namespace

int knownSize(int percent) {
  return std::find(kSizes.begin(), kSizes.end(), percent) != kSizes.end() ? percent : kNaturalSize;
}

Layout sized(const Layout& natural, int percent) {
  const double factor = percent / 100.0;
  return layoutAround(natural.scale * factor, natural.cx * factor, natural.top * factor,
                      natural.baseline * factor);
}

Rect windowOf(const Layout& layout) {
  return {0, 0, std::ceil(layout.width), std::ceil(layout.height)};
}

Rect resize(const Layout& from, const Layout& to, const Rect& window) {
  // The feet, y down: the baseline is measured up from the window's bottom edge.
  const double feetX = window.x + from.cx;
  const double feetY = window.y + window.height - from.baseline;
  Rect next = windowOf(to);
  next.x = feetX - to.cx;
  next.y = feetY - (next.height - to.baseline);
  return next;
}

bool crisp(Pixels natural, double scale, double pixelRatio, CrispPixels choice) {
  if (choice != CrispPixels::automatic) return choice == CrispPixels::always;
  if (natural.width <= 0 || natural.height <= 0) return false;
  if (std::max(natural.width, natural.height) > kPixelArt) return false;
  const double magnification = scale * pixelRatio;
  const double whole = std::round(magnification);
  return whole >= 2 && std::abs(magnification - whole) <= kWhole;
}

Pixels decodeSize(Pixels natural, double scale, double pixelRatio) {
  const double m = scale * std::max(pixelRatio, 1.0);
  const auto drawn = [&](int side) {
    const double exact = side * m;
    return static_cast<int>(std::clamp(std::ceil(exact - kWhole), 1.0, static_cast<double>(side)));
  };
  if (natural.width <= 0 || natural.height <= 0 || !std::isfinite(m)) return natural;
  return {drawn(natural.width), drawn(natural.height)};
}

}  // namespace meadow
