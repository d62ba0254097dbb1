#pragma once

// How pets reach the screen, decided once before the application object exists, from what the
// session offers and what the user asked for. No window system here: the caller asks the
// compositor (wayland_probe.h) and reads the environment.

#include <expected>
#include <string>
#include <string_view>

#include "status.h"

namespace meadow {

enum class PetPath {
  layerShell,  // native Wayland: each pet a layer surface, placed by its margins
  xwayland,    // X11 windows on a Wayland compositor's X server
  x11,         // X11 windows in an X session
  other,       // a Qt platform the user chose that is neither (offscreen, vnc, ...): as it comes
};

// What the session offers and the user asked for.
struct PathSession {
  std::string_view forced;    // WANDERKIN_PETS: "", "layer-shell", "xwayland" or "x11"
  std::string_view platform;  // the Qt platform the user chose (QT_QPA_PLATFORM or -platform)
  bool wayland = false;       // a Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE says so
  bool compositor = false;    // its compositor answered
  bool layerShell = false;    // and offers zwlr_layer_shell_v1
  bool display = false;       // DISPLAY is set
};

struct PathChoice {
  PetPath path;
  std::string platform;  // the Qt platform plugin to run on ("wayland", "xcb"), or the user's
};

// The path, or why there is none: layer surfaces where the compositor offers them, else XWayland
// where there is an X display, else X11 outside Wayland. A forced path must be possible; a Qt
// platform the user chose decides between Wayland and X11, and any other one is used as it is.
// "xwayland" and "x11" both force the X11 path, which is XWayland in a Wayland session.
wanderkin::Result<PathChoice> choosePetPath(const PathSession& session);

// The line that says which path was taken, for standard error; empty for PetPath::other.
std::string_view pathAnnouncement(PetPath path);

// The plugin's name in the text that names Qt's platforms ("wayland;xcb", "xcb:option=1"): the
// first.
std::string_view platformName(std::string_view platforms);

}  // namespace meadow
