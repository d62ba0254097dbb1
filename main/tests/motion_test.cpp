/*
 * Checks the arithmetic behind an animated figure that walks along a screen: fitting its frames
 * into a view, stepping between two edges, running the frame clock, and telling the walk's own
 * moves from a user's. Positions and ticks go in as plain values, so no window is needed. Motion,
 * WalkPosition and Hold keep state between calls, which makes the order of calls part of what
 * their tests check.
 */
#include "motion.h"

#include <gtest/gtest.h>

namespace meadow {
namespace {

Frame frame(double width, double height, double x, double y, double step = 0, int64_t ticks = 1,
            std::string image = "a") {
  return {std::move(image), width, height, x, y, step, ticks};
}

struct LayoutCase {
  const char* name;
  std::vector<Frame> frames;
  double scale, cx, top, baseline, width, height;
};

TEST(Layout, FollowsTheLargestFrame) {
  // The numbers fit a scale of 160 over the longest side, at most 1.5: 160 / 320 is 0.5, while 160
  // / 64 would be 2.5. cx is the furthest reach to either side of the anchor: 40 wide anchored at
  // 10 reaches 30, times 1.5 is 45, and the width is twice that. top and baseline are the furthest
  // reaches above and below. The 24 point minimum leaves cx at 7.5.
  const LayoutCase cases[] = {
      {"128 square anchored bottom centre", {frame(128, 128, 64, 128)}, 1.25, 80, 160, 0, 160, 160},
      {"small frame keeps the 24 point minimum", {frame(10, 4, 5, 4)}, 1.5, 7.5, 6, 0, 24, 24},
      {"40 by 30 anchored at (10, 30)", {frame(40, 30, 10, 30)}, 1.5, 45, 45, 0, 90, 45},
      {"320 by 200 halves", {frame(320, 200, 160, 200)}, 0.5, 80, 100, 0, 160, 100},
      {"64 square is enlarged 1.5 times, not 2.5", {frame(64, 64, 32, 64)}, 1.5, 48, 96, 0, 96, 96},
      {"reach to either side is symmetric",
       {frame(100, 10, 30, 10), frame(100, 10, 70, 10)},
       1.5,
       105,
       15,
       0,
       210,
       24},
      {"anchor above the bottom gives a baseline",
       {frame(80, 80, 40, 60), frame(40, 100, 20, 100)},
       1.5,
       60,
       150,
       30,
       120,
       180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = layoutOf(c.frames);
    ASSERT_TRUE(layout);
    EXPECT_DOUBLE_EQ(layout->scale, c.scale);
    EXPECT_DOUBLE_EQ(layout->cx, c.cx);
    EXPECT_DOUBLE_EQ(layout->top, c.top);
    EXPECT_DOUBLE_EQ(layout->baseline, c.baseline);
    EXPECT_DOUBLE_EQ(layout->width, c.width);
    EXPECT_DOUBLE_EQ(layout->height, c.height);
  }
}

TEST(Layout, NeedsAFrameOfPositiveSize) {
  EXPECT_FALSE(layoutOf({}));
  EXPECT_FALSE(layoutOf({frame(0, 0, 0, 0), frame(0, 0, 0, 0)}));
}

TEST(DrawRect, PutsTheAnchorOnTheBaselineInYDownCoordinates) {
  const auto layout = layoutOf({frame(40, 30, 10, 30)});
  // The left edge is cx less the scaled anchor, 45 - 10 * 1.5 = 30. The top is the view height
  // less the baseline and the scaled anchor, 45 - 0 - 30 * 1.5 = 0.
  const Rect r = drawRect(frame(40, 30, 10, 30), *layout, 45);
  EXPECT_DOUBLE_EQ(r.x, 30);
  EXPECT_DOUBLE_EQ(r.y, 0);
  EXPECT_DOUBLE_EQ(r.width, 60);
  EXPECT_DOUBLE_EQ(r.height, 45);

  // Anchor 20 pixels above the bottom: the frame hangs 30 points below the baseline, which is 30
  // points above the view's bottom edge; the bottom edge of the frame is the view's.
  const auto raised = layoutOf({frame(80, 80, 40, 60)});
  const Rect s = drawRect(frame(80, 80, 40, 60), *raised, raised->height);
  EXPECT_DOUBLE_EQ(raised->baseline, 30);
  EXPECT_DOUBLE_EQ(s.y + s.height, raised->height);
  EXPECT_DOUBLE_EQ(s.y, 0);
}

struct StrideCase {
  const char* name;
  double x, width, speed;
  bool right;
  double wantX;
  bool wantRight;
};

TEST(Stride, TurnsAtTheEdgesOfTheVisibleArea) {
  const Span visible{0, 1000};
  // A step that would cross an edge is taken the other way instead: 1 - 2 is below 0, so the
  // result is 1 + 2 = 3. The result is then kept inside: from -50 the turned step gives -48, which
  // becomes 0. At a width of 1200 either direction crosses an edge, so the figure stays at 0 and
  // turns on each call.
  const StrideCase cases[] = {
      {"open ground, leftwards", 500, 100, 2, false, 498, false},
      {"open ground, rightwards", 500, 100, 2, true, 502, true},
      {"crossing the left edge turns and steps right", 1, 100, 2, false, 3, true},
      {"touching the left edge is not crossing", 2, 100, 2, false, 0, false},
      {"crossing the right edge turns and steps left", 899, 100, 2, true, 897, false},
      {"touching the right edge is not crossing", 898, 100, 2, true, 900, true},
      {"dragged past the left edge comes back inside", -50, 100, 2, false, 0, true},
      {"dragged past the right edge comes back inside", 950, 100, 2, true, 900, false},
      {"wider than the area stays at its left edge", 0, 1200, 2, false, 0, true},
      {"wider than the area turns again", 0, 1200, 2, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stride s = stride(c.x, c.width, c.speed, c.right, visible);
    EXPECT_DOUBLE_EQ(s.x, c.wantX);
    EXPECT_EQ(s.right, c.wantRight);
  }
}

TEST(Stride, UsesTheAreaItIsGiven) {
  const Stride s = stride(101, 50, 3, false, Span{100, 400});
  EXPECT_DOUBLE_EQ(s.x, 104);
  EXPECT_TRUE(s.right);
}

TEST(Motion, FramesStayForTheirTicksAndZeroCountsAsOne) {
  // An empty walk list makes Motion show the idle frames. With ticks of 3, 1 and 0 a round lasts 3
  // + 1 + 1 = 5 calls, so the sixth reading is index 0 again.
  Motion motion(
      {}, {frame(10, 10, 5, 10, 0, 3), frame(10, 10, 5, 10, 0, 1), frame(10, 10, 5, 10, 0, 0)},
      1.5);
  std::vector<std::size_t> shown;
  for (int i = 0; i < 7; ++i) {
    shown.push_back(motion.index());
    motion.tick(0, 24, Span{0, 1000});
  }
  EXPECT_EQ(shown, (std::vector<std::size_t>{0, 0, 0, 1, 2, 0, 0}));
}

TEST(Motion, SpeedIsScaledAndLimited) {
  struct Case {
    double step, scale, moved;
  };
  // The limits 0.6 and 6 apply after scaling: 10 * 1.5 = 15 is cut to 6, not to 6 * 1.5. A walk
  // frame without a step still moves, by 0.6.
  for (const Case c : {Case{0, 1.5, 0.6}, Case{10, 1.5, 6}, Case{2, 1.5, 3}, Case{0.2, 1, 0.6}}) {
    SCOPED_TRACE(c.step);
    Motion motion({frame(10, 10, 5, 10, c.step)}, {}, c.scale);
    const auto x = motion.tick(500, 24, Span{0, 1000});
    ASSERT_TRUE(x);
    EXPECT_NEAR(500 - *x, c.moved, 1e-9);
  }
}

TEST(Motion, MovesWithTheFrameShownBeforeTheClockAdvances) {
  Motion motion({frame(10, 10, 5, 10, 2, 1), frame(10, 10, 5, 10, 4, 1)}, {}, 1);
  EXPECT_DOUBLE_EQ(*motion.tick(500, 24, Span{0, 1000}), 498);
  EXPECT_EQ(motion.index(), 1u);
  EXPECT_DOUBLE_EQ(*motion.tick(498, 24, Span{0, 1000}), 494);
}

TEST(Motion, OnNoScreenAnimatesWithoutMoving) {
  Motion motion({frame(10, 10, 5, 10, 2, 1), frame(10, 10, 5, 10, 2, 1)}, {}, 1);
  EXPECT_FALSE(motion.tick(500, 24, std::nullopt));
  EXPECT_EQ(motion.index(), 1u);
}

TEST(Motion, OnlyIdleStartsRestingAndCannotWalk) {
  Motion motion({}, {frame(10, 10, 5, 10, 5, 2)}, 1);
  EXPECT_FALSE(motion.walking());
  motion.walk();
  EXPECT_FALSE(motion.walking());
  EXPECT_FALSE(motion.tick(500, 24, Span{0, 1000}));
}

TEST(Motion, OnlyWalkRestsOnItsWalkFrames) {
  const std::vector<Frame> walk = {frame(10, 10, 5, 10, 5, 2, "w0"),
                                   frame(10, 10, 5, 10, 5, 2, "w1")};
  Motion motion(walk, {}, 1);
  EXPECT_TRUE(motion.walking());
  motion.tick(500, 24, Span{0, 1000});
  motion.tick(500, 24, Span{0, 1000});
  EXPECT_EQ(motion.index(), 1u);
  // Resting without idle frames shows the walk frames from the start, index 0 with its full 2
  // ticks, but no longer moves.
  motion.rest();
  EXPECT_FALSE(motion.walking());
  EXPECT_EQ(motion.clip()[0].Image, "w0");
  EXPECT_EQ(motion.index(), 0u);
  EXPECT_EQ(motion.ticks(), 2);
  EXPECT_FALSE(motion.tick(500, 24, Span{0, 1000}));
}

TEST(Motion, RestThenWalkKeepsTheDirection) {
  Motion motion({frame(10, 10, 5, 10, 2, 4, "w")}, {frame(10, 10, 5, 10, 0, 9, "i")}, 1);
  motion.tick(1, 100, Span{0, 1000});  // turns at the left edge
  ASSERT_TRUE(motion.right());
  motion.rest();
  EXPECT_EQ(motion.frame().Image, "i");
  EXPECT_EQ(motion.ticks(), 9);
  motion.walk();
  EXPECT_TRUE(motion.right());
  EXPECT_EQ(motion.frame().Image, "w");
  EXPECT_EQ(motion.index(), 0u);
  EXPECT_EQ(motion.ticks(), 4);
}

TEST(WalkPosition, OwnMovesArrivingLateAreNotDrags) {
  // from takes the reported whole position and returns where the walk stands, fraction included;
  // walkTo returns the whole position to ask for, or nullopt if that has not changed. Asks are
  // remembered, so a late report of 99 is known as the walk's own. Without the fraction, a step of
  // 1.4 would count as 1.
  WalkPosition place;
  EXPECT_EQ(place.from(100), 100);  // the first report is where it is
  EXPECT_EQ(place.walkTo(98.6), 99);
  EXPECT_EQ(place.from(100), 98.6);  // the move is still in flight: the walk keeps its fraction
  EXPECT_EQ(place.walkTo(97.2), 97);
  EXPECT_EQ(place.from(99), 97.2);              // the first move arrives
  EXPECT_EQ(place.walkTo(96.9), std::nullopt);  // still at 97
  EXPECT_EQ(place.from(97), 96.9);
}

TEST(WalkPosition, APositionNoMoveExplainsIsTakenOver) {
  WalkPosition place;
  place.from(100);
  place.walkTo(98);
  place.walkTo(96);
  // 400 matches no ask, so it replaces the walk's position and clears the record; otherwise the
  // report of 98 below would be answered with 400.
  EXPECT_EQ(place.from(400), 400);  // dragged while moves were in flight
  EXPECT_EQ(place.from(98), 98);    // a move asked before the drag no longer counts as ours
  EXPECT_EQ(place.walkTo(98.4), std::nullopt);
  EXPECT_EQ(place.walkTo(100), 100);
  for (int x = 101; x < 120; ++x) place.walkTo(x);  // older asks leave the record
  EXPECT_EQ(place.from(119), 119);
  // Had 100 stayed on record, its report would be taken for a late one and answered with 119.
  EXPECT_EQ(place.from(100), 100);
}

TEST(WalkPosition, SettlingForgetsMovesInFlight) {
  WalkPosition place;
  place.from(100);
  place.walkTo(98);
  place.walkTo(96);
  place.settle(300);              // dropped after a drag
  EXPECT_EQ(place.from(98), 98);  // a late report of an old move is somebody else's now
  place.settle(300);
  EXPECT_EQ(place.from(300), 300);
  EXPECT_EQ(place.walkTo(298.5), 299);
}

TEST(Hold, StandsStillFromPressUntilTheMoveHasArrived) {
  // tick is told whether the position has settled. After a release it answers held until it hears
  // true, then resume a single time, then walk.
  Hold hold;
  EXPECT_EQ(hold.tick(true), Hold::Step::walk);
  hold.press();
  EXPECT_EQ(hold.tick(true), Hold::Step::held);  // the button is down, settled or not
  EXPECT_EQ(hold.tick(false), Hold::Step::held);
  hold.release();
  EXPECT_EQ(hold.tick(false), Hold::Step::held);  // the window manager's last move is on its way
  EXPECT_EQ(hold.tick(true), Hold::Step::resume);
  EXPECT_EQ(hold.tick(true), Hold::Step::walk);
  hold.release();  // a second release is no new drag
  EXPECT_EQ(hold.tick(false), Hold::Step::walk);
}

TEST(Hold, APositionThatNeverSettlesHoldsOnlyAFewTicks) {
  Hold hold;
  hold.press();
  hold.release();
  // Without a settled position the wait is bounded: the tick numbered kSettleTicks after the
  // release ends it, so one fewer is counted as held.
  int held = 0;
  while (hold.tick(false) == Hold::Step::held) ++held;
  EXPECT_EQ(held, Hold::kSettleTicks - 1);
}

TEST(Hold, CountsDragsAndMenuChoicesAsTheUserTakingThePetOver) {
  Hold hold;
  hold.menu(true);  // an open menu alone takes nothing over
  hold.menu(false);
  EXPECT_EQ(hold.touches(), 0);
  // The press and release make one touch together and the menu choice makes the other.
  hold.press();
  hold.release();
  hold.menu(true);
  hold.chose();
  hold.menu(false);
  EXPECT_EQ(hold.touches(), 2);
}

TEST(Hold, TheMenuHoldsUntilItCloses) {
  Hold hold;
  hold.menu(true);
  EXPECT_EQ(hold.tick(true), Hold::Step::held);
  EXPECT_EQ(hold.tick(true), Hold::Step::held);
  // The release ends only the drag's hold; the open menu keeps tick at held even with a settled
  // position.
  hold.press();  // a drag begun while the menu was open ends before the menu does
  hold.release();
  EXPECT_EQ(hold.tick(true), Hold::Step::held);
  hold.menu(false);
  EXPECT_EQ(hold.tick(true), Hold::Step::resume);
  EXPECT_EQ(hold.tick(true), Hold::Step::walk);
}

}  // namespace
}  // namespace meadow
