#pragma once

// What the Wayland compositor offers, asked once before Qt connects to it.

namespace meadow {

struct WaylandOffer {
  bool compositor = false;  // one answered at WAYLAND_DISPLAY (or wayland-0)
  bool layerShell = false;  // it announces zwlr_layer_shell_v1
};

// Connects, reads the registry once and disconnects: a round trip, a few milliseconds. A socket
// handed down in WAYLAND_SOCKET is Qt's to take, and is not used here: the compositor counts as
// answering, without a layer shell.
WaylandOffer probeWayland();

}  // namespace meadow
