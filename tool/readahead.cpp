#include "readahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kennel {

ReadAhead::ReadAhead(std::vector<uint64_t> sizes, Read read, uint64_t budget, unsigned threads)
    : read_(std::move(read)), budget_(budget) {
  slots_.resize(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) slots_[i].size = sizes[i];
  threads = static_cast<unsigned>(std::min<size_t>(threads, slots_.size()));
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool ReadAhead::makeRoom(uint64_t charge, std::vector<std::string>& drop) {
  if (held_ + charge > budget_) return false;
  while (!spare_.empty() && held_ + charge + spareBytes_ > budget_) {
    spareBytes_ -= spare_.back().capacity();
    drop.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  return true;
}

Status ReadAhead::take(std::string& bytes) {
  if (taken_ >= slots_.size()) return fail(packError());
  std::vector<std::string> drop;
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[taken_];
  if (claimed_ == taken_) {
    // No thread has it, so nothing is held ahead of it: it is read here. One over the budget is
    // charged all of it, so that no thread reads beside it.
    slot.charge = std::min(slot.size, budget_);
    (void)makeRoom(slot.charge, drop);
    held_ += slot.charge;
    ++claimed_;
    lock.unlock();
    drop.clear();
    Status status = read_(taken_, bytes, nullptr);
    lock.lock();
    held_ -= slot.charge;
    ++taken_;
    lock.unlock();
    wake_.notify_all();
    return status;
  }
  done_.wait(lock, [&] { return slot.done; });
  held_ -= slot.charge;
  ++taken_;
  bytes.swap(slot.bytes);
  // The taker's old buffer is kept for a thread to refill when the budget has room for it.
  std::string old = std::move(slot.bytes);
  const uint64_t storage = old.capacity();
  if (storage > std::string().capacity() && held_ + spareBytes_ + storage <= budget_) {
    spare_.push_back(std::move(old));
    spareBytes_ += storage;
  }
  lock.unlock();
  wake_.notify_all();
  return std::move(slot.status);  // no thread touches a slot once it is done
}

void ReadAhead::work() {
  const auto scratch = zip::newScratch();
  std::vector<std::string> drop;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Strictly below the budget, so that nothing is read beside a member the taker reads alone.
    wake_.wait(lock, [&] {
      return stop_ || claimed_ >= slots_.size() ||
             (held_ < budget_ && slots_[claimed_].size <= budget_ - held_);
    });
    if (stop_ || claimed_ >= slots_.size()) return;
    const size_t index = claimed_++;
    Slot& slot = slots_[index];
    std::string bytes;
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
      spareBytes_ -= bytes.capacity();
    }
    slot.charge = std::max<uint64_t>(slot.size, bytes.capacity());
    if (!makeRoom(slot.charge, drop)) {
      // The spare buffer is larger than the room left; a fresh one of the member's size fits.
      drop.push_back(std::move(bytes));
      bytes = std::string();
      slot.charge = slot.size;
      (void)makeRoom(slot.charge, drop);
    }
    held_ += slot.charge;
    lock.unlock();
    drop.clear();
    Status status = read_(index, bytes, scratch.get());
    lock.lock();
    slot.bytes = std::move(bytes);
    slot.status = std::move(status);
    slot.done = true;
    done_.notify_all();
  }
}

}  // namespace kennel
