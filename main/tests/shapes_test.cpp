#include "shapes.h"

#include <gtest/gtest.h>

namespace meadow {
namespace {

using Cache = ShapeCache<int>;

// A pet's pictures through turns and screens of other ratios: which shape each gets, by the
// number of the one made for it (made in order from 1). None made is kept: a number not seen
// before means it was made anew.
TEST(ShapeCache, KeepsEachPictureOnceForTheWayThePetFacesAndTheRatio) {
  const int a = 0, b = 0;  // two decoded images, by their identity
  const Cache::Picture standing{&a, 40, 30, 10, 30, false}, stepping{&b, 40, 30, 10, 30, false},
      aside{&a, 40, 30, 12, 30, false}, right{&a, 40, 30, 10, 30, true},
      rightStepping{&b, 40, 30, 10, 30, true};
  struct Step {
    const char* name;
    double ratio;
    Cache::Picture picture;
    int want;
  };
  const Step steps[] = {
      {"the first picture", 1, standing, 1},
      {"another image", 1, stepping, 2},
      {"shown again", 1, standing, 1},
      {"the same image drawn elsewhere", 1, aside, 3},
      {"turned", 1, right, 4},
      {"facing right, another image", 1, rightStepping, 5},
      {"facing right again", 1, right, 4},
      {"turned back: made anew", 1, standing, 6},
      {"and kept again", 1, standing, 6},
      {"the others facing left went as it turned", 1, stepping, 7},
      {"on a screen of another ratio", 2, standing, 8},
      {"kept there", 2, standing, 8},
      {"back on the first screen: made anew", 1, standing, 9},
  };
  Cache cache;
  int made = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto& shape =
        cache.shape(step.ratio, step.picture, [&] { return std::make_shared<const int>(++made); });
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(*shape, step.want);
  }
  EXPECT_EQ(made, 9);
}

TEST(ShapeCache, APictureWithoutAShapeIsNotTriedAgain) {
  const int image = 0;
  const Cache::Picture picture{&image, 40, 30, 10, 30, false};
  Cache cache;
  int tries = 0;
  const auto none = [&] {
    ++tries;
    return std::shared_ptr<const int>();
  };
  EXPECT_EQ(cache.shape(1, picture, none), nullptr);
  EXPECT_EQ(cache.shape(1, picture, none), nullptr);
  EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace meadow
