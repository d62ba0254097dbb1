#pragma once

// The pets' shared clocks: one repeating precise timer per tick length, which steps every pet of
// that length in the order they joined. Each wake-up of a timer costs a round of hand-offs inside
// Qt's window-system layer, so ten pets on one timer cost little more than one pet. Main thread
// only, once the application object exists.

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace meadow {

// One clock. It is a child of the application, so that it goes before the application does, and
// it deletes itself (later, as it may be the very timer whose signal is being handled) once its
// last member has left. Pets reach it only through join().
class PetClock : public QTimer {
  Q_OBJECT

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
    bool isActive() const { return !clock_.isNull(); }
    int interval() const { return interval_; }

   private:
    friend class PetClock;
    Membership(int interval, std::function<void()> tick);

    int interval_;
    std::function<void()> tick_;
    QPointer<PetClock> clock_;  // the clock while it is a member (and while it exists)
  };

  // Joins the clock of `interval` milliseconds (at least 1), starting one if there is none.
  static std::unique_ptr<Membership> join(int interval, std::function<void()> tick);

 private:
  explicit PetClock(int interval);
  void fire();
  void leave(Membership* member);
  void retire();

  // In the order they joined; each removes itself as it stops, or is null where it left during a
  // round.
  std::vector<Membership*> members_;
  bool firing_ = false;
  bool retired_ = false;  // stopped for good, to be deleted: no pet joins it any more
};

}  // namespace meadow
