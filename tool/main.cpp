// kennel: validates character packs, keeps the character library and prints pets as JSON.
#include <unistd.h>

#include <string>
#include <vector>

#include "driver.h"
#include "io.h"
#include "output.h"

namespace {

// Writes all of `pieces` to `fd` in order; `name` names it in the error.
kennel::Status emit(int fd, std::vector<iovec> pieces, std::string_view name) {
  if (const int error = wanderkin::writeAll(fd, pieces); error != 0) {
    return kennel::fail(kennel::osError("write", name, error));
  }
  return {};
}

// The whole value is formed before anything is written, then goes out in one gathered write. On
// a terminal a person reads the result, so it is told in words; a pipe or a file gets the JSON.
kennel::Status print(const kennel::Outcome& outcome, bool terminal) {
  if (const auto* text = std::get_if<kennel::Text>(&outcome)) {
    if (text->text.empty()) return {};
    return emit(STDOUT_FILENO, {wanderkin::piece(text->text)}, "/dev/stdout");
  }
  if (const auto* entries = std::get_if<std::vector<kennel::Entry>>(&outcome)) {
    std::string text = terminal ? kennel::describe(*entries) : kennel::encode(*entries) + "\n";
    if (text.empty()) return {};
    return emit(STDOUT_FILENO, {wanderkin::piece(text)}, "/dev/stdout");
  }
  const auto& pet = std::get<kennel::Pet>(outcome);
  // Encoded on a terminal too, so that a run succeeds or fails alike wherever its output goes.
  auto pieces = kennel::encodePieces(pet);
  if (!pieces) return kennel::fail(pieces.error());
  if (terminal) {
    const std::string line = kennel::describe(pet);
    return emit(STDOUT_FILENO, {wanderkin::piece(line)}, "/dev/stdout");
  }
  pieces->text.push_back('\n');
  const std::string_view text = pieces->text;
  std::vector<iovec> out;
  out.reserve(2 * pieces->inserts.size() + 1);
  size_t at = 0;
  for (const auto& [offset, insert] : pieces->inserts) {
    out.push_back(wanderkin::piece(text.substr(at, offset - at)));
    out.push_back(wanderkin::piece(insert));
    at = offset;
  }
  out.push_back(wanderkin::piece(text.substr(at)));
  return emit(STDOUT_FILENO, std::move(out), "/dev/stdout");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string notice;
  auto status = [&]() -> kennel::Status {
    auto outcome = kennel::run(arguments, notice);
    // Only a person is told where the library is: the application takes anything on standard
    // error for a failure's message.
    if (!notice.empty() && isatty(STDERR_FILENO) == 1) {
      notice.push_back('\n');
      (void)emit(STDERR_FILENO, {wanderkin::piece(notice)}, "/dev/stderr");
    }
    if (!outcome) return kennel::fail(outcome.error());
    return print(*outcome, isatty(STDOUT_FILENO) == 1);
  }();
  if (status) return 0;
  std::string message = status.error().message() + "\n";
  (void)emit(STDERR_FILENO, {wanderkin::piece(message)}, "/dev/stderr");
  return 1;
}
