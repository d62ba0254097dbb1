#include "platform/wayland_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "boxes.h"

namespace meadow {

namespace {

// Two outputs side by side of different heights: a 1280x800 one and a 1024x900 one to its right.
const std::vector<Box> kOutputs{{0, 0, 1280, 800}, {1280, 0, 1024, 900}};

TEST(LayerSurface, APetStandsOnTheOutputUnderItsFeet) {
  struct Case {
    const char* name;
    Box pet;
    std::size_t output;
  };
  const Case cases[] = {
      {"on the first", {100, 704, 96, 96}, 0},
      {"feet across the edge, on the second", {1240, 804, 96, 96}, 1},
      {"below the first's bottom, on the second", {1200, 820, 96, 80}, 1},
      {"nowhere under its feet: the one it overlaps most", {1200, 850, 96, 96}, 1},
      {"nowhere at all: the first", {-500, -500, 96, 96}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputOf(c.pet, kOutputs), c.output) << c.name;
  }
  EXPECT_EQ(outputOf({0, 0, 10, 10}, {}), std::nullopt);
}

TEST(LayerSurface, MarginsPutThePetWhereItStands) {
  struct Case {
    const char* name;
    Box pet;
    std::size_t output;
    int left, bottom;
  };
  const Case cases[] = {
      {"on the bottom edge", {100, 704, 96, 96}, 0, 100, 0},
      {"lifted by a drag", {300, 400, 96, 96}, 0, 300, 304},
      {"the second output, from its own edges", {1380, 804, 96, 96}, 1, 100, 0},
      {"past the left edge, kept within", {-30, 704, 96, 96}, 0, 0, 0},
      {"past the right edge, kept within", {1250, 704, 96, 96}, 0, 1184, 0},
      {"above the top, kept within", {100, -50, 96, 96}, 0, 100, 704},
  };
  for (const Case& c : cases) {
    const Margins m = marginsOn(c.pet, kOutputs[c.output]);
    EXPECT_EQ(m.left, c.left) << c.name;
    EXPECT_EQ(m.bottom, c.bottom) << c.name;
    // Placed by them, the pet's corner is where it stood, or as near as the output allows:
    // where the pointer's events on the surface are reported from.
    const Box& o = kOutputs[c.output];
    const Point at = placedAt(m, o, c.pet.height);
    EXPECT_EQ(at.x, std::clamp(c.pet.x, o.x, o.x + o.width - c.pet.width)) << c.name;
    EXPECT_EQ(at.y, std::clamp(c.pet.y, o.y, o.y + o.height - c.pet.height)) << c.name;
  }
}

TEST(LayerSurface, TheMenuLeavesThePetUncovered) {
  const Box output = kOutputs[0];
  struct Case {
    const char* name;
    Box pet;
    Point pointer;
    Point menu;  // 130 x 88
  };
  const Case cases[] = {
      {"above a pet on the bottom edge", {100, 704, 96, 96}, {140, 750}, {140, 616}},
      {"below a pet at the top", {100, 20, 96, 96}, {140, 60}, {140, 116}},
      {"kept on the output at its right edge", {1200, 704, 96, 96}, {1250, 750}, {1150, 616}},
  };
  for (const Case& c : cases) {
    const Point at = menuBeside(c.pet, output, c.pointer, 130, 88);
    EXPECT_EQ(at.x, c.menu.x) << c.name;
    EXPECT_EQ(at.y, c.menu.y) << c.name;
    const bool apart = at.y + 88 <= c.pet.y || at.y >= c.pet.y + c.pet.height;
    EXPECT_TRUE(apart) << c.name;
  }
}

TEST(LayerSurface, TheBufferHasTheOutputsPixels) {
  struct Case {
    const char* name;
    int scale;
    std::optional<uint32_t> preferred;
    Buffer want;
  };
  const Case cases[] = {
      {"scale 1", 1, std::nullopt, {96, 80, 1, false, 1}},
      {"scale 2, integer", 2, std::nullopt, {192, 160, 2, false, 2}},
      {"a scale of 0 from a broken output counts as 1", 0, std::nullopt, {96, 80, 1, false, 1}},
      {"1.5 through the viewport", 2, 180, {144, 120, 1, true, 1.5}},
      {"1.25, rounded half away from zero", 2, 150, {120, 100, 1, true, 1.25}},
      {"a preferred 2 still goes through the viewport", 2, 240, {192, 160, 1, true, 2}},
  };
  for (const Case& c : cases) {
    const Buffer b = bufferFor(96, 80, c.scale, c.preferred);
    EXPECT_EQ(b.width, c.want.width) << c.name;
    EXPECT_EQ(b.height, c.want.height) << c.name;
    EXPECT_EQ(b.bufferScale, c.want.bufferScale) << c.name;
    EXPECT_EQ(b.viewport, c.want.viewport) << c.name;
    EXPECT_DOUBLE_EQ(b.scale, c.want.scale) << c.name;
  }
  // 1.25 of an odd size: 97 * 1.25 = 121.25, 81 * 1.25 = 101.25.
  const Buffer odd = bufferFor(97, 81, 1, 150);
  EXPECT_EQ(odd.width, 121);
  EXPECT_EQ(odd.height, 101);
}

// A picture drawn as text, one character a pixel: '#' opaque, '+' faint, '.' transparent.
std::vector<Box> regionOf(const std::vector<std::string>& rows, double scale) {
  return inputRegion(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), scale,
                     [&rows](int x, int y) {
                       const char c = rows[y][x];
                       return c == '#' ? 255 : c == '+' ? 1 : 0;
                     });
}

TEST(LayerSurface, OnlyTheOpaquePixelsTakeClicks) {
  // Equal rows merge into one band; a faint pixel takes clicks too; a blank picture takes none.
  const std::vector<Box> one = regionOf({"..##..", "..##..", ".+..#.", "......"}, 1);
  const std::vector<Box> want{{2, 0, 2, 2}, {1, 2, 1, 1}, {4, 2, 1, 1}};
  EXPECT_EQ(one, want);
  EXPECT_TRUE(regionOf({"....", "...."}, 1).empty());
  // At 2 pixels a point, in points; a lone pixel's point takes clicks whole.
  const std::vector<Box> two = regionOf({"..##", "..##", "#...", "...."}, 2);
  const std::vector<Box> wantTwo{{1, 0, 1, 1}, {0, 1, 1, 1}};
  EXPECT_EQ(two, wantTwo);
  // At 1.5 the edges round outwards: pixels [1, 3) are points [0.67, 2), so [0, 2).
  const std::vector<Box> fraction = regionOf({".##"}, 1.5);
  const std::vector<Box> wantFraction{{0, 0, 2, 1}};
  EXPECT_EQ(fraction, wantFraction);
}

}  // namespace
}  // namespace meadow
