/*
 * Places a pet and its menu on an output and sizes its drawing surface, by pure arithmetic on
 * values passed in. No state is kept between calls. marginsOn and placedAt undo each other for a
 * pet that lies within its output, while bands finishes the work that inputRegion begins.
 */
#include "wayland_layout.h"

#include <algorithm>
#include <cmath>

namespace meadow {

namespace {

// Right and bottom edges are exclusive, so a point on the seam between two adjoining outputs
// belongs to one of them.
bool holds(const Box& b, int x, int y) {
  return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

}  // namespace

std::optional<std::size_t> outputOf(const Box& pet, const std::vector<Box>& outputs) {
  if (outputs.empty()) return std::nullopt;
  // The feet stand on the bottom edge: the last row inside the pet.
  const int feetX = pet.x + pet.width / 2, feetY = pet.y + pet.height - 1;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (holds(outputs[i], feetX, feetY)) return i;
  }
  // The strict comparison keeps the earlier output on a tie, and index 0 when the pet overlaps
  // none.
  std::size_t best = 0;
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    if (overlap(pet, outputs[i]) > overlap(pet, outputs[best])) best = i;
  }
  return best;
}

Margins marginsOn(const Box& pet, const Box& output) {
  // The inner max keeps the upper bound from falling below 0, which std::clamp requires. With a
  // height of 1080, a pet 100 high at y 1030 gets top 980 and bottom 0.
  const int left = std::clamp(pet.x - output.x, 0, std::max(0, output.width - pet.width));
  const int top = std::clamp(pet.y - output.y, 0, std::max(0, output.height - pet.height));
  return {left, output.height - pet.height - top};
}

Point placedAt(Margins m, const Box& output, int height) {
  return {output.x + m.left, output.y + output.height - m.bottom - height};
}

Point menuBeside(const Box& pet, const Box& area, Point pointer, int width, int height) {
  // A menu wider than the area starts at the area's left edge.
  const int x = std::clamp(pointer.x, area.x, std::max(area.x, area.x + area.width - width));
  const int y = pet.y - height >= area.y ? pet.y - height : pet.y + pet.height;
  return {x, y};
}

Buffer bufferFor(int width, int height, int scale, std::optional<uint32_t> preferred120) {
  Buffer buffer;
  // A preference of 0 counts as none. With 180 the scale is 1.5, so 101 points become 152 pixels.
  if (preferred120 && *preferred120 > 0) {
    // The protocol's rounding: half away from zero of size times scale.
    buffer.scale = *preferred120 / 120.0;
    buffer.width = static_cast<int>(std::lround(width * buffer.scale));
    buffer.height = static_cast<int>(std::lround(height * buffer.scale));
    buffer.viewport = true;
    return buffer;
  }
  buffer.bufferScale = std::max(1, scale);
  buffer.scale = buffer.bufferScale;
  buffer.width = width * buffer.bufferScale;
  buffer.height = height * buffer.bufferScale;
  return buffer;
}

namespace layout_detail {

std::vector<Box> bands(const std::vector<std::vector<Run>>& rows, double scale) {
  // Pixels to points, outwards: a run's left edge down, its right edge up.
  const auto down = [scale](int pixels) { return static_cast<int>(std::floor(pixels / scale)); };
  const auto up = [scale](int pixels) { return static_cast<int>(std::ceil(pixels / scale)); };
  std::vector<Box> boxes;
  std::size_t y = 0;
  while (y < rows.size()) {
    std::size_t end = y + 1;
    while (end < rows.size() && rows[end] == rows[y]) ++end;
    // A band without runs yields no box. At scale 1.5 the run [1, 4) becomes x 0, width 3.
    for (const Run& run : rows[y]) {
      const int top = down(static_cast<int>(y)), bottom = up(static_cast<int>(end));
      boxes.push_back({down(run.from), top, up(run.to) - down(run.from), bottom - top});
    }
    y = end;
  }
  return boxes;
}

}  // namespace layout_detail

}  // namespace meadow
