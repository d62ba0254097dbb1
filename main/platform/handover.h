#pragma once

// The part of the single instance that needs no window system: where the running instance
// listens, and handing it a launch's items. The launcher and the application share it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace meadow {

// The per-user directory of the instance's socket and lock: $XDG_RUNTIME_DIR when it is private,
// else one under /tmp made (or found) private; or why there is none.
wanderkin::Result<std::string> instanceDirectory();

// The instance's socket in `directory`.
std::string instanceSocket(const std::string& directory);

// The peer's user on a connected local socket, or -1 when the system cannot tell.
long peerUser(int fd);

// Hands `items` to the instance listening in `directory`, if it runs as this user; true when it
// took them.
bool handOverTo(const std::string& directory, const std::vector<std::string>& items);

// The message one launch hands to the running instance: its opened items, each followed by a NUL
// byte. No items means the user launched the application again without anything to open.
std::string encodeItems(const std::vector<std::string>& items);
// The items of such a message; empty when the message is malformed (a trailing partial item).
std::optional<std::vector<std::string>> decodeItems(std::string_view message);

}  // namespace meadow
