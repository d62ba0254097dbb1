/*
 * Tests the X11 rules as plain functions on boxes and lists, with no X server involved. Window
 * shapes are checked twice: on small drawn pictures with known rectangles, and on random pictures
 * against the properties that any right answer has. The remaining tests are tables for when a
 * window counts as full screen, which monitors it covers, and where pets go in the window stack.
 */
#include "platform/x11_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "boxes.h"

namespace meadow {

namespace {

using Picture = std::vector<std::string>;

// A picture drawn as text, one character a pixel: '#' opaque, '+' faint, '.' transparent.
std::vector<Box> bandsOf(const Picture& rows) {
  // The width is that of the first row, so a picture needs at least one row, and all its rows must
  // be equally long.
  return shapeBands(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
                    [&rows](int x, int y) {
                      const char c = rows[y][x];
                      // Faint is 1, the smallest value above 0, so the tests pin that any pixel
                      // not fully transparent belongs to the shape.
                      return c == '#' ? 255 : c == '+' ? 1 : 0;
                    });
}

TEST(WindowShape, RowsOfEqualRunsMergeIntoBands) {
  struct Case {
    const char* name;
    Picture picture;
    std::vector<Box> want;
  };
  // Boxes are x, y, width, height. In "one run fewer" the left run goes on into row 1, yet the
  // right one ends, so the band closes after one row and the left run is split into {0, 0, 1, 1}
  // and {0, 1, 1, 1}.
  const Case cases[] = {
      {"equal rows are one band", {".##.", ".##.", ".##."}, {{1, 0, 2, 3}}},
      {"a band of two runs", {"#.#", "#.#"}, {{0, 0, 1, 2}, {2, 0, 1, 2}}},
      {"a wider run starts a band", {"##..", "##..", "###."}, {{0, 0, 2, 2}, {0, 2, 3, 1}}},
      {"the last rows merge too", {"#.", "##", "##"}, {{0, 0, 1, 1}, {0, 1, 2, 2}}},
      {"as many runs, elsewhere", {"#.", ".#"}, {{0, 0, 1, 1}, {1, 1, 1, 1}}},
      {"one run fewer", {"#.#", "#.."}, {{0, 0, 1, 1}, {2, 0, 1, 1}, {0, 1, 1, 1}}},
      {"a blank row parts equal rows", {"##", "..", "##"}, {{0, 0, 2, 1}, {0, 2, 2, 1}}},
      {"a run up to the right edge", {"..##", "..##"}, {{2, 0, 2, 2}}},
      {"a faint pixel counts", {".+."}, {{1, 0, 1, 1}}},
      {"a blank picture has none", {"...", "..."}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bandsOf(c.picture), c.want) << c.name;
  }
}

// On pictures of every kind: the rectangles cover exactly the pixels that show, in the order
// the server is told (bands top to bottom, each one's rectangles left to right, apart), and no
// two bands that touch could have been one.
TEST(WindowShape, BandsAreWhatTheServerIsToldTheyAre) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
  // picture comes up again on every run.
  std::mt19937 random(25);
  for (int round = 0; round < 200; ++round) {
    // Sides run from 1 to 9: single rows and columns occur, but never the empty picture that
    // bandsOf cannot take.
    const int width = 1 + static_cast<int>(random() % 9),
              height = 1 + static_cast<int>(random() % 9);
    Picture picture(height, std::string(width, '.'));
    // Rows copied from the one above often, so that bands form.
    for (int y = 0; y < height; ++y) {
      if (y > 0 && random() % 2 == 0) {
        picture[y] = picture[y - 1];
        continue;
      }
      for (char& c : picture[y]) c = random() % 3 == 0 ? '.' : '#';
    }
    const std::vector<Box> bands = bandsOf(picture);
    Picture covered(height, std::string(width, '.'));
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const Box& b = bands[i];
      // An empty box would paint nothing below and so slip past the comparison with the picture.
      ASSERT_TRUE(b.width > 0 && b.height > 0);
      for (int y = b.y; y < b.y + b.height; ++y) {
        for (int x = b.x; x < b.x + b.width; ++x) {
          ASSERT_EQ(covered[y][x], '.') << "covered twice";
          covered[y][x] = '#';
        }
      }
      if (i == 0) continue;
      const Box& before = bands[i - 1];
      // Boxes with the same top belong to one band. The next must start beyond the previous one's
      // right edge: after x 0 and width 1, x 1 would touch and should have been one run, so 2 is
      // the least.
      if (b.y == before.y) {
        EXPECT_EQ(b.height, before.height);
        EXPECT_GT(b.x, before.x + before.width) << "touching runs of one band";
      } else {
        // A gap is allowed here, as blank rows between bands produce no boxes.
        EXPECT_GE(b.y, before.y + before.height) << "bands out of order";
      }
    }
    // Finds both pixels left out and transparent ones wrongly covered.
    EXPECT_EQ(covered, picture);
    // A band ends where the next row differs from its rows.
    for (const Box& b : bands) {
      const int below = b.y + b.height;
      if (below < height) {
        // Rows hold only '#' and '.', so equal strings mean equal runs, which should have stayed
        // in one band.
        EXPECT_NE(picture[below], picture[b.y]);
      }
    }
  }
}

