#include "PetView.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>

#include "labels.h"
#include "shell.h"

namespace meadow {
namespace {

// Frames that look alike draw alike; Step and Ticks do not show.
bool samePicture(const Frame& a, const Frame& b) {
  return a.Image == b.Image && a.Width == b.Width && a.Height == b.Height && a.X == b.X &&
         a.Y == b.Y;
}

}  // namespace

std::unique_ptr<PetView> PetView::create(Prepared prepared) {
  Role& role = prepared.role;
  Motion motion(role.Walk.value_or(std::vector<Frame>{}), role.Idle.value_or(std::vector<Frame>{}),
                prepared.layout.scale);
  std::unique_ptr<PetView> view(new PetView(std::move(role), prepared.layout, std::move(motion)));
  view->images_ = std::move(prepared.images);
  view->sources_ = std::move(prepared.sources);
  for (const auto& [name, image] : view->images_) view->imageBytes_ += image.sizeInBytes();
  // The pixels that can be decoded again are, once the pet shows them: a pet shows a few of its
  // images at a time, and the window system may keep what it showed (see releaseImage).
  for (const auto& [name, source] : view->sources_) view->images_[name] = QImage();
  return view;
}

PetView::PetView(Role role, const Layout& layout, Motion motion)
    : role_(std::move(role)), layout_(layout), motion_(std::move(motion)) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFixedSize(sizeHint());
  shownFrame_ = &motion_.frame();
  shownRight_ = motion_.right();
}

PetView::~PetView() = default;

QSize PetView::sizeHint() const {
  return {static_cast<int>(std::ceil(layout_.width)), static_cast<int>(std::ceil(layout_.height))};
}

const QImage* PetView::image(const std::string& name) const {
  const auto found = images_.find(name);
  if (found == images_.end()) return nullptr;
  if (!found->second.isNull()) return &found->second;
  const auto source = sources_.find(name);
  if (source == sources_.end()) return nullptr;
  const QImage image = decodeAgain(*source->second);
  if (image.isNull()) return nullptr;
  // Every name of the source shares the pixels again.
  for (const auto& [other, same] : sources_) {
    if (same == source->second) images_[other] = image;
  }
  return &found->second;
}

const void* PetView::imageIdentity(const std::string& name) const {
  if (const auto source = sources_.find(name); source != sources_.end()) {
    return source->second.get();
  }
  const auto found = images_.find(name);
  return found == images_.end() ? nullptr : found->second.constBits();
}

void PetView::releaseImage(const std::string& name) {
  const auto source = sources_.find(name);
  if (source == sources_.end()) return;
  for (const auto& [other, same] : sources_) {
    if (same == source->second) images_[other] = QImage();
  }
}

void PetView::start() {
  if (timer_ != nullptr || paused_) return;
  // The membership goes with the view, so the clock never steps a view that is gone.
  timer_ = PetClock::join(static_cast<int>(std::clamp<int64_t>(role_.Tick, 1, INT_MAX)),
                          [this] { tick(); });
}

bool PetView::inWindow() const { return parentWidget() != nullptr; }

std::optional<Span> PetView::visibleSpan() const {
  const QWidget* host = window();
  // The window's own rectangle: asking for its frame's may cost Qt a round trip to the window
  // system on every tick, and a pet's window has no frame to speak of.
  const QRect frame = host->geometry();
  const auto screens = QGuiApplication::screens();
  const bool onScreen = std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
    return screen->geometry().intersects(frame);
  });
  const QScreen* screen = host->screen();
  if (!onScreen || screen == nullptr) return std::nullopt;
  const QRect area = screen->availableGeometry();
  return Span{static_cast<double>(area.x()), static_cast<double>(area.x() + area.width())};
}

