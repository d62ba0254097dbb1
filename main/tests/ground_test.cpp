/*
 * Checks the arithmetic that lets a pet stand on, fall to and walk along the tops of desktop
 * windows, with plain rectangles and no window system. The first cases ask which top lies under
 * the feet, and the next ones how a fall gains speed and ends. The step cases then feed each
 * result's footing and height into the next call, as a running pet would. Riding compares a
 * window's present frame with the one kept in the footing. The last case joins ground, walking
 * span, stride and ride. Positions are usually the pet's top left corner, so expected values must
 * be converted from the feet.
 */
#include "ground.h"

#include <gtest/gtest.h>

#include <cmath>

namespace meadow {
namespace {

// A pet 40 points square with its feet on the middle of its bottom edge, and one whose frames
// reach 10 points below its feet. The screen's visible area is 1000 points square.
const Layout kLayout{1, 20, 40, 0, 40, 40};
const Layout kRaised{1, 20, 30, 10, 40, 40};
const Rect kVisible{0, 0, 1000, 1000};

// Works back from the feet to the frame's origin. Feet at (500, 400) give (480, 360) with kLayout,
// and (480, 370) with kRaised, whose feet are 10 points higher in the frame.
Rect petAt(Position feet, const Layout& layout = kLayout) {
  return {feet.x - layout.cx, feet.y - (layout.height - layout.baseline), layout.width,
          layout.height};
}

Window ordinary(uint64_t id, double x, double y, double width, double height) {
  return {id, {x, y, width, height}, true};
}
// This helper and the three after it take the window by value and change one flag on the copy, so
// kB stays as it is for the other cases.
Window panel(Window w) {
  w.ordinary = false;
  return w;
}
Window fullScreen(Window w) {
  w.fullScreen = true;
  return w;
}
Window elsewhere(Window w) {
  w.here = false;
  return w;
}
Window minimised(Window w) {
  w.minimised = true;
  return w;
}

// The window most cases stand on: its top at 400, from 300 to 700 across.
const Window kB = ordinary(2, 300, 400, 400, 300);

// The window lists run from the back to the front: a later entry covers an earlier one, and wins
// when two tops share a height. The ids play no part in that order.
TEST(Ground, IsTheNearestUncoveredTopBelowTheFeet) {
  struct Case {
    const char* name;
    std::vector<Window> windows;
    Position feet;
    // Empty means the floor, which is the bottom of the visible area and belongs to no window.
    std::optional<uint64_t> want;
    double wantFeetY;
    Span wantExtent;
  };
  const Span floor{0, 1000};
  // The edges decide most of these. Feet at 700 are still on kB and at 701 are not; a top 0.5
  // above the feet counts and one 1.5 above does not. A cover from 450 to 600 across cuts kB's
  // extent to 300 to 450 for feet at 350. A top at 30 leaves no room, since a pet 40 high would
  // start at -10.
  const Case cases[] = {
      {"nothing below: the floor", {}, {500, 100}, {}, 1000, floor},
      {"the nearest top", {kB, ordinary(1, 200, 600, 600, 300)}, {500, 100}, 2, 400, {300, 700}},
      {"a nearer top beside the feet is not under them",
       {kB, ordinary(3, 600, 200, 300, 100)},
       {500, 100},
       2,
       400,
       {300, 700}},
      {"a top above the feet is behind the pet",
       {ordinary(1, 200, 50, 600, 200)},
       {500, 100},
       {},
       1000,
       floor},
      {"not on a panel", {panel(kB)}, {500, 100}, {}, 1000, floor},
      {"not on a full-screen window", {fullScreen(kB)}, {500, 100}, {}, 1000, floor},
      {"not on another workspace's window", {elsewhere(kB)}, {500, 100}, {}, 1000, floor},
      {"not on a minimised window", {minimised(kB)}, {500, 100}, {}, 1000, floor},
      {"covered by a higher window it is not ground there",
       {kB, ordinary(3, 450, 50, 150, 500)},
       {500, 100},
       {},
       1000,
       floor},
      {"beside the cover it is, up to the cover",
       {kB, ordinary(3, 450, 50, 150, 500)},
       {350, 100},
       2,
       400,
       {300, 450}},
      {"a panel over it covers it too",
       {kB, panel(ordinary(3, 450, 350, 150, 100))},
       {500, 100},
       {},
       1000,
       floor},
      {"a minimised window covers nothing",
       {kB, minimised(ordinary(3, 450, 50, 150, 500))},
       {500, 100},
       2,
       400,
       {300, 700}},
      {"a window ending at the top does not cover it",
       {kB, panel(ordinary(3, 450, 300, 150, 100))},
       {500, 100},
       2,
       400,
       {300, 700}},
      {"feet past its end fall past it", {kB}, {701, 100}, {}, 1000, floor},
      {"feet on its end stand on it", {kB}, {700, 100}, 2, 400, {300, 700}},
      {"a top at the feet", {kB}, {500, 400}, 2, 400, {300, 700}},
      {"a top half a point above the feet", {kB}, {500, 400.5}, 2, 400, {300, 700}},
      {"a top well above the feet", {kB}, {500, 401.5}, {}, 1000, floor},
      {"the higher of two tops at one height",
       {kB, ordinary(3, 450, 400, 300, 300)},
       {500, 100},
       3,
       400,
       {450, 750}},
      {"no room above it for the pet",
       {ordinary(1, 200, 30, 600, 300)},
       {500, 20},
       {},
       1000,
       floor},
      {"a top at the floor is the floor",
       {ordinary(1, 200, 1000, 600, 80)},
       {500, 100},
       {},
       1000,
       floor},
      {"clipped to the visible area",
       {ordinary(1, 800, 400, 400, 300)},
       {900, 100},
       1,
       400,
       {800, 1000}},
      {"out of the visible area, not ground",
       {ordinary(1, 800, 400, 400, 300)},
       {1100, 100},
       {},
       1000,
       floor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect pet = petAt(c.feet);
    const Ground g = groundBelow(c.windows, kVisible, pet, kLayout);
    EXPECT_EQ(g.window, c.want);
    // The ground's y is where the pet's origin comes to rest, so the feet's offset is added back:
    // 360 + 40 - 0 is 400.
    EXPECT_DOUBLE_EQ(g.y + pet.height - kLayout.baseline, c.wantFeetY);
    EXPECT_DOUBLE_EQ(g.extent.min, c.wantExtent.min);
    EXPECT_DOUBLE_EQ(g.extent.max, c.wantExtent.max);
  }
}

TEST(Fall, AcceleratesToItsTerminalSpeedAndLandsOnTheGroundExactly) {
  const Gravity g{2, 5};
  struct Case {
    const char* name;
    double ground;
    std::vector<double> want;
  };
  // The pull is added before the move and the speed is then capped: 2, 4, 5, 5 give 2, 6, 11, 16.
  // The next step would reach 21, so it is cut to 20.
  const Case cases[] = {
      {"held at 5 a tick, stopped at the ground", 20, {2, 6, 11, 16, 20}},
      {"a step that reaches it exactly", 11, {2, 6, 11}},
      {"less than a step", 0.5, {0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fall f;
    std::vector<double> ys;
    // The bound of 100 turns a fall that doesn't land into a failed comparison instead of an
    // endless loop.
    while (!f.landed && ys.size() < 100) {
      f = fall(f.y, f.speed, c.ground, g);
      ys.push_back(f.y);
    }
    EXPECT_EQ(ys, c.want);
    EXPECT_EQ(f.speed, 0);
  }
}

TEST(Fall, TakesTheSameTimeWhateverThePetsClock) {
  EXPECT_NEAR(gravity(40).pull, 8.32, 1e-9);
  EXPECT_NEAR(gravity(40).terminal, 60, 1e-9);
  EXPECT_EQ(gravity(0).pull, gravity(16).pull);
  // At 40 ms the speed grows by 8.32 a tick up to 60. Seven ticks cover about 233 points, and the
  // other 567 take ten more, so 800 points need 17 ticks or 0.68 s.
  for (const int64_t tick : {16, 40, 125}) {
    SCOPED_TRACE(tick);
    const Gravity g = gravity(tick);
    Fall f;
    int ticks = 0;
    for (; !f.landed; ++ticks) f = fall(f.y, f.speed, 800, g);
    // About 0.7 s, to within the tick that lands.
    EXPECT_NEAR(ticks * static_cast<double>(tick) / 1000, 0.7, 0.03 + tick / 1000.0);
  }
}

TEST(Step, ADroppedPetFallsOntoTheTopBelowAndStandsOnIt) {
  const std::vector<Window> windows{kB};
  // With kRaised, a step that took the frame's bottom edge for the feet would stop 10 points too
  // high.
  for (const Layout& layout : {kLayout, kRaised}) {
    SCOPED_TRACE(layout.baseline);
    Rect pet = petAt({500, 100}, layout);
    Footing footing;
    int ticks = 0;
    for (; !footing.on && ticks < 100; ++ticks) {
      const Step s = step(footing, windows, kVisible, pet, layout, {2, 20});
      EXPECT_DOUBLE_EQ(s.at.x, pet.x);
      EXPECT_LE(s.at.y + layout.height - layout.baseline, 400);  // never past the top
      // Holds here because the ground is a window. On the floor there is a span to walk although
      // the footing names no window.
      EXPECT_EQ(s.walk.has_value(), s.footing.on.has_value());
      footing = s.footing;
      pet.y = s.at.y;
    }
    // The 300 points take 20 steps at this gravity: ten while speeding up to 20, which cover 110,
    // then ten for the rest. A pet that jumped straight to the top would fail here.
    EXPECT_GT(ticks, 5);
    EXPECT_EQ(footing.on, 2u);
    EXPECT_DOUBLE_EQ(feet(pet, layout).y, 400);
    // Standing, it stays, and walks the top's length.
    const Step s = step(footing, windows, kVisible, pet, layout, {2, 20});
    EXPECT_DOUBLE_EQ(s.at.y, pet.y);
    ASSERT_TRUE(s.walk);
    EXPECT_DOUBLE_EQ(s.walk->min, 300);
    EXPECT_DOUBLE_EQ(s.walk->max, 700);
  }
}

TEST(Step, APetStandsOnTheFloorEvenFromBelowIt) {
  // On it, half a point above it as a window rounded, and dropped below it onto a panel.
  for (const double y : {960.0, 959.5, 985.0}) {
    SCOPED_TRACE(y);
    // The feet are at 120 across, left of kB, so the floor is the ground. Its resting origin is
    // 1000 - 40 = 960, and a pet at 985 is lifted there in one step.
    const Step s = step({}, {kB}, kVisible, {100, y, 40, 40}, kLayout, {2, 20});
    EXPECT_FALSE(s.footing.on);
    EXPECT_DOUBLE_EQ(s.at.y, 960);
    ASSERT_TRUE(s.walk);
    EXPECT_DOUBLE_EQ(s.walk->min, 0);
    EXPECT_DOUBLE_EQ(s.walk->max, 1000);
  }
}

TEST(Ride, MovesWithTheWindowUntilItIsNoLongerGround) {
  struct Case {
    const char* name;
    std::vector<Window> windows;
    std::optional<Position> want;  // the pet window's origin
  };
  // A window that keeps its size has moved, so the pet takes both offsets: 50 right and 20 up turn
  // (480, 360) into (530, 340). When the left edge goes from 300 to 250 but the right stays at
  // 700, only the top's change of 10 is followed.
  const Case cases[] = {
      {"still", {kB}, Position{480, 360}},
      {"moved: along with it", {ordinary(2, 350, 380, 400, 300)}, Position{530, 340}},
      {"resized from the left: up with its top only",
       {ordinary(2, 250, 390, 450, 310)},
       Position{480, 350}},
      {"covered elsewhere on its top", {kB, ordinary(3, 600, 300, 100, 200)}, Position{480, 360}},
      {"gone", {}, std::nullopt},
      {"minimised", {minimised(kB)}, std::nullopt},
      {"full screen", {fullScreen(kB)}, std::nullopt},
      {"on another workspace", {elsewhere(kB)}, std::nullopt},
      {"no longer ordinary", {panel(kB)}, std::nullopt},
      {"covered where it stands", {kB, ordinary(3, 450, 300, 100, 200)}, std::nullopt},
      {"moved to take the feet off the screen", {ordinary(2, 900, 400, 400, 300)}, std::nullopt},
      {"moved up out of the visible area", {ordinary(2, 300, 20, 400, 300)}, std::nullopt},
  };
  // Holds the frame from before the change, which ride measures the window's present frame
  // against.
  const Footing on{2, kB.frame, 0};
  const Rect pet = petAt({500, 400});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ride(on, c.windows, kVisible, pet, kLayout);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->x, c.want->x);
      EXPECT_DOUBLE_EQ(got->y, c.want->y);
    }
  }
  // A footing without a window has nothing to ride, even with kB right under the feet.
  EXPECT_FALSE(ride({}, {kB}, kVisible, pet, kLayout));
}

TEST(Step, AWindowGoneOrCoveredDropsThePetOnToTheNextGround) {
  const Window below = ordinary(1, 200, 800, 600, 100);
  const std::vector<std::vector<Window>> afters{
      {below},
      {below, kB, ordinary(3, 450, 300, 100, 200)},
      {below, minimised(kB)},
  };
  for (const auto& after : afters) {
    // The three lists differ in length, so the size alone tells which one failed.
    SCOPED_TRACE(after.size());
    Rect pet = petAt({500, 400});
    Footing footing{2, kB.frame, 0};
    Step s = step(footing, after, kVisible, pet, kLayout, {2, 20});
    EXPECT_FALSE(s.footing.on);
    EXPECT_FALSE(s.walk);
    // The step that loses the footing already falls: one pull of 2 takes the origin from 360 to
    // 362.
    EXPECT_DOUBLE_EQ(s.at.y, pet.y + 2);  // from where it stood, from rest
    for (int ticks = 0; !s.footing.on && ticks < 100; ++ticks) {
      pet.y = s.at.y;
      s = step(s.footing, after, kVisible, pet, kLayout, {2, 20});
    }
    EXPECT_EQ(s.footing.on, 1u);
    EXPECT_DOUBLE_EQ(s.at.y + pet.height, 800);
  }
}

TEST(WalkSpan, KeepsThePetOnItsTop) {
  struct Case {
    const char* name;
    double width;  // of a window whose top starts at 480
    Span want;
  };
  // The span bounds the pet's edges, not its feet. At 52 wide the 40-point pet has 12 points to
  // move, two of the strides below, and stays wholly over the top. At 51 it may hang over by half
  // its width at each end, 480 - 20 to 531 + 20, which keeps the feet on the top.
  const Case cases[] = {
      {"long enough: the whole pet stays over it", 52, {480, 532}},
      {"shorter: the feet stay over it", 51, {460, 551}},
      {"shorter than a step", 3, {460, 503}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Window> windows{ordinary(2, 480, 400, c.width, 100)};
    // Feet at 481 are over even the 3-point top. The origin is then 461, left of the first case's
    // span, so the walk must also bring the pet in without losing the ground.
    Rect pet = petAt({481, 400});
    const Ground g = groundBelow(windows, kVisible, pet, kLayout);
    ASSERT_EQ(g.window, 2u);
    const Span span = walkSpan(g, pet, kLayout);
    EXPECT_DOUBLE_EQ(span.min, c.want.min);
    EXPECT_DOUBLE_EQ(span.max, c.want.max);
    // Walked on at the fastest step, the pet never leaves it.
    bool right = true;
    for (int i = 0; i < 200; ++i) {
      const Stride s = stride(pet.x, pet.width, 6, right, span);
      pet.x = s.x;
      right = s.right;
      // The frame is unchanged, so ride serves purely as a check that the feet are still over the
      // top after each stride, turns included.
      ASSERT_TRUE(ride({2, windows[0].frame, 0}, windows, kVisible, pet, kLayout)) << i;
    }
  }
  // On the floor it walks the visible area, as it always has.
  const Ground floor = groundBelow({}, kVisible, petAt({500, 1000}), kLayout);
  // The floor's span has no overhang: the pet's edges stay between 0 and 1000.
  const Span span = walkSpan(floor, petAt({500, 1000}), kLayout);
  EXPECT_DOUBLE_EQ(span.min, 0);
  EXPECT_DOUBLE_EQ(span.max, 1000);
}

}  // namespace
}  // namespace meadow
