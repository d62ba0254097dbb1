/*
 * Lets pets with the same interval share one timer. join() picks a running clock from the
 * application's children or starts one, and each timeout has fire() call the members' ticks.
 * stop() leads to leave(), and once no member remains the clock retires.
 */
#include "PetClock.h"

#include <QCoreApplication>
#include <algorithm>

namespace meadow {

PetClock::Membership::Membership(int interval, std::function<void()> tick)
    : interval_(interval), tick_(std::move(tick)) {}

PetClock::Membership::~Membership() { stop(); }

void PetClock::Membership::stop() {
  PetClock* clock = clock_.data();
  // Cleared first, so isActive() is false at once and a second stop(), such as the destructor's,
  // does nothing.
  clock_.clear();
  if (clock != nullptr) clock->leave(this);
}

std::unique_ptr<PetClock::Membership> PetClock::join(int interval, std::function<void()> tick) {
  interval = std::max(interval, 1);
  // The application's children are the clocks there are: no other list to keep.
  PetClock* clock = nullptr;
  for (PetClock* running :
       QCoreApplication::instance()->findChildren<PetClock*>(Qt::FindDirectChildrenOnly)) {
    if (!running->retired_ && running->interval() == interval) clock = running;
  }
  if (clock == nullptr) clock = new PetClock(interval);
  std::unique_ptr<Membership> member(new Membership(interval, std::move(tick)));
  member->clock_ = clock;
  clock->members_.push_back(member.get());
  if (!clock->isActive()) clock->start();
  return member;
}

PetClock::PetClock(int interval) : QTimer(QCoreApplication::instance()) {
  setTimerType(Qt::PreciseTimer);
  setInterval(interval);
  connect(this, &QTimer::timeout, this, &PetClock::fire);
}

void PetClock::fire() {
  firing_ = true;
  // Pets that join during the round start with the next one.
  const std::size_t count = members_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Indexed afresh each time, because a tick may join a pet and make the vector reallocate.
    if (Membership* member = members_[i]) member->tick_();
  }
  firing_ = false;
  std::erase(members_, nullptr);
  if (members_.empty()) retire();
}

void PetClock::leave(Membership* member) {
  const auto it = std::find(members_.begin(), members_.end(), member);
  if (it == members_.end()) return;
  if (firing_) {
    *it = nullptr;  // the round in progress skips it; fire() tidies up
    return;
  }
  members_.erase(it);
  if (members_.empty()) retire();
}

void PetClock::retire() {
  // Until the deferred deletion happens the clock is still a child that join() finds; this flag
  // makes it pass over it.
  retired_ = true;
  stop();
  deleteLater();
}

}  // namespace meadow
