#pragma once

// Starting meadow at login on XDG desktops: an entry in the user's autostart directory, which the
// desktop reads as the session starts. The entry is the whole of the setting, so a user who deletes
// or disables it by hand sees the change in meadow's menu.

#include <cstddef>
#include <string>
#include <string_view>

#include "status.h"

namespace meadow {

// An entry past this is not ours and is not judged: it reads as off.
inline constexpr std::size_t kMaxAutostartBytes = 64 * 1024;

// $XDG_CONFIG_HOME/autostart/wanderkin.desktop when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/autostart/wanderkin.desktop. The arguments are the variables' values (empty when
// unset). A message when neither is absolute.
wanderkin::Result<std::string> autostartPath(std::string_view xdgConfigHome, std::string_view home);
// The same from the environment.
wanderkin::Result<std::string> autostartPath();

// The Exec value that runs `executable` with no arguments, quoted as desktop entries quote: in
// double quotes when it holds a character the format reserves, with ", `, $ and \ escaped inside,
// then % doubled and every backslash doubled again for the value's own escapes. A message when
// `executable` is not an absolute path, is not UTF-8 or holds a control character, which no entry
// can carry in one argument.
wanderkin::Result<std::string> execValue(std::string_view executable);

// The whole entry that starts `executable` at login.
wanderkin::Result<std::string> autostartEntry(std::string_view executable);

// With `on`, writes the entry for `executable` (the meadow launcher's absolute path) at `path`,
// replacing what is there in one step (replaceFile: the directories created 0700, no temporary left
// on any failure). Without, removes the file; a missing one is fine, and a symbolic link there
// goes, not what it names. On failure a message, and the file is as it was.
wanderkin::Status setAutostart(const std::string& path, bool on, std::string_view executable);

// Whether the desktop will start what the entry at `path` names: it is a regular file of at most
// kMaxAutostartBytes with a [Desktop Entry] group, and in that group neither Hidden is true nor
// X-GNOME-Autostart-enabled false (booleans read as GLib reads them: true or 1, false or 0). A
// symbolic link is followed, as the desktops follow it: a user who links an entry there starts
// meadow at login as surely as with ours. Never blocks; anything unreadable reads as off.
bool autostartEnabled(const std::string& path);

}  // namespace meadow
