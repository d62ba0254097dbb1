/*
 * Runs choosePetPath over a table of sessions and checks the pet path and Qt platform it picks, or
 * the start of its refusal. The rows mix what the session offers with a choice forced through
 * WANDERKIN_PETS and a Qt platform set by the user, since the two wishes can agree, override the
 * default or clash. A second test pins the announcement of each path and how platformName shortens
 * a platform string.
 */
#include "platform/wayland_path.h"

#include <gtest/gtest.h>

namespace meadow {
namespace {

TEST(PetPath, ChosenFromWhatTheSessionOffersAndTheUserAsks) {
  struct Case {
    const char* name;
    // Filled by position, and its last four members are all flags: reordering them in PathSession
    // would still compile but change what each row means.
    PathSession session;
    std::optional<PetPath> path;  // none: refused
    // On success this must equal the whole platform string; on refusal it need only be a prefix of
    // the message.
    const char* platform;         // or the start of the refusal
  };
  // forced, Qt platform, Wayland session, compositor answered, layer shell, DISPLAY
  const Case cases[] = {
      {"sway, KWin: layer surfaces, Qt through XWayland",
       {"", "", true, true, true, true},
       PetPath::layerShell,
       "xcb"},
      {"layer shell without XWayland",
       {"", "", true, true, true, false},
       PetPath::layerShell,
       "wayland"},
      {"GNOME: XWayland", {"", "", true, true, false, true}, PetPath::xwayland, "xcb"},
      {"no compositor answers, X is there",
       {"", "", true, false, false, true},
       PetPath::xwayland,
       "xcb"},
      {"weston without XWayland",
       {"", "", true, true, false, false},
       std::nullopt,
       "this Wayland session gives pets no way to place themselves"},
      {"X session", {"", "", false, false, false, true}, PetPath::x11, "xcb"},
      {"no display at all",
       {"", "", false, false, false, false},
       std::nullopt,
       "no display to show pets on"},
      {"forced XWayland over a layer shell",
       {"xwayland", "", true, true, true, true},
       PetPath::xwayland,
       "xcb"},
      {"x11 forces the same", {"x11", "", true, true, true, true}, PetPath::xwayland, "xcb"},
      {"forced X11 without X",
       {"x11", "", true, true, true, false},
       std::nullopt,
       "pets as X11 windows need an X display"},
      {"forced layer shell where there is none",
       {"layer-shell", "", true, true, false, true},
       std::nullopt,
       "this compositor offers no layer shell"},
      {"forced layer shell outside Wayland",
       {"layer-shell", "", false, false, false, true},
       std::nullopt,
       "pets as Wayland layer surfaces need a Wayland compositor"},
      {"an unknown choice",
       {"wayland", "", true, true, true, true},
       std::nullopt,
       "WANDERKIN_PETS is \"wayland\": it takes layer-shell, xwayland or x11"},
      // The user's Qt platform decides between the two, and is kept as written.
      {"Qt on X11 in sway", {"", "xcb", true, true, true, true}, PetPath::xwayland, "xcb"},
      {"Qt on Wayland on GNOME",
       {"", "wayland", true, true, false, true},
       std::nullopt,
       "this compositor offers no layer shell"},
      {"Qt's fallback list",
       {"", "wayland-egl;xcb", true, true, true, true},
       PetPath::layerShell,
       "wayland-egl;xcb"},
      {"Qt on X11 with layer surfaces forced",
       {"layer-shell", "xcb", true, true, true, true},
       PetPath::layerShell,
       "xcb"},
      {"Qt on Wayland with X11 forced",
       {"xwayland", "wayland", true, true, true, true},
       std::nullopt,
       "WANDERKIN_PETS=xwayland does not go with the Qt platform wayland"},
      {"another platform as it comes",
       {"x11", "offscreen", false, false, false, false},
       PetPath::other,
       "offscreen"},
  };
  for (const Case& c : cases) {
    // The checks below don't name their row, so this adds it to any failure.
    SCOPED_TRACE(c.name);
    const auto choice = choosePetPath(c.session);
    if (c.path) {
      // ASSERT, because the next lines dereference the result; it leaves the whole test, so later
      // rows don't run. The message is built only on failure, when there is an error to read.
      ASSERT_TRUE(choice.has_value()) << choice.error().message();
      EXPECT_EQ(choice->path, *c.path);
      EXPECT_EQ(choice->platform, c.platform);
    } else {
      ASSERT_FALSE(choice.has_value());
      // Matching only the start lets a message go on with details that no row pins.
      EXPECT_TRUE(choice.error().message().starts_with(c.platform)) << choice.error().message();
    }
  }
}

TEST(PetPath, EachPathIsAnnouncedInOneLine) {
  EXPECT_EQ(pathAnnouncement(PetPath::layerShell), "pets as Wayland layer surfaces");
  EXPECT_EQ(pathAnnouncement(PetPath::xwayland), "pets through XWayland");
  EXPECT_EQ(pathAnnouncement(PetPath::x11), "pets as X11 windows");
  // Any other platform has nothing to announce, which is an empty string and not an error.
  EXPECT_EQ(pathAnnouncement(PetPath::other), "");
  // Options after the colon are dropped, and of a fallback list only the first entry stays,
  // whereas choosePetPath hands the list back whole.
  EXPECT_EQ(platformName("xcb:nograb"), "xcb");
  EXPECT_EQ(platformName("wayland;xcb"), "wayland");
}

}  // namespace
}  // namespace meadow
