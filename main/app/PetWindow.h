#pragma once

// One pet's window: the frameless, translucent, always-on-top panel with the pet's view as its
// only child, tied to the window system (main/platform/desktop.h): its input shape follows the
// picture, the view moves it and asks for the pointer by the platform's means, and it keeps its
// size in points on a screen of another scale. Where it first stands, hiding it for a full-screen
// window and what the next start should know of it are here too; which pets there are, and which
// of them hide or are remembered, is the Helper's to decide.
//
// The window is the panel itself, so that whatever it schedules (its timers, its screen's
// signal) goes with it, also when it is closed and deleted later. Main thread only.

#include <QPoint>
#include <QWidget>
#include <optional>
#include <string>

#include "PetView.h"
#include "shapes.h"
#include "state.h"

class QRect;

namespace meadow {

namespace desktop {
struct PetShape;
}

class PetWindow : public QWidget {
 public:
  // The window around a view of `prepared`, sized to it, titled with the character's name, not
  // shown yet. The view's onLibrary, onClose and onChanged are the owner's to connect.
  explicit PetWindow(Prepared prepared);
  ~PetWindow() override;
  PetWindow(const PetWindow&) = delete;
  PetWindow& operator=(const PetWindow&) = delete;

  PetView* view() const { return view_; }  // a child of the window
  const std::string& hash() const { return view_->role().Hash; }

  // Puts the window where `remembered` says it stood, kept within that screen's visible part,
  // when that screen is still there as it was; false, and nothing moved, otherwise.
  bool placeRemembered(const RememberedPet& remembered);
  // Puts the window on the bottom edge of `available`, at the place its hash gives it.
  void place(const QRect& available);
  // Whether no screen shows any of the window now.
  bool offScreen();

  // Shows the window above the others, with its input shape from the first picture on, and
  // starts the pet's clock; a window hidden before it first appears stays hidden.
  void appear();

  // Two reasons hide the window, each on its own: a full-screen window over its screen, and the
  // user's "Hide pets". The first of them hides it and stops the pet's clock; meanwhile the pet
  // stands, for the next start, at `at` (where it was as the first came). Once neither is left
  // it shows again at that place, and the pet walks on from there once the window manager is
  // done with the window.
  void hideForFullScreen(QPoint at) { hideFor(kFullScreen, at); }
  void reappear() { showFor(kFullScreen); }
  void hideByUser(QPoint at) { hideFor(kUser, at); }
  void showByUser() { showFor(kUser); }
  bool hiddenForFullScreen() const { return (hiding_ & kFullScreen) != 0; }
  bool hiddenByUser() const { return (hiding_ & kUser) != 0; }

  // The window's top-left corner as the window system has it now, else as Qt has it.
  QPoint position();
  // The pet as the next start should bring it back.
  RememberedPet remembered();

 private:
  // Puts the window at `origin`, and back there should the window manager move it as it (re)maps
  // it, unless the user takes the pet first.
  void standAt(QPoint origin);
  // Gives the window the input shape of the view's picture now; true when the window system
  // shows that picture by itself, so that the view need not repaint.
  bool reshape();
  // On a screen of another scale the pet keeps its size in points, once no drag holds it, and
  // then shows its picture at the new scale.
  void fit();
  static constexpr unsigned kFullScreen = 1, kUser = 2;
  void hideFor(unsigned reason, QPoint at);
  void showFor(unsigned reason);

  PetView* view_ = nullptr;
  unsigned hiding_ = 0;             // the reasons it is hidden for now
  std::optional<QPoint> hiddenAt_;  // where it stood as the first of them hid it
  ShapeCache<desktop::PetShape> shapes_;
};

}  // namespace meadow
