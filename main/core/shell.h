#pragma once

// The shell's decisions, kept apart from the window system so that they can be checked as plain
// values: which opened items become loads, where a new pet stands, what a finished load does, and
// when the application may quit by itself. The Helper holds the state; these functions only judge.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meadow {

// The prefix that marks an opened item as a link. Compared exactly and case-sensitively: the
// desktop hands the link over as typed, and the tool gets it unchanged.
inline constexpr std::string_view kLinkPrefix = "wanderkin-desktop:";

// Whether `path`'s extension, in lower case, is "zip". The extension is what follows the last dot
// of the last path component, a leading dot not counting ("dir/.zip" has none).
bool isPackPath(std::string_view path);

// Turns one command-line argument of a launch into the item to open: a link stays its raw text; a
// file:// URL (as the desktop's %U gives them) becomes its percent-decoded local path; any other
// URL is dropped; a plain path is made absolute against `cwd`. Done by the launching process, as
// only it knows its working directory. Empty when the argument names nothing we could open.
std::optional<std::string> openedItem(std::string_view argument, std::string_view cwd);

// What a launch's command line (argv[0] is the program) asks for.
struct CommandLine {
  // The other arguments through openedItem, in order; options and their values are not items.
  std::vector<std::string> items;
  // One message per argument that opens nothing, naming it and saying why: an option neither
  // ours nor Qt's, an argument openedItem drops, an item that requestFor refuses.
  std::vector<std::string> ignored;
  bool help = false;     // -h, --help, --help-all or -?: print the usage and end
  bool version = false;  // -v, --version: print the version and end
  std::string platform;  // the value of Qt's -platform, which outranks QT_QPA_PLATFORM
};
// Qt's own options (-platform xcb, --style=fusion, -reverse, ...) are known and passed over
// with their values, as the application object reads them.
CommandLine readCommandLine(int argc, const char* const* argv, std::string_view cwd);

// Why opening `item` does nothing, for an item that requestFor refuses.
std::string ignoredItem(std::string_view item);

// The tool's argument list for an opened item (a link's text or an absolute file path): "link"
// and the whole text, "import" and the path of a .zip file, nothing for anything else.
std::optional<std::vector<std::string>> requestFor(std::string_view item);

// The tool runs a launch starts before its application is built, so that the tool works while the
// application starts: the requests of the first kStartedLoads items that requestFor accepts, in
// order. The variable carries them across the launcher's exec (handDown in bridge.h). A launch
// opens one or a few items; those past the first few start as the application loads them.
inline constexpr std::size_t kStartedLoads = 8;
inline constexpr const char* kStartedRunsVariable = "WANDERKIN_STARTED_RUNS";
std::vector<std::vector<std::string>> startedLoads(const std::vector<std::string>& items);

// One dropped URL, as the drag carried it.
struct Dropped {
  bool file = false;  // a file URL; other URLs are not read from the drag at all
  std::string path;   // its local path when `file`
};

// The path to import from a drop, or empty when the drop is refused: exactly one file URL must
// be dropped, and its extension must be zip. Other URLs in the drag are not counted.
std::optional<std::string> acceptDrop(const std::vector<Dropped>& urls);

// The left edge of a new pet as a fraction of the visible width: 0.15 plus the first two
// characters of the hash read as a hexadecimal number, over 512. A shorter hash gives what it has;
// an empty hash, or a head that is not all hexadecimal digits, gives 0.15.
double placement(std::string_view hash);

// A rectangle in the window system's coordinates: origin at the top left, y downwards.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};
struct Point {
  int x = 0, y = 0;
};

// The area that `a` and `b` have in common, 0 when they do not meet.
int64_t overlap(const Box& a, const Box& b);

// Where a new pet window of `height` goes: on the bottom edge of `available`, its left edge at the
// hash's fraction of the width.
Point petOrigin(const Box& available, std::string_view hash, int height);

// A window manager may still move a new window as it takes it on, so looks at a pet a moment after
// it was put at `origin` put it back: a resting pet to `origin`, a walking one to the height it was
// given, walking on from where it is. The window is at `at` now. None when it is where it belongs,
// or when the user has taken the pet over since (`touched`: dragged it, or chose Walk or Rest from
// its menu): it then stays where the user has it.
std::optional<Point> putBack(Point origin, Point at, bool walking, bool touched);

// Whether a window at `window` has left every screen, so that it has to be brought back.
bool offScreen(const Box& window, const std::vector<Box>& screens);

// Where a pet at `window` goes when the window manager keeps windows off the screen it is on: whole
// into the one of `areas` (the visible areas of the screens it lets windows stand on) that shows
// most of the window, or, where none shows any, the nearest. None when there is no area at all.
std::optional<Point> comeBack(const Box& window, const std::vector<Box>& areas);

// What the completion of a load does before any window is touched.
enum class Completion {
  failed,  // no role: kLoadFailed in the status line, nothing else
  front,   // the character is on screen already: its window comes to the front
  build,   // a new pet window is built around a view of the role
};
Completion completion(bool haveRole, bool onScreen);

// After a load that brought a pet to the screen: the library window is hidden once no other load
// is in flight.
bool hidesLibrary(int64_t pending, bool libraryExists);

// After such a load: the status line is cleared once no other load is in flight, so that it never
// tells of a load that is over.
bool clearsStatus(int64_t pending);

// What a load tried, as the user knows it, to name in its failure: a pack file by its name, a
// link as it was opened, a saved character by `name` (its name in the library), else its hash.
std::string loadSubject(const std::vector<std::string>& arguments, std::string_view name);

// `exitIfIdle`'s test: nothing in flight, no pet, and the library window absent or hidden.
bool idle(int64_t pending, bool noPets, bool libraryVisible);

// Whether the end of launching shows the library window: only when no load was started and no pet
// is on screen.
bool showsFirstWindow(int64_t pending, bool noPets);

}  // namespace meadow
