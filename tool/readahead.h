#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error.h"
#include "zip.h"

namespace kennel {

// What a pack's conversion lets be read ahead of it: enough members of a large pack to keep the
// threads busy, little beside the text of its images.
constexpr uint64_t kAheadBytes = uint64_t{2} << 20;

// Members read ahead of the one who converts them, on threads of their own: the taker takes
// members 0, 1, 2, ... of a list fixed at the start, in that order, while the threads read the
// ones after. Each member comes out with the status of its own read, so the taker meets errors in
// its order and the first error is the one it would meet reading alone; what was read past it is
// dropped.
//
// Memory: the members read ahead and not yet taken, and the spare buffers kept for them, hold at
// most `budget` bytes (of declared size, or of a reused buffer's storage where that is larger). A
// member declared larger than `budget` is never read ahead: the taker reads it when its turn
// comes, with nothing else read or held beside it. The buffers the taker hands back are refilled
// rather than freed, so that large packs do not fault in fresh memory for every member.
class ReadAhead {
 public:
  // Reads member `index` into `bytes` (storage reused), exactly as the taker would alone. A thread
  // passes its own `scratch`; the taker passes null, for the reader's own. Called at most once per
  // member, on any of the threads or the taker's, and only while the ReadAhead lives.
  using Read = std::function<Status(size_t index, std::string& bytes, zip::Scratch* scratch)>;

  // `sizes` are the members' declared sizes. Starts up to `threads` threads, fewer where the
  // system gives fewer; with none, take() reads each member itself.
  ReadAhead(std::vector<uint64_t> sizes, Read read, uint64_t budget, unsigned threads);
  // Waits for the reads under way; whatever was read and not taken is dropped.
  ~ReadAhead();

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The member take() gives next: sizes.size() once all are taken. Only the taker calls these two.
  size_t next() const { return taken_; }

  // Member next() into `bytes`, waiting for its read where one is under way; its status is that
  // read's. The storage `bytes` held is kept for a later read.
  Status take(std::string& bytes);

 private:
  struct Slot {
    uint64_t size = 0;
    uint64_t charge = 0;  // its share of the budget while claimed and not taken
    std::string bytes;
    Status status;
    bool done = false;
  };

  void work();
  // Makes room for `charge` more bytes held, dropping spare buffers into `drop` (freed by the
  // caller, outside the lock); false when the members held leave no room.
  bool makeRoom(uint64_t charge, std::vector<std::string>& drop);

  std::vector<Slot> slots_;
  Read read_;
  uint64_t budget_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // to the threads: room was made, or stop
  std::condition_variable done_;  // to the taker: a slot is done
  size_t claimed_ = 0;            // slots below this are claimed by a thread or the taker
  size_t taken_ = 0;              // slots below this are taken
  uint64_t held_ = 0;             // the charges of slots claimed and not taken
  std::vector<std::string> spare_;
  uint64_t spareBytes_ = 0;  // the storage of spare_
  bool stop_ = false;
};

}  // namespace kennel
