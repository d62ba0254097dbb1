/*
 * Replays short sequences of desktop and user events into a Quiet and checks what it answers
 * afterwards: whether the pets are hidden, whether that counts as the user's doing, and which pets
 * may walk. Each row of one table goes event by event through apply, and only the state after its
 * last event is compared. Order therefore matters, and several rows differ by a single event to
 * show what a repeat or an end of a setting changes.
 */
#include "quiet.h"

#include <gtest/gtest.h>

#include <vector>

namespace meadow {
namespace {

enum Event {
  dndOn,
  dndOff,
  dndUnknown,
  followOn,
  followOff,
  hide,
  show,
  motionOn,
  motionOff,
  motionUnknown,
  walkA,  // the user tells pet "a" to walk
};

// Each case returns the call itself, which compiles only while these Quiet methods return void.
// There is no default, so an event added without a case would pass through with no effect.
void apply(Quiet& quiet, Event event) {
  switch (event) {
    case dndOn:
      return quiet.doNotDisturb(Desktop::on);
    case dndOff:
      return quiet.doNotDisturb(Desktop::off);
    case dndUnknown:
      return quiet.doNotDisturb(Desktop::unknown);
    case followOn:
      return quiet.follow(true);
    case followOff:
      return quiet.follow(false);
    case hide:
      return quiet.hide(true);
    case show:
      return quiet.hide(false);
    case motionOn:
      return quiet.reducedMotion(Desktop::on);
    case motionOff:
      return quiet.reducedMotion(Desktop::off);
    case motionUnknown:
      return quiet.reducedMotion(Desktop::unknown);
    case walkA:
      return quiet.walk("a");
  }
}

TEST(Quiet, FollowsTheDesktopUntilTheUserSaysOtherwise) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    // Both pets are asked about as walking ones; only "a" is ever told to walk, so "b" shows that
    // this exception holds for one pet alone.
    bool hidden, byUser, walksA, walksB;
  };
  // A repeated "on" is not a new turning on: after dndOn, show, another dndOn leaves the pets
  // shown, while dndOff and then dndOn hides them again. The walkA rows follow the same pattern
  // with reduced motion.
  const Case cases[] = {
      {"nothing told", {}, false, false, true, true},
      {"do-not-disturb hides, not as the user's", {dndOn}, true, false, true, true},
      {"its end brings them back", {dndOn, dndOff}, false, false, true, true},
      {"unknown changes nothing", {dndOn, dndUnknown}, true, false, true, true},
      {"unknown alone changes nothing", {dndUnknown}, false, false, true, true},
      {"not followed, it hides nothing", {followOff, dndOn}, false, false, true, true},
      {"following turned off brings them back", {dndOn, followOff}, false, false, true, true},
      {"following turned on during it hides",
       {followOff, dndOn, followOn},
       true,
       false,
       true,
       true},
      {"following told again keeps the user's showing",
       {dndOn, show, followOn},
       false,
       false,
       true,
       true},
      {"the user's hiding outlasts it", {hide, dndOn, dndOff}, true, true, true, true},
      {"hidden by the user during it, still after", {dndOn, hide, dndOff}, true, true, true, true},
      {"shown by the user during it", {dndOn, show}, false, false, true, true},
      {"told again that it is on, they stay shown", {dndOn, show, dndOn}, false, false, true, true},
      {"its next turning on hides again", {dndOn, show, dndOff, dndOn}, true, false, true, true},
      {"reduced motion rests every walking pet", {motionOn}, false, false, false, false},
      {"its end lets them walk", {motionOn, motionOff}, false, false, true, true},
      {"unknown leaves them resting", {motionOn, motionUnknown}, false, false, false, false},
      {"a pet told to walk walks", {motionOn, walkA}, false, false, true, false},
      {"told again that it is on, it walks on",
       {motionOn, walkA, motionOn},
       false,
       false,
       true,
       false},
      {"its next turning on rests it",
       {motionOn, walkA, motionOff, motionOn},
       false,
       false,
       false,
       false},
      {"a walk told before it is taken back", {walkA, motionOn}, false, false, false, false},
      {"both at once", {dndOn, motionOn, walkA}, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for every row, so no setting or user choice carries over into the next.
    Quiet quiet;
    for (const Event event : c.events) apply(quiet, event);
    EXPECT_EQ(quiet.hidden(), c.hidden);
    EXPECT_EQ(quiet.hiddenByUser(), c.byUser);
    EXPECT_EQ(quiet.walks("a", true), c.walksA);
    EXPECT_EQ(quiet.walks("b", true), c.walksB);
    // A resting pet rests, whatever the desktop says.
    EXPECT_FALSE(quiet.walks("a", false));
  }
}

}  // namespace
}  // namespace meadow