// Where the window goes when the window manager keeps windows off the screen it is on, none when
// it may stay.
std::optional<QPoint> PetView::wayBack() const {
  const QWidget* host = window();
  const QScreen* screen = host->screen();
  if (!mayStandOn || screen == nullptr || mayStandOn(screen)) return std::nullopt;
  std::vector<Box> areas;
  for (const QScreen* other : QGuiApplication::screens()) {
    if (!mayStandOn(other)) continue;
    const QRect area = other->availableGeometry();
    areas.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  const QRect at = host->geometry();
  const auto to = comeBack({at.x(), at.y(), at.width(), at.height()}, areas);
  if (!to) return std::nullopt;
  return QPoint(to->x, to->y);
}

// What the hold makes of this tick: a drag the window system ended unseen is over, and a move of
// someone else's is done once the window system and Qt both have the window where it went.
Hold::Step PetView::holdStep() {
  if (hold_.dragging()) {
    // A window manager that moves the window holds the pointer, and its release never reaches
    // the view; where the window system cannot tell, its own drag has held the clock until now.
    const auto down = buttonDown ? buttonDown() : std::nullopt;
    if (down ? !*down : systemMove_) hold_.release();
  }
  bool settled = true;
  if (hold_.settling() && windowPosition) {
    const auto real = windowPosition();
    settled =
        !real || (*real == window()->geometry().topLeft() && settleAt_.value_or(*real) == *real);
  }
  if (!hold_.settling()) settleAt_.reset();
  return hold_.tick(settled);
}

void PetView::tick() {
  if (!inWindow()) return;
  QWidget* host = window();
  switch (holdStep()) {
    case Hold::Step::held:
      motion_.tick(0, 0, std::nullopt);  // the frames play on; the window stays where it is
      redrawIfChanged();
      return;
    case Hold::Step::resume:
      // From where it was dropped, whatever moves of the walk were in flight before.
      walkPosition_.settle(host->x());
      changed();
      break;
    case Hold::Step::walk:
      break;
  }
  // Whole onto a screen the window manager allows, and on from there once it is there: the walk
  // would only ask it again and again for places it refuses.
  if (const auto back = wayBack()) {
    if (!placeWindow || !placeWindow(*back)) host->move(*back);
    settle(*back);
    motion_.tick(0, 0, std::nullopt);
    redrawIfChanged();
    return;
  }
  // Window positions are whole points, steps are not: the fraction is carried, unless the window
  // was moved meanwhile (dragged), in which case it walks on from where it is.
  const double x = walkPosition_.from(host->x());
  const auto visible = motion_.walking() ? visibleSpan() : std::nullopt;
  if (const auto next = motion_.tick(x, host->width(), visible)) {
    if (const auto to = walkPosition_.walkTo(*next)) {
      const QPoint target(*to, host->y());
      if (!placeWindow || !placeWindow(target)) host->move(target);
    }
  }
  redrawIfChanged();
}

// Moving the window needs no repaint; only another frame or another direction does.
void PetView::redrawIfChanged() {
  const Frame& now = motion_.frame();
  const bool right = motion_.right();
  if (&now == shownFrame_ && right == shownRight_) return;
  const bool same = right == shownRight_ && samePicture(now, *shownFrame_);
  shownFrame_ = &now;
  shownRight_ = right;
  if (same) return;
  // The window system may show the new picture by itself; otherwise Qt repaints the view.
  if (isSignalConnected(QMetaMethod::fromSignal(&PetView::onPictureChanged))) {
    emit onPictureChanged();
  } else {
    update();
  }
}

void PetView::settle(QPoint to) {
  settleAt_ = to;
  hold_.settle();
}

void PetView::walk() {
  motion_.walk();
  changed();
}

void PetView::rest() {
  motion_.rest();
  changed();
}

void PetView::changed() { emit onChanged(); }

void PetView::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    timer_.reset();
  } else {
    start();
  }
}

void PetView::library() { emit onLibrary(); }

void PetView::closePet() {
  if (timer_ != nullptr) timer_->stop();  // no tick once the close has begun
  emit onClose();                         // the last use of this view: a receiver may destroy it
}

std::unique_ptr<QMenu> PetView::contextMenu() {
  auto menu = std::make_unique<QMenu>();
  const auto add = [&](std::size_t label, void (PetView::*action)()) {
    // A single & would turn into a mnemonic and vanish from the text.
    QAction* item = menu->addAction(QString::fromStdString(labels()[label]).replace('&', "&&"));
    connect(item, &QAction::triggered, this, action);
    return item;
  };
  // Walk and Rest are a pair: the menu shows which one the pet is doing. Either, chosen, is the
  // user taking the pet over.
  auto* pair = new QActionGroup(menu.get());
  for (QAction* item : {add(kWalk, &PetView::walk), add(kRest, &PetView::rest)}) {
    item->setCheckable(true);
    pair->addAction(item);
    connect(item, &QAction::triggered, this, [this] { hold_.chose(); });
  }
  pair->actions()[walking() ? 0 : 1]->setChecked(true);
  add(kShowLibrary, &PetView::library);
  add(kClose, &PetView::closePet);
  return menu;
}

