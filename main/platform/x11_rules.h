#pragma once

// The rules of the pets' X11 windows that need no server to judge: a picture's outline as the
// shape extension takes it, and which monitors a full-screen window covers, so that the pets
// there hide. Coordinates are the server's pixels, y downwards.

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/wayland_layout.h"
#include "shell.h"

namespace meadow {

// The pixels of a `width` x `height` picture that are not fully transparent (`alpha(x, y)` is a
// pixel's alpha), as the y-x banded rectangles of a window's shape: runs row by row, left to
// right, with neighbouring rows whose runs match merged into one band. A layer surface's input
// region at one pixel a point is exactly that. Empty for a picture with no such pixel.
template <class Alpha>
std::vector<Box> shapeBands(int width, int height, Alpha alpha) {
  return inputRegion(width, height, 1, alpha);
}

// What the window manager says of the window the user works in (EWMH), in the server's pixels.
struct ActiveWindow {
  bool fullScreen = false;  // _NET_WM_STATE_FULLSCREEN among its states
  bool hidden = false;      // _NET_WM_STATE_HIDDEN: minimized
  bool viewable = false;    // mapped, and its ancestors too
  Box place;                // its client window's area on the root
};

// Where `window` covers the screen: its place while it is full screen and shown, none otherwise.
std::optional<Box> fullScreenArea(const ActiveWindow& window);

// The indices of the `monitors` (their areas) that a full-screen window at `area` covers: those
// more than half of which it covers: a window stretched over several monitors covers each of
// them, and one that reaches into a neighbour only a little leaves it uncovered.
std::vector<std::size_t> coveredMonitors(const Box& area, const std::vector<Box>& monitors);

// What a window among the root's children is to the pets' stacking: a pet; an ordinary window,
// one that the window manager manages and stacks (mapped and not override-redirect); or another
// (unmapped, or a menu, tooltip or other override-redirect window, which stays above the pets).
enum class Stacked { pet, ordinary, other };

// The pets are no window manager's (see desktop_x11.cpp), so they keep themselves above the
// ordinary windows. Given the root's children from the bottom up, the index of the window they go
// just above, in their order: the topmost ordinary window, when a pet is below it; none when every
// pet is above every ordinary window already.
std::optional<std::size_t> petsGoAbove(const std::vector<Stacked>& stack);

}  // namespace meadow
