#pragma once

// One running meadow per user. A later launch hands the items it was asked to open to the running
// instance and ends; an empty hand-over is the user launching the application again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io.h"
#include "status.h"

class QLocalServer;

namespace meadow {

class Instance {
 public:
  // Takes the per-user start-up lock, so that two launches at once cannot both decide to be the
  // running instance. It is released by `listen` or when the Instance goes away.
  Instance();
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Hands `items` to the running instance of this user, if there is one whose peer checks pass;
  // true when it took them, and this process should then end.
  bool handOver(const std::vector<std::string>& items);

  // Makes this process the running instance: the items of later launches reach `onItems` on the
  // calling (main) thread, from its event loop. Needs the application object. A stale socket left
  // by a crashed instance is replaced. On failure the application simply runs without it.
  wanderkin::Status listen(std::function<void(std::vector<std::string>)> onItems);

  // Stops listening and removes the socket; before the application object goes.
  void close();

 private:
  std::string directory_;                    // empty when no safe per-user directory could be had
  std::optional<wanderkin::Error> problem_;  // why, then
  wanderkin::Descriptor lock_;               // the start-up lock, until listen()
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace meadow
