#pragma once

// The pets keeping quiet when the desktop asks: hidden while its do-not-disturb is on, resting in
// place while it asks for reduced motion. Apart from any window system: the desktop's settings
// and the user's choices come in, and whether the pets hide and whether a pet walks come out,
// read after each input.
//
// The desktop's settings act when they turn on and off, and the user's own choices win until the
// setting next turns on: a user who shows the pets during do-not-disturb, or tells a pet to walk
// during reduced motion, is not overruled by the same setting still being on.

#include <set>
#include <string>
#include <string_view>

namespace meadow {

// A desktop's setting as it tells it: unknown where it has no such setting, has not told yet, or
// can no longer be asked. Unknown changes nothing.
enum class Desktop { unknown, off, on };

class Quiet {
 public:
  // The desktop's do-not-disturb, as it told it now. Turning on hides the pets while following
  // is on; turning off brings back the pets that it hid (not those the user hid).
  void doNotDisturb(Desktop state);
  // The user's choice to follow do-not-disturb (on at first). Turning it off brings back the pets
  // that do-not-disturb hid; turning it on while do-not-disturb is on hides them.
  void follow(bool on);
  // The user's own Hide pets (true) or showing them again (false), a pet the user loads included.
  void hide(bool hidden);

  // The desktop's reduced motion, as it told it now. Turning on takes back every Walk the user
  // gave a pet before.
  void reducedMotion(Desktop state);
  // The user told the pet `pet` (its character's hash) to walk: while reduced motion is on it
  // walks all the same, until reduced motion next turns on.
  void walk(std::string_view pet);

  // Whether the pets are hidden now, by the user or by do-not-disturb.
  bool hidden() const { return userHidden_ || quietHidden_; }
  // The user's own Hide pets: what a restart brings back (do-not-disturb tells again then).
  bool hiddenByUser() const { return userHidden_; }
  bool following() const { return following_; }
  // Whether the pet `pet`, walking or resting by its own state (`walking`), moves now: a walking
  // pet rests in place while reduced motion is on, unless the user told it to walk since.
  bool walks(std::string_view pet, bool walking) const;

 private:
  Desktop doNotDisturb_ = Desktop::unknown;  // the last known value: never unknown once known
  Desktop reducedMotion_ = Desktop::unknown;
  bool following_ = true;
  bool userHidden_ = false;
  bool quietHidden_ = false;                 // hidden by do-not-disturb
  std::set<std::string, std::less<>> told_;  // pets told to walk since reduced motion turned on
};

}  // namespace meadow
