#include "LoadRunner.h"

#include <QObject>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "shell.h"

namespace meadow {
namespace {

// What loads side by side may hold at once of records and pictures not yet made ready: two typical
// pets (a 17 MB record and 12 MB of pictures at their own size each) together. Fifty loads with
// nothing to hold them back held over 300 MiB, most of it room made ready for records. Leaked:
// reading threads may outlive main's end.
constexpr int64_t kLoadMemory = int64_t{64} << 20;
Budget& loadBudget() {
  static auto* budget = new Budget(kLoadMemory);
  return *budget;
}

}  // namespace

struct LoadRunner::Gate {
  Mutex mutex;
  std::condition_variable idle;
  QObject* receiver GUARDED_BY(mutex) = nullptr;  // null once the runner is closed
  int preparing GUARDED_BY(mutex) = 0;            // loads decoding their images now
  // Set as the gate closes: decodes in flight stop at their next image, so that quitting is
  // never held up by a large pet.
  std::atomic<bool> closing = false;

  // Whether a load whose tool has answered should go on to decode its images: not once the runner
  // is closed, so that no load thread is inside Qt's image code while the application ends. A
  // true answer must be followed by post() with `prepared` set.
  bool beginPreparing() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (receiver == nullptr) return false;
    ++preparing;
    return true;
  }

  // Hands `call` to the receiver's thread, in the order the runs finish, unless the runner is
  // closed; `prepared` counts out a load that began preparing.
  void post(std::function<void()> call, bool prepared = false) EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (prepared && --preparing == 0) idle.notify_all();
    if (receiver == nullptr) return;
    QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
  }

  void close() EXCLUDES(mutex) {
    closing = true;
    MutexLock lock(mutex);
    receiver = nullptr;
    while (preparing != 0) lock.wait(idle);
  }
};

LoadRunner::LoadRunner(QObject* receiver) : gate_(std::make_shared<Gate>()) {
  gate_->receiver = receiver;
}

LoadRunner::~LoadRunner() { close(); }

void LoadRunner::close() { gate_->close(); }

void LoadRunner::load(RoleRun role, std::vector<std::string> arguments, double pixelRatio,
                      LoadDone done) {
  // The result travels in a shared_ptr, as a queued call must be copyable.
  const auto hand = [](Gate& gate, LoadDone done, wanderkin::Result<Loaded> result, bool prepared) {
    auto shared = std::make_shared<wanderkin::Result<Loaded>>(std::move(result));
    gate.post([done = std::move(done), shared] { done(std::move(*shared)); }, prepared);
  };
  try {
    std::thread([gate = gate_, role = std::move(role), arguments, pixelRatio, done,
                 hand]() mutable {
      auto early = std::make_shared<EarlyImages>(loadBudget().join(), pixelRatio);
      wanderkin::Result<EncodedRole> made = role ? role(arguments, EarlyImages::readingFor(early))
                                                 : wanderkin::fail(wanderkin::Error("no tool"));
      if (!made) return hand(*gate, std::move(done), wanderkin::fail(made.error()), false);
      if (made->early == nullptr) made->early = std::move(early);  // else an adopted record's
      if (!gate->beginPreparing()) return;
      std::string hash = made->role.Hash;
      // Let go of only after the hand-over: freeing a typical record takes 2 ms, which the pet
      // need not wait for. Plain memory: its end is not in Qt's code.
      const std::shared_ptr<const std::string> record = made->output;
      auto prepared = prepare(std::move(*made), pixelRatio, &gate->closing);
      hand(*gate, std::move(done), Loaded{std::move(hash), std::move(prepared)}, true);
    }).detach();
  } catch (const std::system_error& error) {
    // No thread to run it on: the load fails like any other.
    hand(*gate_, std::move(done), wanderkin::fail(wanderkin::Error(error.what())), false);
  }
}

wanderkin::Status LoadRunner::run(std::function<std::function<void()>()> work) {
  try {
    std::thread([gate = gate_, work = std::move(work)] { gate->post(work()); }).detach();
  } catch (const std::system_error& error) {
    return wanderkin::fail(wanderkin::Error(error.what()));
  }
  return {};
}

void AdoptedRuns::read(std::vector<std::string> request, const std::string& tool, StartedRun run) {
  auto& entry = [&]() -> Entry& {
    MutexLock lock(mutex_);
    Entry& added = entries_.emplace_back();
    added.request = std::move(request);
    return added;
  }();
  // In line in the order the runs were started, which is the order of their loads.
  auto early = std::make_shared<EarlyImages>(loadBudget().join());
  try {
    std::thread([this, &entry, tool, run, early] {
      // Read within the share, but with no image decoded early: these reads begin before the
      // application exists, and Qt's image readers load their plugins through it (a decode then
      // races with its construction and crashes). The load decodes them all once it prepares.
      auto result =
          readStarted(tool, run, Reading{.share = early->share(), .image = {}, .imagesDone = {}});
      if (result) result->early = early;
      MutexLock lock(mutex_);
      entry.result = std::move(result);
      ready_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    endStarted(run);
    MutexLock lock(mutex_);
    entry.taken = true;
  }
}

std::optional<wanderkin::Result<EncodedRole>> AdoptedRuns::take(
    const std::vector<std::string>& request) {
  MutexLock lock(mutex_);
  for (Entry& entry : entries_) {
    if (entry.taken || entry.request != request) continue;
    entry.taken = true;
    while (!entry.result) lock.wait(ready_);
    return std::move(entry.result);
  }
  return std::nullopt;
}

RoleRun AdoptedRuns::before(RoleRun role) {
  return [this, role = std::move(role)](const std::vector<std::string>& arguments,
                                        const Reading& reading) -> wanderkin::Result<EncodedRole> {
    auto record = take(arguments);
    if (!record) return role(arguments, reading);
    if (!*record) return wanderkin::fail(record->error());
    return std::move(**record);
  };
}

FirstRuns::FirstRuns(const std::vector<std::string>& items)
    : requests_(startedLoads(items)), runs_(requests_.size()) {
  const char* passed = std::getenv(kStartedRunsVariable);
  if (passed == nullptr) return;
  handedDown_ = true;
  runs_ = adoptRuns(passed);
  // Not for the processes the application starts.
  unsetenv(kStartedRunsVariable);
  for (std::size_t i = requests_.size(); i < runs_.size(); ++i) {
    if (runs_[i]) endStarted(*runs_[i]);  // more than this launch's items: not its own
  }
  runs_.resize(requests_.size());
}

void FirstRuns::end() {
  for (const auto& run : runs_) {
    if (run) endStarted(*run);
  }
  runs_.assign(requests_.size(), std::nullopt);
}

AdoptedRuns& FirstRuns::read() {
  const auto tool = toolPath();
  // Started without the launcher: the runs start here, before the application is built.
  if (!handedDown_ && tool) runs_ = startRuns(*tool, requests_);
  // Leaked, as its reading threads may outlive main's end, which does not wait for them.
  auto* adopted = new AdoptedRuns;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i]) adopted->read(requests_[i], tool.value_or("kennel"), *runs_[i]);
  }
  runs_.assign(requests_.size(), std::nullopt);  // the reading threads' now
  return *adopted;
}

}  // namespace meadow
