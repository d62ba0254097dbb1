#pragma once

// Window tops as ground for the pets, apart from any window system. A pet stands on the top edge
// of an ordinary window, or on the floor: its window's bottom edge on the bottom of the visible
// area, where pets have always walked. Let go above a window it falls onto the nearest top below
// its feet, walks along it and turns at its ends, rides along when the window moves, and falls on
// to the next ground below when the window goes, is minimised or stops being ordinary, or when
// another window covers the top where the pet stands.
//
// Everything is a pure function of the desktop as the window system tells it now and of the small
// `Footing` the caller keeps for each pet between ticks. Geometry is in points, y down, as the
// window system has it; the pet's feet are its layout's anchor point on the baseline.

#include <cstdint>
#include <optional>
#include <vector>

#include "motion.h"

namespace meadow {

// One window of the desktop. The pets' own windows are not among them: they would cover the
// tops they stand on.
struct Window {
  uint64_t id = 0;
  Rect frame;             // its frame, extents included
  bool ordinary = false;  // an application's normal window: no panel, dock, desktop or menu
  bool fullScreen = false;
  bool here = true;  // on the workspace shown now, or on every one
  bool minimised = false;
};

struct Position {
  double x = 0;
  double y = 0;
};

// The pet's feet when its window is at `pet`.
Position feet(const Rect& pet, const Layout& layout);

// Ground under a pet.
struct Ground {
  std::optional<uint64_t> window;  // the window whose top it is; none: the floor
  double y = 0;                    // the pet window's y standing on it
  Span extent;  // the stretch of it that holds the feet: uncovered, within the visible area
};

// The ground under a pet at `pet`: the nearest window top at or below its feet (ties: the higher
// window) that holds its feet, else the floor. A top holds the feet where they are over it within
// `visible` and no higher window covers it there, and only where the pet standing on it is within
// the visible area and above the floor. Ground is never a full-screen window, a window that is not
// ordinary, on another workspace or minimised; every window shown here covers those below it.
// `windows` are in stacking order, bottom to top; `visible` is the visible area of the pet's
// screen.
Ground groundBelow(const std::vector<Window>& windows, const Rect& visible, const Rect& pet,
                   const Layout& layout);

// The span the walk (`stride`) turns in on `ground`: its extent when the pet's window fits there
// with room to take a step, so that the whole pet stays over it as it does on the floor; else, on
// a top too short for that, the span that keeps the feet over it, the rest of the pet hanging over
// its ends.
Span walkSpan(const Ground& ground, const Rect& pet, const Layout& layout);

// How a pet falls, in points per tick of its clock: `pull` is added to the speed every tick, up to
// `terminal`.
struct Gravity {
  double pull = 0;
  double terminal = 0;
};

// The gravity for a clock of `tickMs` milliseconds (16 to 125, as the tool limits it), so that a
// fall looks the same whatever the pet's clock.
Gravity gravity(int64_t tickMs);

// One tick of a fall from `y` at `speed` towards ground at `groundY` (y down): the new y and speed,
// the ground exactly and speed 0 once landed, never past it.
struct Fall {
  double y = 0;
  double speed = 0;
  bool landed = false;
};
Fall fall(double y, double speed, double groundY, const Gravity& gravity);

// What the caller keeps for a pet between ticks; a new pet, or one just let go after a drag,
// starts from a default one.
struct Footing {
  std::optional<uint64_t> on;  // the window it stands on; none: on the floor or falling
  Rect window;                 // that window's frame when it was last seen
  double speed = 0;            // falling, points per tick downwards
};

// Where the pet stands after the window it stands on moved, if it still stands there: it moves
// with the window's top edge (across too, unless the window changed its width, as a resize from
// the left would carry it along). None when it falls: the window is gone, is no longer ground, or
// no longer holds the pet's feet (covered there, or moved so that they are past its end or out of
// the visible area). None too when the footing is on no window.
std::optional<Position> ride(const Footing& footing, const std::vector<Window>& windows,
                             const Rect& visible, const Rect& pet, const Layout& layout);

// One tick of the pet's ground, before its walk. The pet's window is at `pet` now.
struct Step {
  Footing footing;           // to keep for the next tick
  Position at;               // the pet window's origin now, exact: the caller rounds it
  std::optional<Span> walk;  // standing: the span its walk turns in; none while it falls
};
// Standing on a window: rides it, or starts to fall where it stands. Falling or let go: falls one
// tick towards the ground below, or stands once there (within a point, as windows stand at whole
// points). On the floor, or below it: stands on it.
Step step(const Footing& footing, const std::vector<Window>& windows, const Rect& visible,
          const Rect& pet, const Layout& layout, const Gravity& gravity);

}  // namespace meadow
