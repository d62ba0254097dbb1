#include "ground.h"

#include <algorithm>

namespace meadow {
namespace {

// Windows stand at whole points, so a pet put where it landed stands up to half a point off its
// ground; a top within a point of its feet is the one it stands on.
constexpr double kSlack = 1;
// The walk's fastest step (Motion's limit): a top must leave room for one each way for the whole
// pet to walk on it without turning on every tick.
constexpr double kLongestStep = 6;

// A pet falls like a small creature: drawn up to 160 points tall, taken as about 30 cm, a metre is
// some 530 points and the earth's 9.8 m/s^2 about 5,200 points/s^2. Its speed is held to 1,500
// points/s, reached 0.29 s and 220 points into a fall, so that a long fall still shows the pet on
// its way rather than a blur: a drop of 800 points takes about 0.7 s. At the usual 40 ms tick that
// is 8.3 points/tick more each tick, up to 60 points/tick.
constexpr double kPull = 5200;      // points/s^2
constexpr double kTerminal = 1500;  // points/s

bool ground(const Window& w) {
  return w.ordinary && !w.fullScreen && w.here && !w.minimised && w.frame.width > 0 &&
         w.frame.height > 0;
}
bool shown(const Window& w) { return w.here && !w.minimised; }

// From the pet window's origin down to its feet.
double feetBelowOrigin(const Rect& pet, const Layout& layout) {
  return pet.height - layout.baseline;
}
double floorOf(const Rect& visible, const Rect& pet) {
  return visible.y + visible.height - pet.height;
}
Span across(const Rect& r) { return {r.x, r.x + r.width}; }

// The stretch of the top of `windows[i]` that holds feet at `x`, for a pet at `pet`; none where it
// holds no feet there.
std::optional<Span> holds(const std::vector<Window>& windows, std::size_t i, const Rect& visible,
                          const Rect& pet, const Layout& layout, double x) {
  const Window& w = windows[i];
  if (!ground(w)) return std::nullopt;
  const double top = w.frame.y;
  const double below = feetBelowOrigin(pet, layout);
  // The pet standing there must be within the visible area, and above the floor.
  if (top - below < visible.y || top >= floorOf(visible, pet) + below) return std::nullopt;
  Span extent{std::max(w.frame.x, visible.x),
              std::min(w.frame.x + w.frame.width, visible.x + visible.width)};
  if (!(extent.min <= x && x <= extent.max)) return std::nullopt;
  for (std::size_t j = i + 1; j < windows.size(); ++j) {
    const Window& over = windows[j];
    if (!shown(over) || !(over.frame.y <= top && top < over.frame.y + over.frame.height)) continue;
    const Span cover = across(over.frame);
    if (cover.min < x && x < cover.max) return std::nullopt;
    if (cover.max <= x) extent.min = std::max(extent.min, cover.max);
    if (cover.min >= x) extent.max = std::min(extent.max, cover.min);
  }
  return extent;
}

std::optional<std::size_t> find(const std::vector<Window>& windows, std::optional<uint64_t> id) {
  if (!id) return std::nullopt;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].id == *id) return i;
  }
  return std::nullopt;
}

// Standing on a window after it moved: where, and on what stretch of it.
struct Stand {
  Position at;
  Span extent;
  Rect window;  // the window's frame now
};
std::optional<Stand> rideOn(const Footing& footing, const std::vector<Window>& windows,
                            const Rect& visible, const Rect& pet, const Layout& layout) {
  const auto i = find(windows, footing.on);
  if (!i) return std::nullopt;
  const Rect& now = windows[*i].frame;
  const double dx = now.width == footing.window.width ? now.x - footing.window.x : 0;
  const auto extent = holds(windows, *i, visible, pet, layout, feet(pet, layout).x + dx);
  if (!extent) return std::nullopt;
  return Stand{{pet.x + dx, now.y - feetBelowOrigin(pet, layout)}, *extent, now};
}

Step standing(const std::vector<Window>& windows, const Ground& on, double x, const Rect& pet,
              const Layout& layout) {
  Footing footing;
  if (const auto i = find(windows, on.window)) {
    footing.on = on.window;
    footing.window = windows[*i].frame;
  }
  return {footing, {x, on.y}, walkSpan(on, pet, layout)};
}

}  // namespace

Position feet(const Rect& pet, const Layout& layout) {
  return {pet.x + layout.cx, pet.y + feetBelowOrigin(pet, layout)};
}

Ground groundBelow(const std::vector<Window>& windows, const Rect& visible, const Rect& pet,
                   const Layout& layout) {
  const Position f = feet(pet, layout);
  const double below = feetBelowOrigin(pet, layout);
  Ground best{std::nullopt, floorOf(visible, pet), across(visible)};
  double bestTop = best.y + below;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const double top = windows[i].frame.y;
    // Of two tops at one height the higher covers the lower where the feet are.
    if (top < f.y - kSlack || top > bestTop) continue;
    if (const auto extent = holds(windows, i, visible, pet, layout, f.x)) {
      best = {windows[i].id, top - below, *extent};
      bestTop = top;
    }
  }
  return best;
}

Span walkSpan(const Ground& ground, const Rect& pet, const Layout& layout) {
  const Span& e = ground.extent;
  if (!ground.window || e.max - e.min >= pet.width + 2 * kLongestStep) return e;
  return {e.min - layout.cx, e.max - layout.cx + pet.width};
}

Gravity gravity(int64_t tickMs) {
  const double seconds = static_cast<double>(std::clamp<int64_t>(tickMs, 16, 125)) / 1000;
  return {kPull * seconds * seconds, kTerminal * seconds};
}

Fall fall(double y, double speed, double groundY, const Gravity& gravity) {
  const double next = std::min(speed + gravity.pull, gravity.terminal);
  if (y + next >= groundY) return {groundY, 0, true};
  return {y + next, next, false};
}

std::optional<Position> ride(const Footing& footing, const std::vector<Window>& windows,
                             const Rect& visible, const Rect& pet, const Layout& layout) {
  const auto stand = rideOn(footing, windows, visible, pet, layout);
  if (!stand) return std::nullopt;
  return stand->at;
}

Step step(const Footing& footing, const std::vector<Window>& windows, const Rect& visible,
          const Rect& pet, const Layout& layout, const Gravity& gravity) {
  if (const auto stand = rideOn(footing, windows, visible, pet, layout)) {
    return {Footing{footing.on, stand->window, 0}, stand->at,
            walkSpan({footing.on, stand->at.y, stand->extent}, pet, layout)};
  }
  // Nothing below the floor is ground: a pet there stands on it at once, and one on it need not
  // look for a window under its feet.
  const double floor = floorOf(visible, pet);
  const Ground below = pet.y >= floor - kSlack ? Ground{std::nullopt, floor, across(visible)}
                                               : groundBelow(windows, visible, pet, layout);
  if (pet.y >= below.y - kSlack) return standing(windows, below, pet.x, pet, layout);
  const Fall f = fall(pet.y, footing.speed, below.y, gravity);
  if (f.landed) return standing(windows, below, pet.x, pet, layout);
  return {Footing{std::nullopt, {}, f.speed}, {pet.x, f.y}, std::nullopt};
}

}  // namespace meadow
