#include "PetWindow.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "plaintext.h"
#include "platform/desktop.h"
#include "shell.h"

namespace meadow {
namespace {

Box boxOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

PetWindow::PetWindow(Prepared prepared)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                           Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  std::unique_ptr<PetView> view = PetView::create(std::move(prepared));
  setWindowTitle(plainText(view->role().Name) + QStringLiteral(" \u00B7 Wanderkin"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  view_ = view.release();
  view_->setParent(this);
  view_->move(0, 0);
  setFixedSize(view_->size());
  view_->placeWindow = [this](QPoint to) { return desktop::movePet(this, to); };
  view_->buttonDown = [] { return desktop::primaryButtonDown(); };
  view_->windowManagerDrags = [] { return desktop::windowManagerDrags(); };
  view_->windowPosition = [this] { return desktop::windowPosition(this); };
  view_->mayStandOn = [](const QScreen* screen) { return desktop::windowsMayStand(screen); };
  view_->placeMenu = [this](QPoint pointer, QSize size) {
    return desktop::menuPosition(this, pointer, size).value_or(pointer);
  };
  connect(view_, &PetView::menuOpening, this,
          [this](QMenu* menu) { desktop::preparePetMenu(this, menu); });
}

PetWindow::~PetWindow() = default;

bool PetWindow::placeRemembered(const RememberedPet& remembered) {
  // Only on the screen it stood on, if that screen is still there as it was.
  for (QScreen* screen : QGuiApplication::screens()) {
    const Box area = boxOf(screen->geometry());
    const Box& was = remembered.screenGeometry;
    if (screen->name().toStdString() != remembered.screen || area.x != was.x || area.y != was.y ||
        area.width != was.width || area.height != was.height) {
      continue;
    }
    // Kept within the screen's visible part, in case its panels changed.
    const QRect visible = desktop::availableArea(screen);
    const int x = std::clamp(remembered.position.x, visible.left(),
                             std::max(visible.left(), visible.right() + 1 - width()));
    const int y = std::clamp(remembered.position.y, visible.top(),
                             std::max(visible.top(), visible.bottom() + 1 - height()));
    standAt(QPoint(x, y));
    return true;
  }
  return false;
}

void PetWindow::place(const QRect& available) {
  const Point origin = petOrigin(boxOf(available), hash(), height());
  standAt(QPoint(origin.x, origin.y));
}

void PetWindow::standAt(QPoint origin) {
  move(origin);
  // A window manager may still move a new or stranded window once it manages it: Fluxbox lowers
  // a new one by the title bar it briefly gives it, KWin may put it at the screen's left edge,
  // openbox pulls one back from a screen that went away (see putBack).
  const int64_t touches = view_->touches();
  for (const int ms : {250, 1000}) {
    QTimer::singleShot(ms, this, [this, origin, touches] {
      if (view_->held() || !isVisible()) return;
      const QPoint at = desktop::windowPosition(this).value_or(geometry().topLeft());
      const auto to = putBack({origin.x(), origin.y()}, {at.x(), at.y()}, view_->walking(),
                              view_->touches() != touches);
      if (!to) return;
      if (!desktop::movePet(this, QPoint(to->x, to->y))) move(to->x, to->y);
    });
  }
}

bool PetWindow::offScreen() {
  std::vector<Box> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens.push_back(boxOf(screen->geometry()));
  const QPoint at = position();
  return meadow::offScreen({at.x(), at.y(), width(), height()}, screens);
}

void PetWindow::appear() {
  desktop::preparePet(this);
  // Shaped before it is mapped, so that the window manager's frame takes the shape at once.
  reshape();
  view_->show();
  // Hidden already (the user hid the pets, or a full-screen window covers its screen), it is
  // first mapped as it shows again.
  if (hiding_ == 0) {
    show();
    raise();
    desktop::petShown(this);
    reshape();
  }
  // The input shape follows the picture, not every tick.
  connect(view_, &PetView::onPictureChanged, this, [this] {
    if (!reshape()) view_->update();
  });
  desktop::watchPetPixelRatio(this, [this] {
    if (!reshape()) view_->update();
  });
  if (QWindow* handle = windowHandle()) {
    // On a screen of another scale Qt keeps the window's pixels; the pet takes as many as its
    // size in points needs there, and then its pictures follow.
    connect(handle, &QWindow::screenChanged, view_,
            [this] { QTimer::singleShot(0, view_, [this] { fit(); }); });
  }
  view_->start();
}

bool PetWindow::reshape() {
  const qreal ratio = desktop::petPixelRatio(this).value_or(devicePixelRatioF());
  const Frame& f = view_->clip()[view_->index()];
  const auto& shape = shapes_.shape(
      ratio, {view_->imageIdentity(f.Image), f.Width, f.Height, f.X, f.Y, view_->right()}, [&] {
        auto made = desktop::petShape(this, view_->picture(ratio));
        // Kept by the window system, the picture needs no pixels here: they are decoded again
        // should the pet face the other way or go to a screen of another scale.
        if (made && desktop::petPictureKept(*made)) view_->releaseImage(f.Image);
        return made;
      });
  return desktop::petPictureChanged(this, shape);
}

void PetWindow::fit() {
  // Not while the pointer holds it: the window manager moving it may not take a new size too.
  if (view_->dragging()) {
    QTimer::singleShot(100, view_, [this] { fit(); });
    return;
  }
  if (const auto to = desktop::keepPetSize(this, view_->size())) view_->settle(*to);
  // Once Qt has heard of the new size.
  QTimer::singleShot(150, view_, [this] {
    if (!reshape()) view_->update();
  });
}

void PetWindow::hideFor(unsigned reason, QPoint at) {
  const bool shown = hiding_ == 0;
  hiding_ |= reason;
  if (!shown) return;
  hiddenAt_ = at;
  view_->setPaused(true);
  hide();
}

void PetWindow::showFor(unsigned reason) {
  if ((hiding_ & reason) == 0) return;
  hiding_ &= ~reason;
  if (hiding_ != 0) return;  // still hidden for the other reason
  // Mapped again, a window may be put elsewhere by the window manager (KWin at the screen's
  // edge, Fluxbox below a title bar): the pet goes back to where it was hidden once that is
  // over, and only then walks on.
  const QPoint at = *hiddenAt_;
  hiddenAt_.reset();
  move(at);
  show();
  desktop::petShown(this);
  raise();
  reshape();
  QTimer::singleShot(300, view_, [this, at] {
    if (hiddenAt_) return;  // hidden again meanwhile
    const QPoint now = position();
    if (now != at && !desktop::movePet(this, at)) move(at);
    view_->settle(at);
    view_->setPaused(false);
  });
}

QPoint PetWindow::position() { return desktop::windowPosition(this).value_or(pos()); }

RememberedPet PetWindow::remembered() {
  RememberedPet entry;
  entry.Hash = hash();
  entry.walking = view_->walking();
  if (const QScreen* shown = screen()) {
    entry.screen = shown->name().toStdString();
    entry.screenGeometry = boxOf(shown->geometry());
  }
  // A pet hidden for a full-screen window stands where it was hidden.
  const QPoint at = hiddenAt_ ? *hiddenAt_ : position();
  entry.position = {at.x(), at.y()};
  return entry;
}

}  // namespace meadow
