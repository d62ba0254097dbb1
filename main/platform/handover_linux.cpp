// The hand-over on Linux: a local socket whose peer is checked by its credentials (SO_PEERCRED).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "handover.h"
#include "io.h"
#include "settings.h"
#include "status.h"

namespace meadow {
namespace {

// A directory only this user can enter: owned by us, not a symbolic link, no access for others.
bool privateDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

wanderkin::Result<std::string> instanceDirectory() {
  std::string directory;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && privateDirectory(runtime)) {
    directory = runtime;
  } else {
    const std::string fallback = "/tmp/wanderkin-" + std::to_string(getuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
      return wanderkin::fail(wanderkin::osError("mkdir", fallback, errno));
    }
    if (!privateDirectory(fallback)) {
      return wanderkin::fail(wanderkin::Error(fallback + ": not a private directory of this user"));
    }
    directory = fallback;
  }
  if (instanceSocket(directory).size() >= sizeof(sockaddr_un{}.sun_path)) {
    return wanderkin::fail(wanderkin::Error(directory + ": path too long for a local socket"));
  }
  return directory;
}

std::string instanceSocket(const std::string& directory) {
  return directory + "/" + wanderkin::settings::kAppId + ".instance";
}

long peerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  return static_cast<long>(credentials.uid);
}

bool handOverTo(const std::string& directory, const std::vector<std::string>& items) {
  const wanderkin::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket.get();
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = instanceSocket(directory);
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool taken = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      peerUser(fd) == static_cast<long>(getuid())) {
    const std::string message = encodeItems(items);
    size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (sent == message.size() && shutdown(fd, SHUT_WR) == 0) {
      taken = true;
      // Wait a little for the running instance to close its end, so that the items have been read
      // before this launch ends; it takes them even if it is too busy to answer in time.
      pollfd wait{fd, POLLIN, 0};
      char byte;
      while (poll(&wait, 1, 5000) == 1 && read(fd, &byte, 1) > 0) {
      }
    }
  }
  return taken;
}

}  // namespace meadow
