#pragma once

// A pet shown at another size than its own, apart from any window system: the sizes offered, the
// layout and window at a size (the feet stay where they stood), how the images are sampled when
// drawn, and the size they are decoded at. Window geometry is in points, y down, as the window
// system has it; image sizes are in pixels.

#include <array>

#include "motion.h"

namespace meadow {

// The sizes the pet's menu offers, in percent of the pet's own (its layout's).
inline constexpr std::array<int, 5> kSizes{50, 75, 100, 150, 200};
inline constexpr int kNaturalSize = 100;

// A size as remembered for a character, made one of kSizes: any other value (a file from another
// version, or edited by hand) is the natural size.
int knownSize(int percent);

// The layout of `natural` at `percent` of its size: its scale and every length multiplied, then
// the view's 24-point minimum applied, so that the result is what layoutOf gives for the frames at
// that scale.
Layout sized(const Layout& natural, int percent);

// The window's size in whole points for `layout`, rounded up as the view takes it.
Rect windowOf(const Layout& layout);

// Where the pet's window goes when its layout changes from `from` to `to` while its window is at
// `window` (`from`'s window): the new layout's window whose anchor point on the baseline, the
// pet's feet, is where it was. The origin is exact; the caller rounds it to whole points, which
// moves the feet by half a point at most.
Rect resize(const Layout& from, const Layout& to, const Rect& window);

// An image's size in pixels.
struct Pixels {
  int width = 0;
  int height = 0;
};

// How the user wants the pixels of the pet's sprites drawn ("Crisp pixels").
enum class CrispPixels {
  automatic,  // as `crisp` decides
  always,     // nearest-neighbour, blocks whatever the magnification
  never,      // always smooth
};

// Whether an image of `natural` pixels is drawn with nearest-neighbour sampling at `scale` points
// per pixel (the sized layout's) on a screen of `pixelRatio` device pixels per point. Automatic:
// only pixel art can be told from its size, so a sprite of at most 64 pixels on its longest side
// whose pixels become whole blocks of 2 or more device pixels each (within 1e-6); any other image
// is smoothed, as blocks of uneven widths look worse than a slight blur.
bool crisp(Pixels natural, double scale, double pixelRatio, CrispPixels choice);

// The size an image of `natural` pixels is decoded at, to be drawn at `scale` points per pixel on
// screens of up to `pixelRatio` device pixels per point (below 1 counts as 1): no larger than it
// is drawn, rounded up, never enlarged (the painter stretches small images), at least 1 x 1.
// `natural` itself when it needs no scaling. A product within 1e-6 above a whole number counts as
// that number, so that rounding errors of the scale cost no extra pixel to be smoothed away.
Pixels decodeSize(Pixels natural, double scale, double pixelRatio);

}  // namespace meadow
