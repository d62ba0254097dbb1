// kennel: validates character packs, keeps the character library and prints pets as JSON.
#include <limits.h>
#include <openssl/crypto.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "driver.h"
#include "output.h"

namespace {

// Writes all of `pieces` to `fd` in order, with as few system calls as the kernel allows,
// retrying short writes.
kennel::Status writeAll(int fd, std::vector<iovec> pieces, std::string_view name) {
  size_t next = 0;
  while (next < pieces.size()) {
    const int count = static_cast<int>(std::min<size_t>(pieces.size() - next, IOV_MAX));
    ssize_t n = writev(fd, pieces.data() + next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kennel::fail(kennel::osError("write", name, errno));
    while (n > 0 && next < pieces.size()) {
      iovec& piece = pieces[next];
      const size_t taken = std::min(static_cast<size_t>(n), piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      n -= static_cast<ssize_t>(taken);
      if (piece.iov_len == 0) ++next;
    }
    while (next < pieces.size() && pieces[next].iov_len == 0) ++next;
  }
  return {};
}

iovec piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

// The whole value is formed before anything is written, then goes out in one gathered write.
kennel::Status print(const kennel::Outcome& outcome) {
  if (const auto* entries = std::get_if<std::vector<kennel::Entry>>(&outcome)) {
    std::string text = kennel::encode(*entries);
    text.push_back('\n');
    return writeAll(STDOUT_FILENO, {piece(text)}, "/dev/stdout");
  }
  auto pieces = kennel::encodePieces(std::get<kennel::Pet>(outcome));
  if (!pieces) return kennel::fail(pieces.error());
  pieces->text.push_back('\n');
  const std::string_view text = pieces->text;
  std::vector<iovec> out;
  out.reserve(2 * pieces->inserts.size() + 1);
  size_t at = 0;
  for (const auto& [offset, insert] : pieces->inserts) {
    out.push_back(piece(text.substr(at, offset - at)));
    out.push_back(piece(insert));
    at = offset;
  }
  out.push_back(piece(text.substr(at)));
  return writeAll(STDOUT_FILENO, std::move(out), "/dev/stdout");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Hashing needs nothing of the system's OpenSSL configuration, and reading it costs every run a
  // few milliseconds. A link may download, and there the configuration can set the TLS policy.
  if (arguments.empty() || arguments[0] != "link") {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  }
  auto status = [&]() -> kennel::Status {
    auto outcome = kennel::run(arguments);
    if (!outcome) return kennel::fail(outcome.error());
    return print(*outcome);
  }();
  if (status) return 0;
  std::string message = status.error().message() + "\n";
  (void)writeAll(STDERR_FILENO, {piece(message)}, "/dev/stderr");
  return 1;
}
