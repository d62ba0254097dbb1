#pragma once

// The pet's geometry, frame clock and walking movement, apart from any window system. Geometry is
// in points with y growing upwards from the view's bottom edge, as the pet is described; the one
// conversion to a y-down window system is `drawRect`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "records.h"

namespace meadow {

// How a role is laid out in its view. All frames share one scale, one anchor line (`cx`) and
// one baseline, so the pet's feet stay in place while its frames change.
struct Layout {
  double scale = 0;     // points per image pixel
  double cx = 0;        // x of every frame's anchor
  double top = 0;       // the most any frame reaches above its anchor
  double baseline = 0;  // y of every frame's anchor, from the bottom edge
  double width = 0;     // the view's size
  double height = 0;
};

// The layout of a role with these frames (walk followed by idle); none when there is no frame or
// no frame has a positive width or height.
std::optional<Layout> layoutOf(const std::vector<Frame>& frames);

// The layout of these extents in points: its view holds them, and is at least 24 points each way.
Layout layoutAround(double scale, double cx, double top, double baseline);

// Where a frame is drawn in a view `viewHeight` points high, in y-down coordinates (top-left
// origin), before any mirroring: its anchor lands on (cx, baseline).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
Rect drawRect(const Frame& frame, const Layout& layout, double viewHeight);

// The horizontal extent of a screen's visible area.
struct Span {
  double min = 0;
  double max = 0;
};

// The frame clock and the walk. Holds its own copy of the frames, so it does not depend on the
// lifetime of the role it came from. An empty list counts as absent.
class Motion {
 public:
  // At least one of the lists must hold a frame (layoutOf tells).
  Motion(std::vector<Frame> walk, std::vector<Frame> idle, double scale);

  // One timer period. `x` and `width` are the window's, `visible` the visible area of its screen
  // (none when it is on no screen). Returns the window's new x when it walked, none otherwise.
  std::optional<double> tick(double x, double width, std::optional<Span> visible);

  void walk();  // plays the walk frames and moves; nothing when there are none
  void rest();  // plays the idle frames (or the walk frames in place) and stands still

  const std::vector<Frame>& clip() const { return playsWalk_ ? walk_ : idle_; }
  const Frame& frame() const { return clip()[index_]; }
  std::size_t index() const { return index_; }
  int64_t ticks() const { return ticks_; }
  bool right() const { return right_; }
  bool walking() const { return walking_; }

 private:
  void play(bool walkFrames);

  std::vector<Frame> walk_;
  std::vector<Frame> idle_;
  double scale_;
  bool playsWalk_ = false;  // which list is the clip; a flag, so that copies stay whole
  std::size_t index_ = 0;
  int64_t ticks_ = 0;
  bool right_ = false;
  bool walking_ = false;
};

// The edge rule and the step, alone: a window at `x`, `width` wide, moving by `speed` points in
// direction `right` within `visible`. Turns at most once; both comparisons are strict.
struct Stride {
  double x;
  bool right;
};
Stride stride(double x, double width, double speed, bool right, Span visible);

// Where the pet's window is along x, as far as its walk knows. Moves may be asked of the window
// system directly, which reports them back a little later; so a reported position that one of the
// recent asks explains is the pet's own, and any other was made by someone else (a drag, the
// application placing it), from where the walk goes on.
class WalkPosition {
 public:
  // The window is reported at `reported` now: the exact x to walk on from, with the fraction that
  // whole-point positions drop.
  double from(int reported);
  // The walk reached `exact`: the whole x to move the window to, none when it is there already.
  std::optional<int> walkTo(double exact);
  // The window stands at `at` and nothing of ours is in flight (after a drag): walk on from there.
  void settle(int at);

 private:
  std::optional<int> reported_;
  std::optional<int> target_;
  double exact_ = 0;
  // Moves still in flight are a few ticks' worth at most.
  std::array<int, 8> asked_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

// Whether the walk may move the window. It may not from the press that starts a drag until the
// move has ended, nor while the pet's menu is open: the walk would fight the pointer, or walk out
// from under the menu. The frames go on playing meanwhile. A move has ended once the button is up
// and the window is where the window system says it is (a window manager that moved it reports
// the last position a little after the release), or after a few ticks at most.
class Hold {
 public:
  enum class Step {
    walk,    // walk as usual
    held,    // stand still
    resume,  // the hold is over: settle the walk on the window's position, then walk
  };

  void press();          // the primary button went down on the pet
  void release();        // it came up, as an event told or as the window system answered
  void menu(bool open);  // the pet's context menu opened or closed
  void chose();          // the user chose Walk or Rest from that menu
  void settle();         // the window moved by other means: wait for its position as after a drag
  bool dragging() const { return pressed_; }
  // How often the user has taken the pet over: drags begun and Walk or Rest chosen. A walk or rest
  // that the application asks for itself (a pet coming back as it was) does not count.
  int64_t touches() const { return touches_; }
  bool settling() const { return !pressed_ && settling_ > 0; }
  bool held() const { return pressed_ || menu_ || settling_ > 0; }

  // One tick. `settled`: whether the window's position as known here is the window system's.
  Step tick(bool settled);

  // Ticks after the release that a window manager's last move may take to arrive.
  static constexpr int kSettleTicks = 12;

 private:
  bool pressed_ = false;
  bool menu_ = false;
  int settling_ = 0;  // ticks left to wait for the position after a release
  bool was_ = false;  // held on the tick before
  int64_t touches_ = 0;
};

}  // namespace meadow
