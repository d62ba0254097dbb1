#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "instance.h"
#include "shell.h"

namespace meadow {
namespace {

constexpr qint64 kMaxMessage = 1 << 20;  // far more than any launch's arguments

// A directory only this user can enter: owned by us, not a symbolic link, no access for others.
bool privateDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

// The peer's user on a connected local socket, or -1 when the system cannot tell.
long peerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
  return static_cast<long>(credentials.uid);
}

std::string socketPath(const std::string& directory) {
  return directory + "/" WANDERKIN_APP_ID ".instance";
}

}  // namespace

Instance::Instance() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && privateDirectory(runtime)) {
    directory_ = runtime;
  } else {
    const std::string fallback = "/tmp/wanderkin-" + std::to_string(getuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
      problem_ = fallback + ": " + std::strerror(errno);
    } else if (!privateDirectory(fallback)) {
      problem_ = fallback + ": not a private directory of this user";
    } else {
      directory_ = fallback;
    }
  }
  if (directory_.empty()) return;
  if (socketPath(directory_).size() >= sizeof(sockaddr_un{}.sun_path)) {
    problem_ = directory_ + ": path too long for a local socket";
    directory_.clear();
    return;
  }
  const std::string lock = directory_ + "/" WANDERKIN_APP_ID ".lock";
  lock_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ >= 0) flock(lock_, LOCK_EX);
}

Instance::~Instance() {
  if (lock_ >= 0) ::close(lock_);
}

bool Instance::handOver(const std::vector<std::string>& items) {
  if (directory_.empty()) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath(directory_);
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
  ::close(fd);
  return taken;
}

std::expected<void, std::string> Instance::listen(
    std::function<void(std::vector<std::string>)> onItems) {
  struct Unlock {
    int& fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  } unlock{lock_};
  if (directory_.empty()) return std::unexpected(problem_);
  const QString path = QString::fromStdString(socketPath(directory_));
  // Under the lock and with no one answering, a socket file left here belongs to a crashed run.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    auto problem = server_->errorString().toStdString();
    server_.reset();
    return std::unexpected(path.toStdString() + ": " + problem);
  }
  QLocalServer* server = server_.get();
  QObject::connect(server, &QLocalServer::newConnection, server, [server, onItems] {
    while (QLocalSocket* peer = server->nextPendingConnection()) {
      if (peerUser(static_cast<int>(peer->socketDescriptor())) != static_cast<long>(getuid())) {
        peer->abort();
        peer->deleteLater();
        continue;
      }
      auto message = std::make_shared<QByteArray>();
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, message] {
        message->append(peer->readAll());
        if (message->size() > kMaxMessage) peer->abort();
      });
      QObject::connect(peer, &QLocalSocket::disconnected, peer, [peer, message, onItems] {
        message->append(peer->readAll());
        peer->deleteLater();
        if (message->size() > kMaxMessage) return;
        if (auto items = decodeItems(std::string_view(message->constData(), message->size()))) {
          onItems(std::move(*items));
        }
      });
      // The client shuts its sending side down once it has written everything.
      QObject::connect(peer, &QLocalSocket::readChannelFinished, peer,
                       [peer] { peer->disconnectFromServer(); });
    }
  });
  return {};
}

void Instance::close() { server_.reset(); }

}  // namespace meadow