void PetView::drawFrame(QPainter& painter, const Frame& frame, bool right) const {
  const QImage* picture = image(frame.Image);
  if (picture == nullptr) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (right) {  // mirrored about the anchor line
    painter.translate(2 * layout_.cx, 0);
    painter.scale(-1, 1);
  }
  const Rect r = drawRect(frame, layout_, height());
  painter.drawImage(QRectF(r.x, r.y, r.width, r.height), *picture);
}

QImage PetView::picture(qreal ratio) const {
  QImage picture(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  drawFrame(painter, motion_.frame(), motion_.right());
  return picture;
}

// Drawing a frame scaled, and mirrored when facing right, costs far more than copying pixels and
// would be paid on every frame change of every pet; so each frame is drawn once, at its place, and
// copied from then on. Only the current direction is kept, which turns seldom, and no more bytes
// than the decoded images take: beyond that frames are drawn directly.
const PetView::Placed* PetView::placedPicture(const Frame& frame, qreal pixelRatio) {
  const bool right = motion_.right();
  if (right != placedRight_ || pixelRatio != placedRatio_) {
    placed_.clear();
    placedBytes_ = 0;
    placedRight_ = right;
    placedRatio_ = pixelRatio;
  }
  if (const auto found = placed_.find(&frame); found != placed_.end()) {
    return &found->second;
  }
  const QImage* source = image(frame.Image);
  if (source == nullptr) return nullptr;
  QTransform place = QTransform::fromScale(pixelRatio, pixelRatio);
  if (right) place.translate(2 * layout_.cx, 0).scale(-1, 1);
  const Rect r = drawRect(frame, layout_, height());
  const QRect bounds = place.mapRect(QRectF(r.x, r.y, r.width, r.height)).toAlignedRect() &
                       QRect(QPoint(), size() * pixelRatio);
  if (bounds.isEmpty()) return nullptr;
  const int64_t bytes = int64_t{bounds.width()} * bounds.height() * 4;
  if (placedBytes_ + bytes > imageBytes_) return nullptr;
  QImage picture(bounds.size(), QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull()) return nullptr;
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.translate(-bounds.topLeft());
    painter.scale(pixelRatio, pixelRatio);
    drawFrame(painter, frame, right);
  }
  placedBytes_ += bytes;
  return &placed_.insert_or_assign(&frame, Placed{bounds.topLeft(), std::move(picture)})
              .first->second;
}

void PetView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const Frame& frame = motion_.frame();
  const qreal ratio = devicePixelRatioF();
  if (const Placed* placed = placedPicture(frame, ratio)) {
    // Over a cleared view a copy is what drawing over it gives.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.resetTransform();
    painter.scale(1 / ratio, 1 / ratio);
    painter.drawImage(placed->at, placed->picture);
    return;
  }
  drawFrame(painter, frame, motion_.right());
}

void PetView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !inWindow()) {
    QWidget::mousePressEvent(event);
    return;
  }
  hold_.press();
  // A window Qt does not show (a layer surface's) is the platform's to move, by our drag.
  QWindow* handle =
      window()->testAttribute(Qt::WA_DontShowOnScreen) ? nullptr : window()->windowHandle();
  systemMove_ = handle != nullptr && (!windowManagerDrags || windowManagerDrags()) &&
                handle->startSystemMove();
  if (systemMove_) return;
  // No window manager to move it: follow the pointer ourselves.
  dragOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void PetView::mouseMoveEvent(QMouseEvent* event) {
  if (dragOffset_ && (event->buttons() & Qt::LeftButton) && inWindow()) {
    const QPoint to = event->globalPosition().toPoint() - *dragOffset_;
    // The platform places a window Qt does not show; Qt moves the others.
    if (!window()->testAttribute(Qt::WA_DontShowOnScreen) || !placeWindow || !placeWindow(to)) {
      window()->move(to);
    }
  }
}

void PetView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragOffset_.reset();
  hold_.release();
}

void PetView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu is parentless and local: closing the pet from it may destroy this view.
  const auto menu = contextMenu();
  hold_.menu(true);
  const QPointer<PetView> self(this);
  emit menuOpening(menu.get());
  menu->exec(placeMenu ? placeMenu(event->globalPos(), menu->sizeHint()) : event->globalPos());
  if (self) hold_.menu(false);
}

}  // namespace meadow
