#pragma once

// One pet: its frames drawn anchored on its feet, its clock and walk, dragging and its menu.
// The view lives as the only child of a frameless translucent window and moves that window.

#include <QImage>
#include <QMenu>
#include <QPoint>
#include <QWidget>
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PetClock.h"
#include "PetImages.h"
#include "motion.h"
#include "records.h"

namespace meadow {

class PetView : public QWidget {
  Q_OBJECT

 public:
  // The view around a role made ready to show (see PetImages.h). Main thread only.
  static std::unique_ptr<PetView> create(Prepared prepared);

  ~PetView() override;

  // Joins the shared clock of the role's Tick; called once, after the window is shown.
  void start();
  // One timer period: walks the window within its screen's visible area and advances the frames.
  // Does nothing while the view is not in a window.
  void tick();
  void walk();
  void rest();
  // The context menu's actions.
  void library();
  void closePet();

  // A fresh context menu: walk, rest, library, close (kWalk, kRest, kShowLibrary, kClose). The
  // caller owns it.
  std::unique_ptr<QMenu> contextMenu();

  QSize sizeHint() const override;

  // A paused pet's clock stands still (it leaves the shared clock), e.g. while it is hidden.
  void setPaused(bool paused);
  bool paused() const { return paused_; }

  // What the view asks of the window system, where its window has other means than Qt's; each is
  // optional. They answer, so they are functions; what the view tells its owner is a signal.
  //
  // Moves the window to `to` by the window system's own means, which are cheaper than Qt's; the
  // window reports where it went later. False when it could not, and Qt moves it instead.
  std::function<bool(QPoint to)> placeWindow;
  // Whether the primary button is down now, asked of the window system: while a window manager
  // moves the window it holds the pointer, and the view sees no release. None where it cannot
  // tell; the platform's own drag then holds the clock itself.
  std::function<std::optional<bool>()> buttonDown;
  // Whether a drag is the window manager's to do, where it can; without it, it is. Otherwise the
  // view follows the pointer itself.
  std::function<bool()> windowManagerDrags;
  // The window's top-left corner as the window system has it now, in points; none where it
  // cannot tell.
  std::function<std::optional<QPoint>()> windowPosition;
  // Whether the window manager lets windows stand on a screen; without it, on every one. A pet
  // left on one it does not (dropped there, as far as the window manager let it go) comes back
  // whole onto one it does, and walks there.
  std::function<bool(const QScreen*)> mayStandOn;
  // Where the context menu of `size`, opened at `pointer`, stands; without it, at the pointer.
  std::function<QPoint(QPoint pointer, QSize size)> placeMenu;

  const Role& role() const { return role_; }  // its Images are empty: they live on decoded
  const std::vector<Frame>& clip() const { return motion_.clip(); }
  std::size_t index() const { return motion_.index(); }
  int64_t ticks() const { return motion_.ticks(); }
  bool right() const { return motion_.right(); }
  bool walking() const { return motion_.walking(); }
  // Whether the walk stands still for a drag or the open menu.
  bool held() const { return hold_.held(); }
  bool dragging() const { return hold_.dragging(); }
  // The window is being moved to `to` by other means than the walk: the walk waits until it is
  // there and Qt knows it (or a few ticks at most), and goes on from there.
  void settle(QPoint to);
  // How often the user has taken the pet over: drags begun, Walk or Rest chosen from its menu.
  int64_t touches() const { return hold_.touches(); }
  double scale() const { return layout_.scale; }
  double cx() const { return layout_.cx; }
  double baseline() const { return layout_.baseline; }
  // The pet's place on its clock, none before start().
  const PetClock::Membership* timer() const { return timer_.get(); }
  // The decoded image under `name`, decoded when it is first asked for, or again if it was let
  // go; null when there is none.
  const QImage* image(const std::string& name) const;
  // What identifies the image under `name` whatever its names and however often it is decoded
  // again; null when there is none.
  const void* imageIdentity(const std::string& name) const;
  // Lets go of the pixels of the image under `name` (under every name it has), when they can be
  // decoded again: the window system keeps what the pet shows from them.
  void releaseImage(const std::string& name);
  // The view as it is drawn now, at its screen's device pixels (or `ratio` pixels per point),
  // drawn afresh (not kept).
  QImage picture() const { return picture(devicePixelRatioF()); }
  QImage picture(qreal ratio) const;

 signals:
  // The menu's library item was chosen.
  void onLibrary();
  // The menu's close item was chosen; the clock has stopped already. A receiver may destroy the
  // view.
  void onClose();
  // What is worth remembering of the pet changed: it was made to walk or rest, or dropped
  // somewhere after a drag.
  void onChanged();
  // The picture to show changed (another frame or another direction), e.g. to update the
  // window's input shape; moving the window alone does not emit it. The receiver shows the new
  // picture (or repaints the view); without one the view repaints itself.
  void onPictureChanged();
  // The context menu is about to open (a direct connection runs before it does): the window
  // system may show it by its own means.
  void menuOpening(QMenu* menu);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  PetView(Role role, const Layout& layout, Motion motion);
  bool inWindow() const;
  std::optional<Span> visibleSpan() const;
  std::optional<QPoint> wayBack() const;
  Hold::Step holdStep();
  void redrawIfChanged();
  void drawFrame(QPainter& painter, const Frame& frame, bool right) const;
  struct Placed;
  const Placed* placedPicture(const Frame& frame, qreal pixelRatio);

  Role role_;  // without its image bytes once they are decoded
  Layout layout_;
  Motion motion_;
  // Decoded on demand from their sources, once let go: image() is const to its callers.
  mutable std::map<std::string, QImage> images_;
  std::map<std::string, std::shared_ptr<const ImageSource>> sources_;
  std::unique_ptr<PetClock::Membership> timer_;
  bool paused_ = false;
  void changed();
  WalkPosition walkPosition_;       // the window's x with the fraction moves carry
  Hold hold_;                       // no walking while dragged or while the menu is open
  bool systemMove_ = false;         // the window manager moves the window in the current drag
  std::optional<QPoint> settleAt_;  // where a move of someone else's is taking the window
  // What was last drawn, so that a tick repaints only when the picture changes.
  const Frame* shownFrame_ = nullptr;
  bool shownRight_ = false;
  // Each frame drawn once as it lands in the view, facing the current way (see paintEvent).
  struct Placed {
    QPoint at;  // device pixels
    QImage picture;
  };
  std::map<const Frame*, Placed> placed_;
  bool placedRight_ = false;
  qreal placedRatio_ = 0;
  int64_t placedBytes_ = 0;
  int64_t imageBytes_ = 0;  // of the decoded images, the bound of the placed ones
  // Our own drag, when the window system does not move the window itself.
  std::optional<QPoint> dragOffset_;
};

}  // namespace meadow
