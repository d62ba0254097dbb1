#pragma once

// The load runner: where the application's tool runs happen off the main thread, and how what
// they bring gets back to it. The Helper decides what to run and what a result means; this runs
// it.
//
// What runs where. Every run has a thread of its own, detached (not a pool: a tool that never ends
// holds up only its own run), and the main thread never waits for one:
// - a load's thread runs its role function (by default the bridge's run of kennel, readPack), whose
//   images are decoded as the record comes (EarlyImages, on threads of its own), and then prepares
//   the role's images (prepare in PetImages.h, which may use threads of its own too). What a
//   load's record and pictures take until they are made ready comes out of one budget for all
//   loads (64 MiB, Budget in parallel.h), so that fifty loads at once hold about as much as two:
//   the others wait their turn, their tools blocked on their pipes;
// - any other run's thread (a listing, a removal) runs its work alone.
// Those threads reach the main thread only through the gate, which they share with the runner.
// - The gate's mutex guards its receiver (null once the runner is closed) and its count of loads
//   preparing images now. A result is handed over under it, as a call queued to the receiver's
//   thread, so none is queued once the runner is closed; a load counts itself in under it before
//   it prepares, and not at all once the runner is closed.
// - close() (and the destructor) closes the gate and waits on its condition variable until that
//   count is down to none, so that no load thread is in Qt's image code as the application ends.
//   Closing also sets an atomic flag, read without the lock, at which preparing stops at its next
//   image. Loads still waiting for their tool, and other runs, find the gate closed and drop what
//   they bring.
//
// The runs started before the application (AdoptedRuns) are read each on a thread of its own from
// the start and within the same budget, but with no image decoded while they are read (Qt's image
// readers need the application), and answer the loads of the same requests.

#include <condition_variable>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PetImages.h"
#include "bridge.h"
#include "records.h"
#include "threads.h"

class QObject;

namespace meadow {

// A role for one load's arguments, read with `reading` (its memory from the load's share, its
// images decoded as they come), or why the load failed (the tool's own words where it said any).
// Runs on a load's thread.
using RoleRun = std::function<wanderkin::Result<EncodedRole>(const std::vector<std::string>&,
                                                             const Reading& reading)>;

class LoadRunner {
 public:
  // Results are handed to `receiver`'s thread (the main thread) as queued calls; the receiver
  // must outlive the runner, or the runner be closed first.
  explicit LoadRunner(QObject* receiver);
  ~LoadRunner();  // closes
  LoadRunner(const LoadRunner&) = delete;
  LoadRunner& operator=(const LoadRunner&) = delete;

  // A load's result: the character's hash, and the role made ready to show, or why its images
  // cannot be shown (which matters only if the character is not on screen yet).
  struct Loaded {
    std::string hash;
    wanderkin::Result<Prepared> ready;
  };
  using LoadDone = std::function<void(wanderkin::Result<Loaded>)>;

  // Runs `role` for `arguments` on a thread of its own, then decodes the role's images for
  // screens of `pixelRatio`; `done` gets the result on the receiver's thread, in the order the
  // loads finish, unless the runner is closed by then. Where no thread can be had the load fails
  // so, handed over the same way.
  void load(RoleRun role, std::vector<std::string> arguments, double pixelRatio, LoadDone done);

  // Runs `work` on a thread of its own and calls what it returns on the receiver's thread, unless
  // the runner is closed by then. Where no thread can be had, nothing runs, and why is returned.
  wanderkin::Status run(std::function<std::function<void()>()> work);

  // Closes the gate and waits for the loads that are decoding (they end in bounded time); what
  // the others bring later is dropped. Once is enough; again does nothing.
  void close();

 private:
  struct Gate;
  std::shared_ptr<Gate> gate_;
};

// The records of the tool runs started before the application, each read by a thread of its own
// as soon as it is known, within the loads' budget (its images are decoded when its load prepares
// them, as the reading may begin before the application exists). A load of the
// same request takes the record from here instead of running the tool again; each is taken once,
// and must be: a record read holds its part of the budget until its load has made it ready. Its
// reading threads may outlive main's end, which does not wait for them: the application never
// deletes it.
class AdoptedRuns {
 public:
  // Reads `run`, started with `request`, on a thread of its own; a run that cannot be given one
  // is ended, and its load then runs the tool as usual.
  void read(std::vector<std::string> request, const std::string& tool, StartedRun run)
      EXCLUDES(mutex_);

  // The record for `request`, once it has been read, or nothing when no run was started for it.
  std::optional<wanderkin::Result<EncodedRole>> take(const std::vector<std::string>& request)
      EXCLUDES(mutex_);

  // `role` with these records in front: a request that has one is answered by it.
  RoleRun before(RoleRun role);

 private:
  struct Entry {
    std::vector<std::string> request;
    bool taken = false;
    std::optional<wanderkin::Result<EncodedRole>> result;
  };
  Mutex mutex_;
  std::condition_variable ready_;
  // A list, so that a reading thread's entry stays where it is; that thread sets its result under
  // the mutex too.
  std::list<Entry> entries_ GUARDED_BY(mutex_);
};

// The tool runs of a launch's own items (startedLoads in shell.h), started before the application
// is built so that the tool works while it starts: by the launcher, which hands them down across
// its exec, else here once this launch knows it is the application.
class FirstRuns {
 public:
  // Takes the runs the launcher handed down for `items`, if it did, out of the environment (no
  // process the application starts sees them); those past this launch's own are ended.
  explicit FirstRuns(const std::vector<std::string>& items);
  // Ends them all, for a launch that does not become the application.
  void end();
  // Starts the runs where the launcher handed none down, and reads each on a thread of its own;
  // the records answer the loads of the same requests (AdoptedRuns::before). Once.
  AdoptedRuns& read();

 private:
  std::vector<std::vector<std::string>> requests_;
  bool handedDown_ = false;
  std::vector<std::optional<StartedRun>> runs_;  // one place for each request
};

}  // namespace meadow
