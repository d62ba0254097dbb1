#pragma once

// Work side by side: sharing a list of independent pieces among a few threads, for the decoding of
// a pet's images, and a budget of memory that loads running at once share. Plain C++.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "threads.h"

namespace meadow {

// Runs work(i) for every i below `count`, the caller's thread among up to eight; a few pieces are
// not worth a thread (one per four at most), and threads that cannot be had leave their part to
// the others. `work` returns false to stop all of them early. Returns when every thread is done.
template <class Work>
void shareWork(std::size_t count, Work work) {
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> stopped = false;
  const auto run = [&] {
    for (std::size_t i = next++; i < count && !stopped; i = next++) {
      if (!work(i)) stopped = true;
    }
  };
  const std::size_t helpers =
      std::min<std::size_t>({std::max(std::thread::hardware_concurrency(), 1u) - 1, 7, count / 4});
  // Plain threads joined below (not std::jthread, which not every standard library has yet).
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& thread : threads) thread.join();
}

// Bytes of memory that loads side by side share out, so that fifty at once hold no more than a few
// do. A load joins once and takes its part as it goes (its record as it is read, its pictures as
// they are decoded); all of it comes back when its share goes. Taking never fails: a load that
// does not fit waits.
//
// Nothing waits for ever: of the shares that hold what take() gave them, the oldest (joined first)
// never waits, so a load that holds part of the budget always has one ahead of it that can finish;
// when none holds any, the first in line goes, however much it asks. Others wait while they do not
// fit, and go in the order they joined. What tryTake() gives (room taken ahead, only when it is
// free) counts as held but makes no share the oldest, so that a load that took room and has not
// begun to use it (its tool still at work, perhaps downloading) holds nobody up. At most the budget
// plus what the oldest holder takes past it is held at once.
//
// A share whose holder waits on anything but the budget and its own work must hold nothing (a load
// waiting for another's would stop the oldest). Any thread; the budget must outlive its shares.
class Budget {
 public:
  explicit Budget(int64_t bytes) : bytes_(bytes) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  class Share {
   public:
    ~Share() EXCLUDES(budget_.mutex_) {
      MutexLock lock(budget_.mutex_);
      budget_.used_ -= taken_ + ahead_;
      budget_.holding_.erase(ticket_);
      budget_.changed_.notify_all();
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Takes `bytes` more, waiting until they are granted.
    void take(int64_t bytes) EXCLUDES(budget_.mutex_) {
      if (bytes <= 0) return;
      MutexLock lock(budget_.mutex_);
      if (!budget_.grants(ticket_, bytes)) {
        budget_.waiting_.insert(ticket_);
        do {
          lock.wait(budget_.changed_);
        } while (!budget_.grants(ticket_, bytes));
        budget_.waiting_.erase(budget_.waiting_.find(ticket_));
        budget_.changed_.notify_all();  // the next in line may go now
      }
      budget_.used_ += bytes;
      taken_ += bytes;
      // Holding now, it may be the oldest holder, which its own threads that wait may be.
      if (budget_.holding_.insert(ticket_).second) budget_.changed_.notify_all();
    }

    // Takes `bytes` ahead only when they are free now, and nobody waits; never waits itself.
    bool tryTake(int64_t bytes) EXCLUDES(budget_.mutex_) {
      MutexLock lock(budget_.mutex_);
      if (budget_.used_ + bytes > budget_.bytes_ || !budget_.waiting_.empty()) return false;
      budget_.used_ += bytes;
      ahead_ += bytes;
      return true;
    }

   private:
    friend class Budget;
    Share(Budget& budget, uint64_t ticket) : budget_(budget), ticket_(ticket) {}

    Budget& budget_;
    const uint64_t ticket_;
    int64_t taken_ GUARDED_BY(budget_.mutex_) = 0;
    int64_t ahead_ GUARDED_BY(budget_.mutex_) = 0;
  };

  // A share of this budget, later in line than every share joined before it.
  std::shared_ptr<Share> join() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return std::shared_ptr<Share>(new Share(*this, next_++));
  }

  // What the shares hold now, taken and taken ahead.
  int64_t used() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return used_;
  }

 private:
  bool grants(uint64_t ticket, int64_t bytes) REQUIRES(mutex_) {
    if (!holding_.empty() && *holding_.begin() == ticket) return true;  // the oldest holder
    if (!waiting_.empty() && *waiting_.begin() < ticket) return false;  // one before it waits
    return holding_.empty() || used_ + bytes <= bytes_;
  }

  const int64_t bytes_;
  Mutex mutex_;
  std::condition_variable changed_;
  int64_t used_ GUARDED_BY(mutex_) = 0;
  uint64_t next_ GUARDED_BY(mutex_) = 0;
  std::set<uint64_t> holding_ GUARDED_BY(mutex_);  // tickets of shares holding what take() gave
  // Tickets of shares waiting in take(), once for each thread that waits.
  std::multiset<uint64_t> waiting_ GUARDED_BY(mutex_);
};

}  // namespace meadow
