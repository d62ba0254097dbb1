// The memory budget that loads side by side share: nothing waits for ever, whoever waits goes in
// turn, and what is held stays near the budget.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "parallel.h"

namespace meadow {
namespace {

using namespace std::chrono_literals;

// Whether `share` is still waiting in take() a moment after it was started on a thread of its
// own; the moment only lets a wrong answer show, a right one never depends on it.
bool stillWaits(const std::future<void>& taken) {
  return taken.wait_for(50ms) == std::future_status::timeout;
}

TEST(Budget, AShareThatHoldsNothingGoesHoweverMuchItAsks) {
  Budget budget(10);
  const auto share = budget.join();
  share->take(100);
  EXPECT_EQ(budget.used(), 100);
}

TEST(Budget, ALoadThatDoesNotFitWaitsUntilRoomComesBack) {
  Budget budget(10);
  auto first = budget.join();
  const auto second = budget.join();
  first->take(8);
  auto taken = std::async(std::launch::async, [&] { second->take(5); });
  EXPECT_TRUE(stillWaits(taken));
  first.reset();  // its load is done: all it held comes back
  EXPECT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(budget.used(), 5);
}

TEST(Budget, TheOldestHolderNeverWaitsAndTheOthersWaitForIt) {
  Budget budget(10);
  auto oldest = budget.join();
  const auto younger = budget.join();
  oldest->take(6);
  younger->take(4);  // fits: 10 of 10
  oldest->take(5);   // past the budget, but the oldest holder goes at once
  EXPECT_EQ(budget.used(), 15);
  auto taken = std::async(std::launch::async, [&] { younger->take(1); });
  EXPECT_TRUE(stillWaits(taken));
  oldest.reset();
  EXPECT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(budget.used(), 5);
}

TEST(Budget, RoomTakenAheadIsOnlyTakenWhenFreeAndHoldsNobodyUp) {
  Budget budget(10);
  const auto ahead = budget.join();
  const auto other = budget.join();
  EXPECT_TRUE(ahead->tryTake(8));
  EXPECT_FALSE(other->tryTake(3));  // not free: refused, not waited for
  // The room is held, but a share that only took room ahead is no holder that others wait for:
  // with nothing taken, the next to ask goes.
  auto taken = std::async(std::launch::async, [&] { other->take(5); });
  EXPECT_EQ(taken.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(budget.used(), 13);
}

TEST(Budget, SharesThatWaitGoInTheOrderTheyJoined) {
  Budget budget(10);
  auto holder = budget.join();
  const auto earlier = budget.join();
  const auto later = budget.join();
  holder->take(10);
  std::atomic<int> order = 0;
  int earlierTurn = 0, laterTurn = 0;
  auto first = std::async(std::launch::async, [&] {
    earlier->take(6);
    earlierTurn = ++order;
  });
  ASSERT_TRUE(stillWaits(first));
  // The later one would fit beside the earlier, but does not pass it while it waits.
  auto second = std::async(std::launch::async, [&] {
    later->take(4);
    laterTurn = ++order;
  });
  ASSERT_TRUE(stillWaits(second));
  EXPECT_FALSE(later->tryTake(1));  // nor does room taken ahead
  holder.reset();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(earlierTurn, 1);
  EXPECT_EQ(laterTurn, 2);
}

// Many loads, each larger than the budget by itself or together, taking in pieces from several
// threads of their own at once, as a load's reading and decoding do: all of them finish, and what
// is held at once stays within the budget plus one load.
TEST(Budget, ManyLoadsLargerThanTheBudgetTogetherAllFinish) {
  constexpr int64_t kBudget = 64;
  constexpr int kLoads = 40;
  constexpr int kPieces = 12;
  constexpr int64_t kPiece = 4;  // a load takes 48 in all, a few have a piece past the budget
  Budget budget(kBudget);
  std::atomic<int64_t> most = 0;
  std::vector<std::future<void>> loads;
  for (int i = 0; i < kLoads; ++i) {
    loads.push_back(std::async(std::launch::async, [&, i] {
      std::shared_ptr<Budget::Share> share = budget.join();
      std::mt19937 random(static_cast<unsigned>(i));
      if (i % 3 == 0) share->tryTake(16);
      const auto piece = [&](int64_t bytes) {
        share->take(bytes);
        const int64_t now = budget.used();
        for (int64_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
      };
      std::thread helper([&] {
        for (int p = 0; p < kPieces / 2; ++p) piece(kPiece);
      });
      for (int p = 0; p < kPieces / 2; ++p) piece(i % 7 == 0 ? 2 * kBudget : kPiece);
      helper.join();
    }));
  }
  for (auto& load : loads) ASSERT_EQ(load.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(budget.used(), 0);
  // Past the budget only by what the oldest holder took past it: at most one load's whole.
  EXPECT_LE(most.load(), kBudget + kPieces / 2 * 2 * kBudget + kPieces / 2 * kPiece + 16);
}

}  // namespace
}  // namespace meadow
