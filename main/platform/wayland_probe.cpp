/*
 * Asks the compositor what it offers over a short-lived connection; announced fills the caller's
 * WaylandOffer while the round trip dispatches events.
 */
#include "wayland_probe.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace meadow {

namespace {

void announced(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) {
    static_cast<WaylandOffer*>(data)->layerShell = true;
  }
}

void withdrawn(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kListener = {announced, withdrawn};

}  // namespace

WaylandOffer probeWayland() {
  WaylandOffer offer;
  // wl_display_connect would consume this descriptor, leaving none for Qt.
  if (const char* socket = std::getenv("WAYLAND_SOCKET"); socket != nullptr && *socket != '\0') {
    offer.compositor = true;
    return offer;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return offer;
  if (wl_registry* registry = wl_display_get_registry(display)) {
    wl_registry_add_listener(registry, &kListener, &offer);
    // The registry's announcements arrive before the round trip ends, so layerShell is settled
    // here. The listener must be added first.
    offer.compositor = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
  }
  wl_display_disconnect(display);
  return offer;
}

}  // namespace meadow
