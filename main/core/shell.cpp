/*
 * Turns what the user opens, on a command line or by dropping, into links, local paths and
 * argument lists for the tool, and works out where pet windows stand and what follows a load.
 * readCommandLine sorts options from items and passes each item through openedItem, then asks
 * requestFor whether it can be loaded; startedLoads puts a list of items through the same
 * requestFor. Drops take a shorter way, sharing only the isPackPath test. The functions keep no
 * state between calls, so callers pass in counts and positions as they are at that moment.
 */
#include "shell.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace meadow {
namespace {

// std::tolower is undefined for negative values other than EOF, and a plain char may be negative
// for bytes above 127, hence the cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Gives -1 for anything but a hexadecimal digit; callers must test for it before combining digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then a colon.
// Only "scheme://" counts here, so that a plain file name with a colon in it stays a path.
bool hasUrlScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return text.substr(colon).starts_with("://");
}

// Only `text` is lowered, so `prefix` must be given in lower case or it can never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The local path of a file URL, percent-decoded; empty for a remote host, a query or fragment,
// a broken escape or a decoded NUL, none of which name a local file we could hand on.
std::optional<std::string> fileUrlPath(std::string_view url) {
  // Relies on the caller having matched "file:" in whatever case; a shorter text would make substr
  // throw.
  std::string_view rest = url.substr(5);  // after "file:"
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) {
      return std::nullopt;
    }
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // Tested before decoding, so a file name holding an escaped "%3F" or "%23" still gets through.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the text: in "/a%20" the percent sign is at 2 and the size is 5,
    // so 4 is still valid, while "/a%2" is refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hexValue(rest[i + 1]), low = hexValue(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    path += c;
    // Skips the two digits, and the loop steps past the percent sign. Decoded characters are not
    // looked at again, so "%2541" gives "%41" and not "A".
    i += 2;
  }
  return path;
}

}  // namespace

bool isPackPath(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // No dot, or only a leading one, means no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return extension.size() == 3 && startsWithNoCase(extension, "zip");
}

std::optional<std::string> openedItem(std::string_view argument, std::string_view cwd) {
  if (argument.empty()) return std::nullopt;
  // The order of the tests matters. A link must be caught first, or it would be dropped as a URL
  // when "//" follows its colon and joined to `cwd` as a file name otherwise. File URLs likewise
  // come before the general URL test, which would drop them.
  if (argument.starts_with(kLinkPrefix)) return std::string(argument);
  if (startsWithNoCase(argument, "file:")) return fileUrlPath(argument);
  if (hasUrlScheme(argument)) return std::nullopt;
  if (argument.starts_with('/')) return std::string(argument);
  // The join is purely textual: "." and ".." stay in the path, and nothing checks that the file
  // exists.
  std::string path(cwd);
  if (!path.ends_with('/')) path += '/';
  path += argument;
  return path;
}

namespace {

// Qt's own command-line options: those the application object reads a value after, and those
// that stand alone. Either may be written with one dash or two, and a value also after "=".
constexpr std::string_view kQtValueOptions[] = {
    "platform",     "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon",  "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",      "geometry",           "title",         "name",   "visual",
    "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb",
                                         "dograb",  "sync",        "testability"};

template <std::size_t N>
bool among(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv, std::string_view cwd) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A lone "-" is too short to be an option and is treated as a file name.
    if (argument.size() > 1 && argument[0] == '-') {
      if (argument == "-h" || argument == "--help" || argument == "--help-all" ||
          argument == "-?") {
        line.help = true;
        continue;
      }
      if (argument == "-v" || argument == "--version") {
        line.version = true;
        continue;
      }
      std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
      const auto equals = name.find('=');
      const bool joined = equals != std::string_view::npos;
      name = name.substr(0, equals);
      if (among(name, kQtValueOptions)) {
        // With "--platform=xcb" the value is what follows the first "=", and with "-platform xcb"
        // it is the next argument. An option that ends the command line gets an empty value.
        const std::string_view value =
            joined ? argument.substr(argument.find('=') + 1) : (i + 1 < argc ? argv[i + 1] : "");
        if (name == "platform") line.platform = value;
        if (!joined) ++i;  // its value is the next argument
        continue;
      }
      // A flag written with "=" is not accepted here and falls through to the message below.
      if (among(name, kQtFlags) && !joined) continue;
      line.ignored.push_back("ignoring " + std::string(argument) + ": not an option of meadow");
      continue;
    }
    auto item = openedItem(argument, cwd);
    if (!item) {
      line.ignored.push_back(
          argument.empty() ? std::string("ignoring an empty argument")
                           : "ignoring " + std::string(argument) +
                                 ": only wanderkin-desktop: links and local files are opened");
      continue;
    }
    // A refused item gets a message but still joins `items`, so the two lists can both speak of
    // one argument.
    if (!requestFor(*item)) line.ignored.push_back(ignoredItem(*item));
    line.items.push_back(std::move(*item));
  }
  return line;
}

std::string ignoredItem(std::string_view item) {
  return "ignoring " + std::string(item) + ": not a character pack (.zip) or a " +
         std::string(kLinkPrefix) + " link";
}

std::optional<std::vector<std::string>> requestFor(std::string_view item) {
  if (item.starts_with(kLinkPrefix)) return std::vector<std::string>{"link", std::string(item)};
  if (item.starts_with('/') && isPackPath(item)) {
    return std::vector<std::string>{"import", std::string(item)};
  }
  return std::nullopt;
}

