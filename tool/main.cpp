// kennel: validates character packs, keeps the character library and prints pets as JSON.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "driver.h"
#include "output.h"

namespace {

// Writes all of `text` to `fd`, retrying short writes.
kennel::Status writeAll(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kennel::fail(kennel::osError("write", name, errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

kennel::Result<std::string> encodeOutcome(const kennel::Outcome& outcome) {
  if (const auto* entries = std::get_if<std::vector<kennel::Entry>>(&outcome)) {
    return kennel::encode(*entries);
  }
  return kennel::encode(std::get<kennel::Pet>(outcome));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  auto status = [&]() -> kennel::Status {
    auto outcome = kennel::run(arguments);
    if (!outcome) return kennel::fail(outcome.error());
    auto text = encodeOutcome(*outcome);
    if (!text) return kennel::fail(text.error());
    text->push_back('\n');
    return writeAll(STDOUT_FILENO, *text, "/dev/stdout");
  }();
  if (status) return 0;
  std::string message = status.error().message() + "\n";
  (void)writeAll(STDERR_FILENO, message, "/dev/stderr");
  return 1;
}
