// ReadAhead on its own, over members that a fake reader makes up: the order they come out in, the
// memory read ahead of the taker, and the member too large to read ahead.
#include "readahead.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kennel::Error;
using kennel::ReadAhead;
using kennel::Status;

// Members made up: member i is sizes[i] bytes of one letter, or fails with errors[i]. The fake
// notes who read each member and what was read ahead of the taker then. The taker says which
// member it is about to take (taking), so that what was read past it is what the read-ahead holds
// for it, or less: a member is let go only inside take().
class Members {
 public:
  explicit Members(std::vector<uint64_t> sizes)
      : sizes_(std::move(sizes)), errors_(sizes_.size()), reads_(sizes_.size()) {}

  struct Read {
    int count = 0;
    bool finished = false;
    std::thread::id thread;
    uint64_t aheadAtStart = 0;  // bytes of the members read past the one being taken
    bool alone = true;          // no other read was under way at any time during this one
  };

  std::vector<uint64_t> sizes() const { return sizes_; }
  void breakMember(size_t index, Error error) { errors_[index] = std::move(error); }
  static std::string content(size_t index, uint64_t size) {
    return std::string(size, static_cast<char>('a' + index % 26));
  }

  ReadAhead::Read reader() {
    return [this](size_t index, std::string& bytes, kennel::zip::Scratch*) -> Status {
      {
        const std::lock_guard lock(mutex_);
        Read& read = reads_[index];
        ++read.count;
        read.thread = std::this_thread::get_id();
        for (size_t i = taking_ + 1; i < sizes_.size(); ++i) {
          if (reads_[i].count > 0) read.aheadAtStart += sizes_[i];
        }
        mostAhead_ = std::max(mostAhead_, read.aheadAtStart);
        for (size_t i : underWay_) reads_[i].alone = false;
        if (!underWay_.empty()) read.alone = false;
        underWay_.push_back(index);
      }
      changed_.notify_all();
      bytes.assign(sizes_[index], static_cast<char>('a' + index % 26));
      {
        const std::lock_guard lock(mutex_);
        std::erase(underWay_, index);
        reads_[index].finished = true;
      }
      changed_.notify_all();
      if (errors_[index]) {
        bytes.clear();
        return kennel::fail(*errors_[index]);
      }
      return {};
    };
  }

  // Called by the taker before it takes `index`.
  void taking(size_t index) {
    const std::lock_guard lock(mutex_);
    taking_ = index;
  }
  // Waits until member `index` has been read, by a thread of the read-ahead.
  void waitRead(size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reads_[index].finished; });
  }

  Read read(size_t index) {
    const std::lock_guard lock(mutex_);
    return reads_[index];
  }
  uint64_t mostAhead() {
    const std::lock_guard lock(mutex_);
    return mostAhead_;
  }

 private:
  std::vector<uint64_t> sizes_;
  std::vector<std::optional<Error>> errors_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Read> reads_;
  std::vector<size_t> underWay_;
  size_t taking_ = 0;
  uint64_t mostAhead_ = 0;
};

constexpr uint64_t kBudget = 1000;

// The taker waits for each member it can to be read ahead before it takes it, so that the threads
// run as far ahead as the budget lets them; members over the budget it does not wait for.
TEST(ReadAheadTest, MembersComeOutInOrderOnceEachWithinTheBudget) {
  std::vector<uint64_t> sizes;
  for (uint64_t i = 0; i < 60; ++i) sizes.push_back(1 + (i * 37) % 300);
  sizes[20] = kBudget;      // exactly the budget: still read ahead
  sizes[40] = kBudget + 1;  // the taker's, alone
  sizes[41] = 0;
  Members members(sizes);
  ReadAhead ahead(members.sizes(), members.reader(), kBudget, 3);
  std::string bytes;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    if (sizes[i] <= kBudget) members.waitRead(i);
    members.taking(i);
    ASSERT_EQ(ahead.next(), i);
    ASSERT_TRUE(ahead.take(bytes));
    EXPECT_EQ(bytes, Members::content(i, sizes[i]));
    const auto read = members.read(i);
    EXPECT_EQ(read.count, 1);
    EXPECT_EQ(read.thread == std::this_thread::get_id(), sizes[i] > kBudget);
  }
  EXPECT_EQ(ahead.next(), sizes.size());
  EXPECT_LE(members.mostAhead(), kBudget);

  const auto large = members.read(40);
  EXPECT_TRUE(large.alone);
  EXPECT_EQ(large.aheadAtStart, 0U);
}

// Of two failing members the first in order is the one the taker meets, even when the later one
// was read first; members before it come out whole. Without threads the taker reads each itself.
TEST(ReadAheadTest, TheFirstFailureInOrderIsTheOneTaken) {
  constexpr size_t kLarge = 8;
  const struct {
    const char* name;
    unsigned threads;
    size_t first, second;
  } cases[] = {
      {"the later failure read first", 3, 2, 6},
      {"a failure past the member too large to read ahead", 3, 9, 10},
      {"the member too large to read ahead fails", 3, kLarge, 10},
      {"no threads", 0, 2, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> sizes(12, 100);
    sizes[kLarge] = kBudget + 1;
    Members members(sizes);
    const Error first("first"), second("second");
    members.breakMember(c.first, first);
    members.breakMember(c.second, second);
    ReadAhead ahead(members.sizes(), members.reader(), kBudget, c.threads);
    if (c.threads > 0 && c.second < kLarge) members.waitRead(c.second);
    std::string bytes;
    for (size_t i = 0; i < c.first; ++i) {
      members.taking(i);
      ASSERT_TRUE(ahead.take(bytes)) << i;
      EXPECT_EQ(bytes, Members::content(i, sizes[i]));
    }
    members.taking(c.first);
    const Status taken = ahead.take(bytes);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().is(first)) << taken.error().message();
    EXPECT_EQ(bytes, "");
  }  // the read-ahead is dropped with members read past the failure, and its threads stopped
}

}  // namespace
