#include "wayland_path.h"

namespace meadow {

std::string_view platformName(std::string_view platforms) {
  platforms = platforms.substr(0, platforms.find(';'));
  return platforms.substr(0, platforms.find(':'));
}

wanderkin::Result<PathChoice> choosePetPath(const PathSession& session) {
  enum class Want { any, layers, x };
  Want want = Want::any;
  if (session.forced == "layer-shell") {
    want = Want::layers;
  } else if (session.forced == "xwayland" || session.forced == "x11") {
    want = Want::x;
  } else if (!session.forced.empty()) {
    return wanderkin::fail(wanderkin::Error("WANDERKIN_PETS is \"" + std::string(session.forced) +
                                            "\": it takes layer-shell, xwayland or x11"));
  }

  // The user's Qt platform decides too: Qt on Wayland can only show layer surfaces as pets; Qt
  // on X11 shows X11 windows unless layer surfaces are asked for, which meadow draws on a
  // connection of its own beside Qt's. Any other platform is the user's to run on as it comes.
  const std::string_view platform = platformName(session.platform);
  const bool qtWayland = platform.starts_with("wayland");
  const bool qtX = platform == "xcb";
  if (!platform.empty() && !qtWayland && !qtX) {
    return PathChoice{PetPath::other, std::string(session.platform)};
  }
  if (want == Want::x && qtWayland) {
    return wanderkin::fail(wanderkin::Error(
        "WANDERKIN_PETS=" + std::string(session.forced) + " does not go with the Qt platform " +
        std::string(platform) + " (QT_QPA_PLATFORM or -platform)"));
  }
  if (qtWayland) want = Want::layers;
  if (qtX && want == Want::any) want = Want::x;
  const auto use = [&](PetPath path, const char* plugin) {
    return PathChoice{path, platform.empty() ? std::string(plugin) : std::string(session.platform)};
  };

  const bool layers = session.wayland && session.compositor && session.layerShell;
  if (want == Want::layers || (want == Want::any && layers)) {
    // Qt's windows (the library, the pets' menus) go through XWayland where there is one, where
    // Qt places them itself; without it a pet's menu is a popup of the pet's own surface.
    if (layers) return use(PetPath::layerShell, session.display ? "xcb" : "wayland");
    if (!session.wayland || !session.compositor) {
      return wanderkin::fail(wanderkin::Error(
          "pets as Wayland layer surfaces need a Wayland compositor, and none answered"
          " (WAYLAND_DISPLAY)"));
    }
    return wanderkin::fail(wanderkin::Error(
        "this compositor offers no layer shell (zwlr_layer_shell_v1), which pets need to place"
        " themselves on Wayland"));
  }
  if (session.display) return use(session.wayland ? PetPath::xwayland : PetPath::x11, "xcb");
  if (want == Want::x) {
    return wanderkin::fail(
        wanderkin::Error("pets as X11 windows need an X display, and DISPLAY is not set"));
  }
  if (session.wayland) {
    return wanderkin::fail(wanderkin::Error(
        "this Wayland session gives pets no way to place themselves: its compositor offers no "
        "layer shell (zwlr_layer_shell_v1) and there is no XWayland (DISPLAY is not set)"));
  }
  return wanderkin::fail(
      wanderkin::Error("no display to show pets on: neither DISPLAY nor WAYLAND_DISPLAY is set"));
}

std::string_view pathAnnouncement(PetPath path) {
  switch (path) {
    case PetPath::layerShell:
      return "pets as Wayland layer surfaces";
    case PetPath::xwayland:
      return "pets through XWayland";
    case PetPath::x11:
      return "pets as X11 windows";
    case PetPath::other:
      break;
  }
  return {};
}

}  // namespace meadow
