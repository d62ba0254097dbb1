#include "PetClock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <map>
#include <vector>

namespace meadow {
namespace {

std::map<int, PetClock*>& clocks() {
  static std::map<int, PetClock*> byInterval;
  return byInterval;
}

}  // namespace

struct PetClock::State {
  int interval = 0;
  // A child of the application, so that it goes before the application does; deleted later, as
  // it may be the very timer whose signal is being handled.
  QPointer<QTimer> timer;
  std::vector<Membership*> members;  // null where one left during a round
  bool firing = false;
};

PetClock::Membership::Membership(int interval, std::function<void()> tick)
    : interval_(interval), tick_(std::move(tick)) {}

PetClock::Membership::~Membership() { stop(); }

void PetClock::Membership::stop() {
  if (clock_ == nullptr) return;
  PetClock* clock = clock_;
  clock_ = nullptr;
  clock->leave(this);
}

std::unique_ptr<PetClock::Membership> PetClock::join(int interval, std::function<void()> tick) {
  interval = std::max(interval, 1);
  PetClock*& clock = clocks()[interval];
  if (clock == nullptr) clock = new PetClock(interval);
  std::unique_ptr<Membership> member(new Membership(interval, std::move(tick)));
  member->clock_ = clock;
  clock->state_->members.push_back(member.get());
  if (clock->state_->timer && !clock->state_->timer->isActive()) clock->state_->timer->start();
  return member;
}

std::size_t PetClock::running() { return clocks().size(); }

PetClock::PetClock(int interval) : state_(std::make_unique<State>()) {
  state_->interval = interval;
  state_->timer = new QTimer(QCoreApplication::instance());
  state_->timer->setTimerType(Qt::PreciseTimer);
  state_->timer->setInterval(interval);
  QObject::connect(state_->timer, &QTimer::timeout, state_->timer, [this] { fire(); });
}

PetClock::~PetClock() {
  if (state_->timer.isNull()) return;  // the application went first
  state_->timer->stop();
  state_->timer->deleteLater();
}

void PetClock::fire() {
  State& s = *state_;
  s.firing = true;
  // Pets that join during the round start with the next one.
  const std::size_t count = s.members.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (Membership* member = s.members[i]) member->tick_();
  }
  s.firing = false;
  std::erase(s.members, nullptr);
  if (s.members.empty()) {
    clocks().erase(s.interval);
    delete this;
  }
}

void PetClock::leave(Membership* member) {
  State& s = *state_;
  const auto it = std::find(s.members.begin(), s.members.end(), member);
  if (it == s.members.end()) return;
  if (s.firing) {
    *it = nullptr;  // the round in progress skips it; fire() tidies up
    return;
  }
  s.members.erase(it);
  if (s.members.empty()) {
    clocks().erase(s.interval);
    delete this;
  }
}

}  // namespace meadow