TEST(FullScreen, OnlyAShownFullScreenWindowCovers) {
  const Box place{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    ActiveWindow window;
    bool covers;
  };
  // Each refused row differs from the first in a single flag, so it shows that this flag alone is
  // enough to refuse.
  const Case cases[] = {
      {"full screen and shown", {true, false, true, place}, true},
      {"an ordinary window", {false, false, true, place}, false},
      {"minimized", {true, true, true, place}, false},
      {"unmapped", {true, false, false, place}, false},
  };
  for (const Case& c : cases) {
    const std::optional<Box> area = fullScreenArea(c.window);
    EXPECT_EQ(area.has_value(), c.covers) << c.name;
    if (area) {
      EXPECT_EQ(*area, place) << c.name;
    }
  }
}

TEST(FullScreen, CoversTheMonitorsItTakesMoreThanHalfOf) {
  // Two 1920x1080 monitors side by side, and a 1280x1024 one below the first.
  const std::vector<Box> monitors{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {0, 1080, 1280, 1024}};
  struct Case {
    const char* name;
    Box area;
    std::vector<std::size_t> want;
  };
  // The share is by area and must exceed half. From x 960 a window takes 960 of 1920 columns on
  // both monitors, exactly half; from 959 it takes 961 of the first. The 1400 x 900 window has
  // 1,260,000 pixels, over the 1,036,800 that are half its monitor. Beyond the corner, the overlap
  // with the first monitor comes to -2080 by -1120, whose product is positive, so negative sides
  // must not be multiplied as they are.
  const Case cases[] = {
      {"the first", {0, 0, 1920, 1080}, {0}},
      {"the second, not its neighbours", {1920, 0, 1920, 1080}, {1}},
      {"the one below", {0, 1080, 1280, 1024}, {2}},
      {"stretched over two", {0, 0, 3840, 1080}, {0, 1}},
      {"over the first, reaching into the second", {0, 0, 2200, 1080}, {0}},
      {"half of each is neither", {960, 0, 1920, 1080}, {}},
      {"one column past half", {959, 0, 1920, 1080}, {0}},
      {"smaller than its monitor, over half of it", {100, 100, 1400, 900}, {0}},
      {"off every monitor", {4000, 0, 1920, 1080}, {}},
      {"beyond every monitor's corner", {4000, 2200, 1920, 1080}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coveredMonitors(c.area, monitors), c.want) << c.name;
  }
  EXPECT_TRUE(coveredMonitors({0, 0, 1920, 1080}, {}).empty());
}

TEST(PetStacking, PetsGoJustAboveTheTopmostOrdinaryWindow) {
  constexpr Stacked P = Stacked::pet, O = Stacked::ordinary, X = Stacked::other;
  struct Case {
    const char* name;
    std::vector<Stacked> stack;  // bottom up
    // An index into `stack`, counted from the bottom; none when no pet has to move.
    std::optional<std::size_t> want;
  };
  // Only pets below the topmost ordinary window matter: in {P, O, P} the pet at 0 is under the
  // window at 1, so the answer is 1, though another pet is already above.
  const Case cases[] = {
      {"every pet on top already", {O, O, P, P}, std::nullopt},
      {"a window raised over the pets", {O, P, P, O}, 3},
      {"one pet below an ordinary window", {P, O, P}, 1},
      {"menus and unmapped windows above stay there", {O, P, O, X, X}, 2},
      {"a menu between ordinary windows and pets", {O, X, P}, std::nullopt},
      {"no ordinary window", {X, P, X}, std::nullopt},
      {"no pet", {O, O}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(petsGoAbove(c.stack), c.want) << c.name;
}

}  // namespace
}  // namespace meadow
