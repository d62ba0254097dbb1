// The shared clocks on a real event loop, at a period of one millisecond.

#include "PetClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "eventually.h"

namespace meadow {
namespace {

// The clocks of `interval` the application holds, the retired ones until they are deleted.
qsizetype clocksOf(int interval) {
  qsizetype count = 0;
  for (const PetClock* clock :
       QCoreApplication::instance()->findChildren<PetClock*>(Qt::FindDirectChildrenOnly)) {
    count += clock->interval() == interval;
  }
  return count;
}

// Three pets on one clock. In the first round the first one stops the second before its turn,
// and (destroyed) the third leaves in its own tick: neither runs again, and the first ticks on.
TEST(PetClock, APetThatLeavesDuringARoundIsSkippedFromThenOn) {
  int a = 0, b = 0, c = 0, d = 0;
  std::unique_ptr<PetClock::Membership> second, third;
  const auto first = PetClock::join(1, [&] {
    if (++a == 1) second->stop();
  });
  second = PetClock::join(1, [&] { ++b; });
  third = PetClock::join(1, [&] {
    ++c;
    third.reset();
  });
  const auto fourth = PetClock::join(1, [&] { ++d; });
  ASSERT_TRUE(eventually([&] { return d >= 3; }));
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(a, d);  // a round ends with the last pet
  EXPECT_FALSE(second->isActive());
  EXPECT_TRUE(first->isActive());
}

// Every pet leaving in the middle of a round: the clock goes once it is over, and the next pet of
// that tick length gets a clock of its own, also while the one before waits to be deleted.
TEST(PetClock, TheClockGoesWhenTheLastPetLeavesDuringARound) {
  int a = 0, b = 0;
  std::unique_ptr<PetClock::Membership> first, second;
  first = PetClock::join(2, [&] {
    ++a;
    second.reset();
    first.reset();  // last: it destroys this very function
  });
  second = PetClock::join(2, [&] { ++b; });
  ASSERT_EQ(clocksOf(2), 1);
  ASSERT_TRUE(eventually([&] { return clocksOf(2) == 0; }));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);

  int later = 0;
  PetClock::join(2, [] {}).reset();  // its clock goes later
  const auto again = PetClock::join(2, [&] { ++later; });
  EXPECT_TRUE(eventually([&] { return later >= 2; }));
  EXPECT_EQ(clocksOf(2), 1);
}

}  // namespace
}  // namespace meadow
