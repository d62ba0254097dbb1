/*
 * Checks the decisions of a desktop pet program that need no window: what arguments and drops turn
 * into, where a pet is put, and when the program may quit. An argument first becomes a link or an
 * absolute path through openedItem; requestFor then turns that form into a request for the tool,
 * and startedLoads picks the first few such requests. Most tests loop over a local table and add
 * the row's name or input to a failure, so a new rule is often one more row. No test leaves
 * anything behind for another.
 */
#include "shell.h"

#include <gtest/gtest.h>

#include "platform/handover.h"

namespace meadow {
namespace {

using Args = std::vector<std::string>;

// A relative path is joined to the directory given as second argument. A file URL is
// percent-decoded and must name no host or localhost; a cut escape, a zero byte or a query drops
// it whole. A colon alone does not make a URL, so with:colon.zip stays a file name.
TEST(OpenedItems, ArgumentsBecomeLinksOrAbsolutePaths) {
  struct Case {
    const char* argument;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // A link passes unchanged, whatever follows the prefix, so that the tool judges it.
      {"wanderkin-desktop://add/pip/AB%2f", "wanderkin-desktop://add/pip/AB%2f"},
      {"wanderkin-desktop:odd", "wanderkin-desktop:odd"},
      // The scheme test is exact: capitals make it some other URL, which is dropped.
      {"WANDERKIN-DESKTOP://add/pip/00", std::nullopt},
      {"https://example.org/pip.zip", std::nullopt},
      {"file:///home/u/My%20Pets/pip.zip", "/home/u/My Pets/pip.zip"},
      {"file://localhost/tmp/%C3%A9.zip", "/tmp/\xc3\xa9.zip"},
      {"FILE:/tmp/a.zip", "/tmp/a.zip"},
      {"file://elsewhere/tmp/a.zip", std::nullopt},
      {"file:///tmp/a%2.zip", std::nullopt},
      {"file:///tmp/a%00.zip", std::nullopt},
      {"file:///tmp/a.zip?x=1", std::nullopt},
      {"/abs/pip.zip", "/abs/pip.zip"},
      {"rel/pip.zip", "/work/dir/rel/pip.zip"},
      {"with:colon.zip", "/work/dir/with:colon.zip"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openedItem(c.argument, "/work/dir"), c.want) << c.argument;
  }
  // The root already ends in a slash, so joining must not add a second one.
  EXPECT_EQ(openedItem("p.zip", "/"), "/p.zip");
}

// An option's value may follow as the next argument or after an equals sign, and one or two dashes
// are alike. --reverse takes no value, so --reverse=1 is an unknown option. Asking for help does
// not stop the reading: a.zip after it is still an item.
TEST(CommandLine, ItemsOptionsAndWhatIsIgnored) {
  struct Case {
    std::vector<const char*> arguments;  // after the program's name
    Args items;
    Args ignored;
    bool help = false, version = false;
    const char* platform = "";  // Qt's -platform, which decides how pets reach the screen
  };
  const Case cases[] = {
      // Qt's options and their values are neither items nor ignored.
      {{"-platform", "xcb", "a.zip", "--style=fusion", "-reverse", "--display", ":1", "b.zip"},
       {"/d/a.zip", "/d/b.zip"},
       {},
       false,
       false,
       "xcb"},
      {{"--platform=wayland;xcb"}, {}, {}, false, false, "wayland;xcb"},
      {{"--frobnicate", "-x", "--reverse=1"},
       {},
       {"ignoring --frobnicate: not an option of meadow", "ignoring -x: not an option of meadow",
        "ignoring --reverse=1: not an option of meadow"}},
      // An item the Helper would not open is still handed on, and reported here.
      {{"notes.txt", "https://x/p.zip", ""},
       {"/d/notes.txt"},
       {"ignoring /d/notes.txt: not a character pack (.zip) or a wanderkin-desktop: link",
        "ignoring https://x/p.zip: only wanderkin-desktop: links and local files are opened",
        "ignoring an empty argument"}},
      {{"--help", "a.zip"}, {"/d/a.zip"}, {}, true, false},
      {{"-h"}, {}, {}, true, false},
      {{"--help-all"}, {}, {}, true, false},
      {{"-v"}, {}, {}, false, true},
      {{"--version"}, {}, {}, false, true},
  };
  for (const Case& c : cases) {
    // Unlike the argv of main, this array has no null pointer at its end, so readCommandLine must
    // stop by the count.
    std::vector<const char*> argv{"meadow"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // front() on an empty vector is undefined, hence the test for a row without arguments.
    SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
    const CommandLine line = readCommandLine(static_cast<int>(argv.size()), argv.data(), "/d");
    EXPECT_EQ(line.items, c.items);
    EXPECT_EQ(line.ignored, c.ignored);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.platform, c.platform);
  }
}

// An import is named by the last part of its path and a link by its whole text. A saved pet goes
// by the name passed in, or by its hash when that name is empty.
TEST(Bookkeeping, AFailureNamesWhatTheUserOpened) {
  EXPECT_EQ(loadSubject({"import", "/home/u/My Pets/pip.zip"}, ""), "pip.zip");
  EXPECT_EQ(loadSubject({"link", "wanderkin-desktop://add/a/b"}, ""),
            "wanderkin-desktop://add/a/b");
  EXPECT_EQ(loadSubject({"saved", "ab12"}, "Pip"), "Pip");
  EXPECT_EQ(loadSubject({"saved", "ab12"}, ""), "ab12");
  EXPECT_TRUE(clearsStatus(0));
  EXPECT_FALSE(clearsStatus(1));
}

// The extension is compared without regard to case, the link's prefix exactly. Only the last part
// of the path counts, and it needs something before the extension: /p.zip/pip and /p/.zip both
// give no request.
TEST(OpenedItems, ItemsBecomeToolRequests) {
  struct Case {
    const char* item;
    std::optional<Args> want;
  };
  const Case cases[] = {
      {"wanderkin-desktop://add/pip/00", Args{"link", "wanderkin-desktop://add/pip/00"}},
      {"/p/pip.zip", Args{"import", "/p/pip.zip"}},
      {"/p/PIP.ZIP", Args{"import", "/p/PIP.ZIP"}},
      {"/p/pip.Zip", Args{"import", "/p/pip.Zip"}},
      {"/p/pip.png", std::nullopt},
      {"/p/zip", std::nullopt},
      {"/p/.zip", std::nullopt},
      {"/p/pip.zipx", std::nullopt},
      {"/p.zip/pip", std::nullopt},
      {"Wanderkin-desktop://add/pip/00", std::nullopt},
      {"relative.zip", std::nullopt},  // only the launching process can make it absolute
  };
  for (const Case& c : cases) EXPECT_EQ(requestFor(c.item), c.want) << c.item;
}

// The runs started ahead of the application: the first few requests, skipping what opens nothing.
TEST(OpenedItems, TheFirstRequestsStartAhead) {
  std::vector<std::string> items = {"/p/a.png", "/p/a.zip", "wanderkin-desktop://add/b/00"};
  EXPECT_EQ(startedLoads(items),
            (std::vector<Args>{{"import", "/p/a.zip"}, {"link", "wanderkin-desktop://add/b/00"}}));
  // Twice the limit, so that the list is cut by the limit and not by running out of items.
  for (std::size_t i = 0; i < 2 * kStartedLoads; ++i)
    items.push_back("/p/" + std::to_string(i) + ".zip");
  const auto many = startedLoads(items);
  ASSERT_EQ(many.size(), kStartedLoads);
  // The two requests above take the first two places, so the numbered files start at the third:
  // with a limit of 4 the last one started would be 1.zip.
  EXPECT_EQ(many.back(), (Args{"import", "/p/" + std::to_string(kStartedLoads - 3) + ".zip"}));
}

// Web links are passed over, but every local file counts: a second one refuses the drop even when
// it is only a picture.
TEST(Drops, ExactlyOneZipFileIsAccepted) {
  struct Case {
    const char* name;
    std::vector<Dropped> urls;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"one pack", {{true, "/d/pip.zip"}}, "/d/pip.zip"},
      {"mixed-case extension", {{true, "/d/pip.Zip"}}, "/d/pip.Zip"},
      {"a web link beside the file is not read", {{false, ""}, {true, "/d/pip.zip"}}, "/d/pip.zip"},
      {"two packs are refused as a whole", {{true, "/d/a.zip"}, {true, "/d/b.zip"}}, std::nullopt},
      {"a pack and a picture", {{true, "/d/a.zip"}, {true, "/d/b.png"}}, std::nullopt},
      {"a picture", {{true, "/d/b.png"}}, std::nullopt},
      {"only a web link", {{false, ""}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptDrop(c.urls), c.want) << c.name;
}

// The first two digits, read as a hexadecimal number, are divided by 512 and added to 0.15: 80 is
// 128, so 0.25 + 0.15 = 0.40. The result stays between 0.15 and 0.648046875. One bad digit voids
// both, so 8z counts as 0.
TEST(Placement, HashHeadGivesTheFraction) {
  struct Case {
    const char* hash;
    double want;
  };
  const Case cases[] = {
      {"00ab", 0.15},
      {"80", 0.40},
      {"ff", 0.648046875},
      {"FF", 0.648046875},
      {"f", 0.15 + 15 / 512.0},
      {"", 0.15},
      {"zz", 0.15},
      {"8z", 0.15},
      {"0", 0.15},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(placement(c.hash), c.want) << c.hash;
}

TEST(Placement, PetStandsOnTheBottomOfTheAvailableArea) {
  // Qt's origin is the top left: the pet's top is the area's bottom less its height.
  const Box available{100, 20, 1000, 700};
  // The fraction is taken of the area's whole width: 100 + 0.15 x 1000 = 250. The top is 20 + 700
  // - 160 = 560.
  EXPECT_EQ(petOrigin(available, "00", 160).x, 250);
  EXPECT_EQ(petOrigin(available, "00", 160).y, 560);
  EXPECT_EQ(petOrigin(available, "80", 160).x, 500);
  EXPECT_EQ(petOrigin(available, "ff", 24).x, 748);  // 648.046875 rounded
  EXPECT_EQ(petOrigin(available, "ff", 24).y, 696);
}

// A touched pet is left where it is, wherever that may be. An untouched one returns to its origin
// if it rests, but if it walks only its y is restored, since its x changes by walking.
TEST(Placement, ALookAfterPlacingPutsBackOnlyAnUntouchedPet) {
  struct Case {
    const char* name;
    Point at;
    bool walking, touched;
    std::optional<Point> want;
  };
  const Point origin{300, 600};
  const Case cases[] = {
      {"where it was put", {300, 600}, false, false, std::nullopt},
      {"resting, moved by the window manager", {0, 630}, false, false, Point{300, 600}},
      {"walking keeps its x and gets its height back", {280, 630}, true, false, Point{280, 600}},
      {"walking at its height", {280, 600}, true, false, std::nullopt},
      {"told to rest after a few steps", {294, 600}, false, true, std::nullopt},
      {"dragged away", {10, 100}, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto to = putBack(origin, c.at, c.walking, c.touched);
    // Must end the test on a mismatch: the comparison below reads c.want on the strength of to
    // alone.
    ASSERT_EQ(to.has_value(), c.want.has_value());
    if (to) {
      EXPECT_EQ(std::pair(to->x, to->y), std::pair(c.want->x, c.want->y));
    }
  }
}

// The area sharing most with the window wins: at x 1250 and 100 wide, 30 columns lie on the left
// one and 70 on the right. The window is then moved just far enough to fit, as in 1280 - 96 = 1184
// and 800 - 96 = 704.
TEST(Placement, APetKeptOffItsScreenComesBackWholeOntoTheOneShowingMostOfIt) {
  struct Case {
    const char* name;
    Box window;
    std::vector<Box> areas;
    std::optional<Point> want;
  };
  const Box left{0, 0, 1280, 800}, right{1280, 0, 1024, 900};
  const Case cases[] = {
      {"held at the edge of the screen it may stand on, lower than that screen goes",
       {1251, 764, 96, 96},
       {left},
       Point{1184, 704}},
      {"on the one showing more of it", {1250, 100, 100, 50}, {left, right}, Point{1280, 100}},
      {"showing none: the nearest", {2400, 950, 50, 50}, {left, right}, Point{2254, 850}},
      {"larger than the area: at its top left", {10, 10, 80, 80}, {{0, 0, 50, 50}}, Point{0, 0}},
      {"nowhere to go", {10, 10, 80, 80}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto to = comeBack(c.window, c.areas);
    ASSERT_EQ(to.has_value(), c.want.has_value());
    if (to) {
      EXPECT_EQ(std::pair(to->x, to->y), std::pair(c.want->x, c.want->y));
    }
  }
}

TEST(Placement, OnlyAWindowOutsideEveryScreenIsOffScreen) {
  const std::vector<Box> screens{{0, 0, 1024, 768}, {1024, 0, 800, 600}};
  EXPECT_FALSE(offScreen({10, 600, 160, 160}, screens));
  EXPECT_FALSE(offScreen({1000, 500, 100, 100}, screens));  // straddles both
  EXPECT_TRUE(offScreen({2000, 100, 100, 100}, screens));
  // The smaller screen's last row is 599, so a window starting at 600 touches its edge without
  // overlapping it.
  EXPECT_TRUE(offScreen({1024, 600, 50, 50}, screens));  // below the smaller screen
  EXPECT_TRUE(offScreen({0, 0, 10, 10}, {}));
}

// A false first flag means failure whatever the second says; the second only chooses between front
// and build.
TEST(Bookkeeping, CompletionOfALoad) {
  EXPECT_EQ(completion(false, false), Completion::failed);
  EXPECT_EQ(completion(false, true), Completion::failed);
  EXPECT_EQ(completion(true, true), Completion::front);
  EXPECT_EQ(completion(true, false), Completion::build);
  EXPECT_TRUE(hidesLibrary(0, true));
  EXPECT_FALSE(hidesLibrary(1, true));  // another load still reports in the status line
  EXPECT_FALSE(hidesLibrary(0, false));
}

// All three must hold: no load pending, no pets and no visible library. Each row that expects
// false breaks at least one.
TEST(Bookkeeping, QuitsOnlyWhenNothingIsLeft) {
  struct Case {
    int64_t pending;
    bool noPets, libraryVisible, want;
  };
  const Case cases[] = {
      {0, true, false, true}, {1, true, false, false}, {0, false, false, false},
      {0, true, true, false}, {2, false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idle(c.pending, c.noPets, c.libraryVisible), c.want)
        << c.pending << c.noPets << c.libraryVisible;
  }
  EXPECT_TRUE(showsFirstWindow(0, true));
  EXPECT_FALSE(showsFirstWindow(1, true));
  EXPECT_FALSE(showsFirstWindow(0, false));
}

TEST(Handover, ItemsSurviveTheMessage) {
  // The empty item has to come back as an item, distinct from a message that holds none.
  const std::vector<std::string> items{"wanderkin-desktop://add/a/b", "/tmp/x y.zip", ""};
  EXPECT_EQ(decodeItems(encodeItems(items)), items);
  EXPECT_EQ(decodeItems(""), std::vector<std::string>{});  // reopen
  // A message cut short is refused as a whole instead of yielding a truncated path. That nullopt
  // differs from the empty list above, which is a valid answer.
  EXPECT_EQ(decodeItems("/tmp/cut"), std::nullopt);
}

}  // namespace
}  // namespace meadow