std::vector<std::vector<std::string>> startedLoads(const std::vector<std::string>& items) {
  std::vector<std::vector<std::string>> requests;
  for (const std::string& item : items) {
    // Counts accepted requests, not items looked at, so refused items use up none of the limit.
    if (requests.size() == kStartedLoads) break;
    if (auto request = requestFor(item)) requests.push_back(std::move(*request));
  }
  return requests;
}

std::optional<std::string> acceptDrop(const std::vector<Dropped>& urls) {
  const Dropped* only = nullptr;
  for (const Dropped& url : urls) {
    if (!url.file) continue;
    // A second file refuses the whole drop, even when just one of the two is a pack.
    if (only != nullptr) return std::nullopt;
    only = &url;
  }
  if (only == nullptr || !isPackPath(only->path)) return std::nullopt;
  return only->path;
}

double placement(std::string_view hash) {
  const std::string_view head = hash.substr(0, std::min<size_t>(2, hash.size()));
  if (head.empty()) return 0.15;
  int n = 0;
  for (char c : head) {
    const int digit = hexValue(c);
    if (digit < 0) return 0.15;  // the two characters must read as one hexadecimal number
    n = n * 16 + digit;
  }
  // The factor is 1/512, so "80" gives 0.15 + 128/512 = 0.4 and "ff" about 0.648; the left edge
  // thus stays within the first two thirds of the width.
  return 0.15 + n * 0.001953125;
}

Point petOrigin(const Box& available, std::string_view hash, int height) {
  const double x = available.x + available.width * placement(hash);
  return {static_cast<int>(std::lround(x)), available.y + available.height - height};
}

std::optional<Point> putBack(Point origin, Point at, bool walking, bool touched) {
  if (touched) return std::nullopt;
  // A walking pet keeps its current x, so only a wrong height can move it.
  const Point to{walking ? at.x : origin.x, origin.y};
  if (to.x == at.x && to.y == at.y) return std::nullopt;
  return to;
}

int64_t overlap(const Box& a, const Box& b) {
  const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Widened before multiplying, so that the area of large boxes does not overflow int. Boxes that
  // merely share an edge give 0.
  return w > 0 && h > 0 ? int64_t{w} * h : 0;
}

bool offScreen(const Box& window, const std::vector<Box>& screens) {
  // The comparisons are strict, so a window that only touches a screen's edge counts as off it.
  // With no screens at all the answer is true.
  return std::none_of(screens.begin(), screens.end(), [&](const Box& s) {
    return window.x < s.x + s.width && s.x < window.x + window.width && window.y < s.y + s.height &&
           s.y < window.y + window.height;
  });
}

std::optional<Point> comeBack(const Box& window, const std::vector<Box>& areas) {
  // How much of the window an area shows, and, showing none, how far it is from the window's
  // middle (as a negative, so that more is better in both).
  const auto score = [&](const Box& a) {
    const int64_t w = std::min(window.x + window.width, a.x + a.width) - std::max(window.x, a.x);
    const int64_t h = std::min(window.y + window.height, a.y + a.height) - std::max(window.y, a.y);
    if (w > 0 && h > 0) return w * h;
    // Coordinates are doubled to keep the middle whole for odd sizes: x 0 and width 101 give 101
    // instead of 50.5. Both distances are doubled alike, so their ranking is unaffected.
    const int64_t mx = int64_t{window.x} * 2 + window.width,
                  my = int64_t{window.y} * 2 + window.height;
    const int64_t dx =
        std::max({int64_t{a.x} * 2 - mx, mx - (int64_t{a.x} + a.width) * 2, int64_t{0}});
    const int64_t dy =
        std::max({int64_t{a.y} * 2 - my, my - (int64_t{a.y} + a.height) * 2, int64_t{0}});
    // The extra 1 keeps every miss below zero, while an overlap scores at least 1.
    return -(dx * dx + dy * dy) - 1;
  };
  // On equal scores the earlier area wins.
  const auto best = std::max_element(
      areas.begin(), areas.end(), [&](const Box& a, const Box& b) { return score(a) < score(b); });
  // Must come before `best` is read. In the clamps, a window 100 wide at x 950 moves to 900 in an
  // area from 0 to 1000; the inner max keeps the upper bound from falling below the lower one,
  // which std::clamp requires.
  if (best == areas.end()) return std::nullopt;
  // A window larger than the area keeps to its top left.
  return Point{
      std::clamp(window.x, best->x, std::max(best->x, best->x + best->width - window.width)),
      std::clamp(window.y, best->y, std::max(best->y, best->y + best->height - window.height))};
}

Completion completion(bool haveRole, bool onScreen) {
  if (!haveRole) return Completion::failed;
  return onScreen ? Completion::front : Completion::build;
}

bool hidesLibrary(int64_t pending, bool libraryExists) { return pending == 0 && libraryExists; }

bool clearsStatus(int64_t pending) { return pending == 0; }

std::string loadSubject(const std::vector<std::string>& arguments, std::string_view name) {
  if (arguments.size() < 2) return {};
  const std::string& operand = arguments[1];
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole operand is kept.
  if (arguments[0] == "import") return operand.substr(operand.rfind('/') + 1);
  if (arguments[0] == "saved" && !name.empty()) return std::string(name);
  return operand;
}

bool idle(int64_t pending, bool noPets, bool libraryVisible) {
  return pending == 0 && noPets && !libraryVisible;
}

// Unlike `idle`, this does not ask whether the library is visible.
bool showsFirstWindow(int64_t pending, bool noPets) { return pending == 0 && noPets; }

}  // namespace meadow
