#pragma once

// The arithmetic of a pet as a layer surface, without any Wayland: which output it stands on,
// its margins there, the size and scale of its buffer, and its input region. Coordinates are the
// compositor's logical ones (Qt's points), y downwards; an output is its logical rectangle.

#include <cstdint>
#include <optional>
#include <vector>

#include "shell.h"

namespace meadow {

// The output a pet at `pet` stands on: the one holding the middle of its feet (its bottom edge's
// centre), else the one it overlaps most, else the first; none when there is no output.
std::optional<std::size_t> outputOf(const Box& pet, const std::vector<Box>& outputs);

// A surface anchored to its output's bottom and left edges, with no exclusive zone of its own
// and ignoring the others' (-1), is placed by these margins from those edges alone.
struct Margins {
  int left = 0, bottom = 0;
};
// The margins that put a pet's top-left corner at `pet`'s on `output`; a pet partly beyond the
// output's edge keeps within it, as a layer surface cannot stand outside its output.
Margins marginsOn(const Box& pet, const Box& output);

// Where the top-left corner of a surface `height` points high stands with margins `m` on
// `output`: what the compositor makes of marginsOn.
Point placedAt(Margins m, const Box& output, int height);

// Where a menu `width` x `height` opened at `pointer` stands so that it leaves the pet at `pet`
// uncovered, within `area` (the output under the pointer): its left edge at the pointer, kept on
// the output, and above the pet where there is room, else below it.
Point menuBeside(const Box& pet, const Box& area, Point pointer, int width, int height);

// The buffer of a surface `width` x `height` points on an output of `scale` (wl_output's integer
// scale) or, where the compositor prefers one, a fractional scale in 120ths
// (wp_fractional_scale_v1): with one, the buffer has the pixels the fraction gives and the
// viewport (wp_viewporter) shows them at the surface's size, at a buffer scale of 1; without,
// the buffer is `scale` times the size and says so (wl_surface.set_buffer_scale).
struct Buffer {
  int width = 0, height = 0;  // pixels
  int bufferScale = 1;        // for wl_surface.set_buffer_scale
  bool viewport = false;      // the viewport's destination is the surface's size in points
  double scale = 1;           // pixels per point
};
Buffer bufferFor(int width, int height, int scale, std::optional<uint32_t> preferred120);

// The input region of a picture: its pixels that are not fully transparent, as rectangles in the
// surface's points, rows of equal runs merged into bands. `alpha(x, y)` is the pixel's alpha in
// a picture `width` x `height` pixels drawn at `scale` pixels per point; a run's edges are
// rounded outwards, so that no opaque pixel lets a click through.
template <class Alpha>
std::vector<Box> inputRegion(int width, int height, double scale, Alpha alpha);

}  // namespace meadow

#include "wayland_layout_inl.h"
