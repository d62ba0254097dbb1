// A pointer device for the tests in a compositor without any (sway, KWin headless): wlpointer
// makes a wlr virtual pointer (sway), or asks KWin's fake input, and keeps it while its standard
// input is open, so that the seat has a pointer. Each line read moves it or presses a button: "move
// X Y WIDTH HEIGHT" (X,Y within the whole layout of outputs, which is WIDTH x HEIGHT), "press N" or
// "release N" (Linux button codes: 272 the left button, 273 the right).
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "fake-input.h"
#include "wlr-virtual-pointer-unstable-v1.h"

namespace {

wl_seat* seat = nullptr;
zwlr_virtual_pointer_manager_v1* manager = nullptr;
org_kde_kwin_fake_input* fake = nullptr;

void announced(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr) {
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}
void withdrawn(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {announced, withdrawn};

uint32_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "wlpointer: no Wayland compositor\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (manager == nullptr && fake == nullptr) {
    std::fprintf(stderr, "wlpointer: the compositor offers no virtual pointer\n");
    wl_display_disconnect(display);
    return 77;
  }
  zwlr_virtual_pointer_v1* pointer = nullptr;
  if (manager != nullptr) {
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  } else {
    // KWin grants it without asking when run with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
    org_kde_kwin_fake_input_authenticate(fake, "wlpointer", "the end-to-end tests' pointer");
  }
  wl_display_roundtrip(display);
  std::puts("ready");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string what;
    uint32_t a = 0, b = 0, width = 1, height = 1;
    words >> what >> a >> b >> width >> height;
    if (what != "move" && what != "press" && what != "release") continue;
    const uint32_t state =
        what == "press" ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED;
    if (pointer == nullptr) {
      // KWin's fake input takes the point in its logical coordinates, whatever the layout's size.
      if (what == "move") {
        org_kde_kwin_fake_input_pointer_motion_absolute(
            fake, wl_fixed_from_int(static_cast<int>(a)), wl_fixed_from_int(static_cast<int>(b)));
      } else {
        org_kde_kwin_fake_input_button(fake, a, state);
      }
    } else {
      if (what == "move") {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), a, b, width, height);
      } else {
        zwlr_virtual_pointer_v1_button(pointer, now(), a, state);
      }
      zwlr_virtual_pointer_v1_frame(pointer);
    }
    if (wl_display_roundtrip(display) < 0) break;
  }
  if (pointer != nullptr) zwlr_virtual_pointer_v1_destroy(pointer);
  if (fake != nullptr) org_kde_kwin_fake_input_destroy(fake);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
