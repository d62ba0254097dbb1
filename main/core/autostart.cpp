/*
 * Turns start at login on and off through one desktop entry file, and reads that file back to tell
 * whether it is on. For switching on, the executable's path is checked and quoted into an Exec
 * value, set into the fixed text of the entry, and written over the file at the given path;
 * switching off removes that file. Reading back parses the file itself and keeps no state between
 * calls, so edits made by other programs count. Failures travel up as error results, except in the
 * reading, where they count as off.
 */
#include "autostart.h"

#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "files.h"
#include "state.h"

namespace meadow {

using wanderkin::Error;
using wanderkin::fail;

namespace {

std::string_view trim(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// A boolean value as GLib reads it; nothing for anything else, which leaves the key's default.
std::optional<bool> boolean(std::string_view value) {
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

wanderkin::Result<std::string> autostartPath(std::string_view xdgConfigHome,
                                             std::string_view home) {
  // A relative value is treated like an unset one: "config" with a home of /home/u gives
  // /home/u/.config/autostart/wanderkin.desktop.
  if (xdgConfigHome.starts_with('/'))
    return wanderkin::joinPath(xdgConfigHome, "autostart/wanderkin.desktop");
  if (home.starts_with('/'))
    return wanderkin::joinPath(home, ".config/autostart/wanderkin.desktop");
  return fail(
      Error("no autostart directory: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
}

wanderkin::Result<std::string> autostartPath() {
  return autostartPath(environment("XDG_CONFIG_HOME"), environment("HOME"));
}

wanderkin::Result<std::string> execValue(std::string_view executable) {
  const std::string shown(executable);
  if (executable.empty()) {
    return fail(Error("cannot start at login: the program's path is empty"));
  }
  if (!executable.starts_with('/')) {
    return fail(Error("cannot start " + shown + " at login: not an absolute path"));
  }
  if (!simdjson::validate_utf8(executable.data(), executable.size())) {
    return fail(Error("cannot start " + shown + " at login: its path is not UTF-8"));
  }
  for (const char c : executable) {
    // Without the cast, where char is signed, the bytes of non-ASCII UTF-8 would be negative and
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(Error("cannot start " + shown + " at login: its path holds a control character"));
    }
  }
  // The quoting level: reserved characters put the argument in double quotes, inside which
  // these four take a backslash.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // The tab and newline in the set cannot occur here, as control characters were refused above.
  const bool quote = executable.find_first_of(kReserved) != std::string_view::npos;
  if (quote) quoted += '"';
  for (const char c : executable) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  // Then the field codes (a literal % is %%) and the string escapes, which readers undo first.
  std::string value;
  // This must run after the quoting, so that the backslashes added there are doubled too: /opt/a
  // $b is first quoted as "/opt/a \$b" and then becomes "/opt/a \\$b". A backslash in the path
  // ends up as four.
  for (const char c : quoted) {
    if (c == '%' || c == '\\') value += c;
    value += c;
  }
  return value;
}

wanderkin::Result<std::string> autostartEntry(std::string_view executable) {
  const auto exec = execValue(executable);
  if (!exec) return exec;
  // NoDisplay=false keeps the entry in the desktop's list of startup programs, where the user can
  // see and switch it off.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Wanderkin\n"
         "Comment=Brings your pets back when you log in\n"
         "Exec=" +
         *exec +
         "\n"
         "Icon=wanderkin\n"
         "X-GNOME-Autostart-enabled=true\n"
         "NoDisplay=false\n";
}

wanderkin::Status setAutostart(const std::string& path, bool on, std::string_view executable) {
  if (on) {
    // Built before the file is touched, so a path that cannot be quoted leaves an existing entry
    // in place.
    const auto entry = autostartEntry(executable);
    if (!entry) return fail(entry.error());
    return replaceFile(path, *entry);
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(wanderkin::osError("unlink", path, errno));
  }
  return {};
}

bool autostartEnabled(const std::string& path) {
  const auto content = readSmallFile(path, kMaxAutostartBytes, /*ownOnly=*/false);
  if (!content) return false;
  bool entryGroup = false, inEntry = false;
  // The last line of a key counts; a value that is not a boolean leaves the key's default.
  std::string_view hidden = "false", enabled = "true";
  // The lines, and the values kept from them, are views into content, which must outlive the
  // return expression.
  std::string_view rest = *content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    // A last line without a newline takes all that is left, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header ends the entry's group, so a Hidden key under a desktop action is
      // not counted.
      inEntry = line == "[Desktop Entry]";
      entryGroup = entryGroup || inEntry;
      continue;
    }
    const auto equals = line.find('=');
    if (!inEntry || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (key == "Hidden") hidden = trim(line.substr(equals + 1));
    if (key == "X-GNOME-Autostart-enabled") enabled = trim(line.substr(equals + 1));
  }
  // Hidden=1 gives off, while X-GNOME-Autostart-enabled=no is no boolean and stays on.
  return entryGroup && !boolean(hidden).value_or(false) && boolean(enabled).value_or(true);
}

}  // namespace meadow
