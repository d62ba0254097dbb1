#include "quiet.h"

namespace meadow {

void Quiet::doNotDisturb(Desktop state) {
  if (state == Desktop::unknown || state == doNotDisturb_) return;
  doNotDisturb_ = state;
  quietHidden_ = state == Desktop::on && following_;
}

void Quiet::follow(bool on) {
  if (on == following_) return;  // told again (as at a start), the user's showing stands
  following_ = on;
  quietHidden_ = on && doNotDisturb_ == Desktop::on;
}

void Quiet::hide(bool hidden) {
  userHidden_ = hidden;
  quietHidden_ = false;
}

void Quiet::reducedMotion(Desktop state) {
  if (state == Desktop::unknown || state == reducedMotion_) return;
  reducedMotion_ = state;
  if (state == Desktop::on) told_.clear();
}

void Quiet::walk(std::string_view pet) {
  // Once reduced motion is off every pet walks, and its next turning on would forget this.
  if (reducedMotion_ == Desktop::on) told_.emplace(pet);
}

bool Quiet::walks(std::string_view pet, bool walking) const {
  if (!walking) return false;
  return reducedMotion_ != Desktop::on || told_.contains(pet);
}

}  // namespace meadow
