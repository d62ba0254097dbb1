#include "platform/handover.h"

// The hand-over's message, the same on every platform; the socket it travels on is in the
// platform's own file.
namespace meadow {

std::string encodeItems(const std::vector<std::string>& items) {
  std::string message;
  for (const std::string& item : items) {
    message += item;
    message += '\0';
  }
  return message;
}

std::optional<std::vector<std::string>> decodeItems(std::string_view message) {
  std::vector<std::string> items;
  while (!message.empty()) {
    const auto end = message.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    items.emplace_back(message.substr(0, end));
    message.remove_prefix(end + 1);
  }
  return items;
}

}  // namespace meadow
