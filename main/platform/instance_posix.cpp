#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "handover.h"
#include "instance.h"
#include "settings.h"

namespace meadow {
namespace {

constexpr qint64 kMaxMessage = 1 << 20;  // far more than any launch's arguments

}  // namespace

Instance::Instance() {
  auto directory = instanceDirectory();
  if (!directory) {
    problem_ = directory.error();
    return;
  }
  directory_ = std::move(*directory);
  const std::string lock = directory_ + "/" + wanderkin::settings::kAppId + ".lock";
  lock_.reset(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock_) flock(lock_.get(), LOCK_EX);
}

Instance::~Instance() = default;

bool Instance::handOver(const std::vector<std::string>& items) {
  return !directory_.empty() && handOverTo(directory_, items);
}

wanderkin::Status Instance::listen(std::function<void(std::vector<std::string>)> onItems) {
  // The start-up lock goes on every way out: once listening, the socket is what tells a later
  // launch that one runs.
  const wanderkin::Descriptor held = std::move(lock_);
  if (directory_.empty()) return wanderkin::fail(*problem_);
  const QString path = QString::fromStdString(instanceSocket(directory_));
  // Under the lock and with no one answering, a socket file left here belongs to a crashed run.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    auto problem = server_->errorString().toStdString();
    server_.reset();
    return wanderkin::fail(wanderkin::Error(path.toStdString() + ": " + problem));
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
