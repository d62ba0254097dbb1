/*
 * Checks the arithmetic that takes a pet's frames and a size in percent to a layout, a window, a
 * choice of crisp drawing and a size for decoding images. layoutOf gives the natural layout, sized
 * scales it, and resize uses the layouts before and after to move the window around the pet's
 * feet. The expected numbers are written out, so a changed limit or rounding rule shows up here.
 */
#include "sizing.h"

#include <gtest/gtest.h>

namespace meadow {
namespace {

// x and y are the feet, measured from the frame's top left: a frame 80 high with y 60 has 20 below
// them.
Frame frame(double width, double height, double x, double y) {
  return {"a", width, height, x, y, 0, 1};
}

TEST(Sizing, ARememberedSizeIsOneOfTheMenusOrTheNatural) {
  for (const int size : kSizes) EXPECT_EQ(knownSize(size), size);
  // 125 is not moved to the nearest size on the menu; whatever is not listed becomes the natural
  // size.
  for (const int other : {0, -50, 125, 1000}) EXPECT_EQ(knownSize(other), kNaturalSize);
}

TEST(Sizing, LayoutAtASizeIsTheLayoutAtThatScale) {
  struct Case {
    const char* name;
    Frame frame;
    int percent;
    Layout want;
  };
  // A 128 square has the natural scale 1.25, so half is 0.625 and double 2.5: the 1.5 limit binds
  // the natural scale, not the chosen one. Top and baseline are the parts above and below the
  // feet, 135 + 45 = 180 in the last row.
  const Case cases[] = {
      {"128 square at half", frame(128, 128, 64, 128), 50, {0.625, 40, 80, 0, 80, 80}},
      {"128 square doubled, past the 1.5 limit",
       frame(128, 128, 64, 128),
       200,
       {2.5, 160, 320, 0, 320, 320}},
      {"a small frame keeps the 24 point minimum", frame(10, 4, 5, 4), 200, {3, 15, 12, 0, 30, 24}},
      {"the baseline grows too", frame(80, 80, 40, 60), 150, {2.25, 90, 135, 45, 180, 180}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dereferenced unchecked, so each row's frame must be one that has a layout.
    const Layout got = sized(*layoutOf({c.frame}), c.percent);
    EXPECT_DOUBLE_EQ(got.scale, c.want.scale);
    EXPECT_DOUBLE_EQ(got.cx, c.want.cx);
    EXPECT_DOUBLE_EQ(got.top, c.want.top);
    EXPECT_DOUBLE_EQ(got.baseline, c.want.baseline);
    EXPECT_DOUBLE_EQ(got.width, c.want.width);
    EXPECT_DOUBLE_EQ(got.height, c.want.height);
  }
}

// The feet stand at the window's x plus cx, and at its bottom less the baseline. Doubling on the
// floor keeps (580, 1080): x is 580 - 160 = 420 and y is 1080 - 320 = 760. Height added by
// rounding or by the minimum goes above the pet.
TEST(Sizing, AResizedWindowKeepsTheFeetWhereTheyStood) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    int from, to;
    Rect window, want;
  };
  const Case cases[] = {
      // Feet at (580, 1080), on the bottom of a 1080 point screen.
      {"doubled on the floor",
       {frame(128, 128, 64, 128)},
       100,
       200,
       {500, 920, 160, 160},
       {420, 760, 320, 320}},
      // Feet at (160, 950), 30 points above the window's bottom, then 15.
      {"halved with a baseline",
       {frame(80, 80, 40, 60), frame(40, 100, 20, 100)},
       100,
       50,
       {100, 800, 120, 180},
       {130, 875, 60, 90}},
      // The view stays 24 points square: the feet stay at (107.5, 1000), the window's origin
      // moves by the anchor line's change alone.
      {"a small pet under its minimum",
       {frame(10, 4, 5, 4)},
       100,
       50,
       {100, 976, 24, 24},
       {103.75, 976, 24, 24}},
      // 67.5 by 33.75 points: the window is 68 by 34, its feet still at (245, 1000).
      {"to a fraction of a point, rounded up",
       {frame(40, 30, 10, 30)},
       100,
       75,
       {200, 955, 90, 45},
       {211.25, 966, 68, 34}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout natural = *layoutOf(c.frames);
    // Both come from the natural layout, not one from the other, so minimums and rounding do not
    // add up over several changes.
    const Layout from = sized(natural, c.from), to = sized(natural, c.to);
    const Rect got = resize(from, to, c.window);
    EXPECT_DOUBLE_EQ(got.x, c.want.x);
    EXPECT_DOUBLE_EQ(got.y, c.want.y);
    EXPECT_DOUBLE_EQ(got.width, c.want.width);
    EXPECT_DOUBLE_EQ(got.height, c.want.height);
    // And back again, to the window it was.
    const Rect back = resize(to, from, got);
    EXPECT_DOUBLE_EQ(back.x, c.window.x);
    EXPECT_DOUBLE_EQ(back.y, c.window.y);
  }
}

// Scale times ratio is the number of screen pixels an image pixel covers each way. Automatic wants
// it whole and at least 2, with neither side of the image over 64: 1.5 x 2 = 3 passes, 1.125 x 2 =
// 2.25 does not.
TEST(Sizing, PixelArtIsCrispWhereItsPixelsBecomeWholeBlocks) {
  struct Case {
    const char* name;
    Pixels natural;
    double scale, ratio;
    CrispPixels choice;
    bool want;
  };
  const auto automatic = CrispPixels::automatic;
  const Case cases[] = {
      {"1.5 blocks are uneven", {32, 32}, 1.5, 1, automatic, false},
      {"doubled size makes 3", {32, 32}, 3, 1, automatic, true},
      {"a screen of scale 2 makes 3", {32, 32}, 1.5, 2, automatic, true},
      {"75 % on scale 2 makes 2.25", {32, 32}, 1.125, 2, automatic, false},
      {"a whole 1 is not magnified", {32, 32}, 1, 1, automatic, false},
      {"64 pixels is still pixel art", {64, 48}, 1.5, 2, automatic, true},
      {"65 pixels is not", {65, 10}, 2, 1, automatic, false},
      {"within 1e-6 of whole", {16, 16}, 2 + 1e-9, 1, automatic, true},
      {"further is not", {16, 16}, 2 + 1e-4, 1, automatic, false},
      {"an image of no size", {0, 0}, 2, 1, automatic, false},
      {"always, whatever it is", {500, 500}, 0.3, 1, CrispPixels::always, true},
      {"never, whatever it is", {16, 16}, 3, 2, CrispPixels::never, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crisp(c.natural, c.scale, c.ratio, c.choice), c.want);
  }
}

// Each side is multiplied by scale and ratio, rounded up and capped at its natural length: 256 x
// 0.625 x 2 = 320 stays 256, and 7 x 0.5 = 3.5 becomes 4.
TEST(Sizing, ImagesAreDecodedNoLargerThanDrawnAndNeverEnlarged) {
  struct Case {
    const char* name;
    Pixels natural;
    double scale, ratio;
    Pixels want;
  };
  const Case cases[] = {
      {"shrunk to its drawn size", {256, 128}, 0.625, 1, {160, 80}},
      {"drawn larger stays as it is", {256, 256}, 0.625, 2, {256, 256}},
      {"a screen below 1 counts as 1", {256, 256}, 0.5, 0.5, {128, 128}},
      {"a fraction of a pixel is rounded up", {7, 9}, 0.5, 1, {4, 5}},
      {"at least a pixel each way", {100, 3}, 0.1, 1, {10, 1}},
      // 0.1 x 3 is 0.30000000000000004: 10 of them are 3 pixels, not 4.
      {"a rounding error costs no pixel", {10, 10}, 0.1, 3, {3, 3}},
      {"an image of no size", {0, 0}, 0.5, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels got = decodeSize(c.natural, c.scale, c.ratio);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
}

}  // namespace
}  // namespace meadow
