/*
 * Sizes a pet from its frames and runs its animation, walk and pauses tick by tick. Motion
 * advances the clip and asks stride for the next exact x; WalkPosition turns an exact x into
 * whole-point moves and tells their echoes from moves made by others; Hold says whether the pet is
 * held, resuming or walking. The three do not call one another, so the caller passes values
 * between them.
 */
#include "motion.h"

#include <algorithm>
#include <cmath>

namespace meadow {

std::optional<Layout> layoutOf(const std::vector<Frame>& frames) {
  double longest = 0;
  double reach = 0;
  double above = 0;
  double below = 0;
  for (const auto& f : frames) {
    longest = std::max({longest, f.Width, f.Height});
    reach = std::max({reach, f.X, f.Width - f.X});
    above = std::max(above, f.Y);
    below = std::max(below, f.Height - f.Y);
  }
  if (frames.empty() || !(longest > 0)) return std::nullopt;

  // A longest side of 320 gives 0.5 and is drawn 160 long; one of 80 would give 2, so the cap
  // makes it 1.5 and 120 long.
  const double scale = std::min(160 / longest, 1.5);
  return layoutAround(scale, scale * reach, scale * above, scale * below);
}

Layout layoutAround(double scale, double cx, double top, double baseline) {
  Layout layout;
  layout.scale = scale;
  layout.cx = cx;
  layout.top = top;
  layout.baseline = baseline;
  layout.width = std::max(2 * cx, 24.0);
  layout.height = std::max(top + baseline, 24.0);
  return layout;
}

Rect drawRect(const Frame& frame, const Layout& layout, double viewHeight) {
  const double height = frame.Height * layout.scale;
  const double bottom = layout.baseline - (frame.Height - frame.Y) * layout.scale;  // y up
  return {layout.cx - frame.X * layout.scale, viewHeight - (bottom + height),
          frame.Width * layout.scale, height};
}

Stride stride(double x, double width, double speed, bool right, Span visible) {
  double d = right ? speed : -speed;
  // At x 95, width 100, speed 6 and a span of 0 to 200, the right edge would reach 201, so the pet
  // turns and steps to 89 in the same tick.
  if (visible.min > x + d || x + width + d > visible.max) right = !right;
  d = right ? speed : -speed;
  return {std::max(visible.min, std::min(x + d, visible.max - width)), right};
}

Motion::Motion(std::vector<Frame> walk, std::vector<Frame> idle, double scale)
    : walk_(std::move(walk)), idle_(std::move(idle)), scale_(scale) {
  walking_ = !walk_.empty();
  play(walking_);
}

void Motion::play(bool walkFrames) {
  playsWalk_ = walkFrames;
  index_ = 0;
  ticks_ = clip().front().Ticks;
}

std::optional<double> Motion::tick(double x, double width, std::optional<Span> visible) {
  std::optional<double> moved;
  if (walking_ && visible) {
    // The frame on screen sets the pace, before the clock moves on.
    const double speed = std::max(std::min(frame().Step * scale_, 6.0), 0.6);
    const Stride next = stride(x, width, speed, right_, *visible);
    right_ = next.right;
    moved = next.x;
  }
  if (--ticks_ <= 0) {
    index_ = (index_ + 1) % clip().size();
    ticks_ = frame().Ticks;
  }
  return moved;
}

void Motion::walk() {
  if (walk_.empty()) return;
  walking_ = true;
  play(true);
}

void Motion::rest() {
  walking_ = false;
  // Without idle frames the walk frames play on the spot, as walking_ is false.
  play(idle_.empty());
}

double WalkPosition::from(int reported) {
  if (reported_ == reported) return exact_;  // no news
  reported_ = reported;
  const auto end = asked_.begin() + static_cast<std::ptrdiff_t>(count_);
  // A report that matches a recent request is news of the pet's own walk; taking it over would
  // pull the pet back and lose the fraction.
  if (std::find(asked_.begin(), end, reported) != end) return exact_;  // our own move, arriving
  exact_ = reported;
  target_ = reported;
  count_ = 0;
  next_ = 0;
  return exact_;
}

std::optional<int> WalkPosition::walkTo(double exact) {
  exact_ = exact;
  const int to = static_cast<int>(std::lround(exact));
  // A walk of 0.6 a tick from 10 asks for 11 at 10.6 and for nothing at 11.2, while exact_ keeps
  // the fraction.
  if (target_ == to) return std::nullopt;
  target_ = to;
  asked_[next_] = to;
  next_ = (next_ + 1) % asked_.size();
  count_ = std::min(count_ + 1, asked_.size());
  return to;
}

void WalkPosition::settle(int at) {
  reported_ = at;
  target_ = at;
  exact_ = at;
  count_ = 0;
  next_ = 0;
}

void Hold::press() {
  pressed_ = true;
  settling_ = 0;
  ++touches_;
}

void Hold::release() {
  if (!pressed_) return;
  pressed_ = false;
  settling_ = kSettleTicks;
}

void Hold::menu(bool open) { menu_ = open; }

void Hold::chose() { ++touches_; }

void Hold::settle() {
  if (!pressed_) settling_ = kSettleTicks;
}

Hold::Step Hold::tick(bool settled) {
  // A settled window ends the wait early; otherwise the count runs down by one each tick.
  if (!pressed_ && settling_ > 0 && (settled || --settling_ == 0)) settling_ = 0;
  const bool now = held();
  const bool ended = was_ && !now;
  // Remembering the last answer makes resume come out once, on the first tick after a hold; the
  // next gives walk.
  was_ = now;
  if (now) return Step::held;
  return ended ? Step::resume : Step::walk;
}

}  // namespace meadow
