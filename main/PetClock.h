#pragma once

// The pets' shared clocks: one repeating precise timer per tick length, which steps every pet of
// that length in the order they joined. Each wake-up of a timer costs a round of hand-offs inside
// Qt's window-system layer, so ten pets on one timer cost little more than one pet. Main thread
// only.

#include <Qt>
#include <functional>
#include <memory>

namespace meadow {

class PetClock {
 public:
  // One pet's place on a clock: `tick` runs once per period until the membership is stopped or
  // destroyed. It reads like the timer it stands for.
  class Membership {
   public:
    ~Membership();
    Membership(const Membership&) = delete;
    Membership& operator=(const Membership&) = delete;

    // Leaves the clock for good: `tick` never runs again, not even later in the current round.
    void stop();
    bool isActive() const { return clock_ != nullptr; }
    int interval() const { return interval_; }
    Qt::TimerType timerType() const { return Qt::PreciseTimer; }

   private:
    friend class PetClock;
    Membership(int interval, std::function<void()> tick);

    int interval_;
    std::function<void()> tick_;
    PetClock* clock_ = nullptr;  // the clock while it is a member
  };

  // Joins the clock of `interval` milliseconds (at least 1), starting it if it is the first.
  static std::unique_ptr<Membership> join(int interval, std::function<void()> tick);

  // The number of running clocks, for tests.
  static std::size_t running();

 private:
  struct State;
  explicit PetClock(int interval);
  ~PetClock();
  void fire();
  void leave(Membership* member);

  std::unique_ptr<State> state_;
};

}  // namespace meadow
