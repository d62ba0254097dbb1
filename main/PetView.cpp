#include "PetView.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>

#include "labels.h"

namespace meadow {
namespace {

// Qt refuses by default to decode an image that needs more than 128 MiB; the largest legal sprite,
// 8192 × 8192 at 16 bits per channel, needs 512 MiB while it is read.
constexpr int kLargestSpriteMiB = 512;

// Decodes `bytes` no larger than it is drawn: `scale` points per pixel on screens of up to
// `pixelRatio` device pixels per point. Never enlarged here; the painter stretches small images.
std::optional<QImage> decodeImage(const Bytes& bytes, double scale, double pixelRatio) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize natural = reader.size();
  if (natural.isValid()) {
    const QSize drawn(static_cast<int>(std::ceil(natural.width() * scale * pixelRatio)),
                      static_cast<int>(std::ceil(natural.height() * scale * pixelRatio)));
    const QSize target = drawn.boundedTo(natural).expandedTo(QSize(1, 1));
    if (target != natural) reader.setScaledSize(target);
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Frames that look alike draw alike; Step and Ticks do not show.
bool samePicture(const Frame& a, const Frame& b) {
  return a.Image == b.Image && a.Width == b.Width && a.Height == b.Height && a.X == b.X &&
         a.Y == b.Y;
}

}  // namespace

std::expected<std::unique_ptr<PetView>, PackError> PetView::create(Role role) {
  std::vector<Frame> walk = role.Walk.value_or(std::vector<Frame>{});
  std::vector<Frame> idle = role.Idle.value_or(std::vector<Frame>{});
  std::vector<Frame> all = walk;
  all.insert(all.end(), idle.begin(), idle.end());
  const auto layout = layoutOf(all);
  if (!layout) return std::unexpected(PackError::unreadable);

  const int limit = QImageReader::allocationLimit();
  if (limit != 0 && limit < kLargestSpriteMiB) QImageReader::setAllocationLimit(kLargestSpriteMiB);
  const double pixelRatio = std::max(qApp->devicePixelRatio(), 1.0);
  std::map<std::string, QImage> images;
  for (const auto& [name, bytes] : role.Images) {
    auto image = decodeImage(bytes, layout->scale, pixelRatio);
    if (!image) return std::unexpected(PackError::unreadable);
    images.emplace(name, std::move(*image));
  }
  role.Images.clear();  // decoded now; the bytes would only take memory

  std::unique_ptr<PetView> view(new PetView(
      std::move(role), *layout, Motion(std::move(walk), std::move(idle), layout->scale)));
  view->images_ = std::move(images);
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
  return found == images_.end() ? nullptr : &found->second;
}

void PetView::start() {
  if (timer_ != nullptr) return;
  // A child of the view: it goes with the view, and its action never outlives it.
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(static_cast<int>(std::clamp<int64_t>(role_.Tick, 1, INT_MAX)));
  connect(timer_, &QTimer::timeout, this, &PetView::tick);
  timer_->start();
}

bool PetView::inWindow() const { return parentWidget() != nullptr; }

std::optional<Span> PetView::visibleSpan() const {
  const QWidget* host = window();
  const QRect frame = host->frameGeometry();
  const auto screens = QGuiApplication::screens();
  const bool onScreen = std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
    return screen->geometry().intersects(frame);
  });
  const QScreen* screen = host->screen();
  if (!onScreen || screen == nullptr) return std::nullopt;
  const QRect area = screen->availableGeometry();
  return Span{static_cast<double>(area.x()), static_cast<double>(area.x() + area.width())};
}

void PetView::tick() {
  if (!inWindow()) return;
  QWidget* host = window();
  // Window positions are whole points, steps are not: carry the fraction, unless the window was
  // moved meanwhile (dragged), in which case it walks on from where it is.
  if (std::lround(exactX_) != host->x()) exactX_ = host->x();
  const auto visible = motion_.walking() ? visibleSpan() : std::nullopt;
  if (const auto x = motion_.tick(exactX_, host->width(), visible)) {
    exactX_ = *x;
    const int to = static_cast<int>(std::lround(*x));
    if (to != host->x()) host->move(to, host->y());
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
  update();
  if (onPictureChanged) onPictureChanged();
}

void PetView::walk() { motion_.walk(); }

void PetView::rest() { motion_.rest(); }

void PetView::library() {
  if (!onLibrary) return;
  auto call = onLibrary;  // the owner may replace or drop the callback while it runs
  call();
}

void PetView::closePet() {
  if (timer_ != nullptr) timer_->stop();  // no tick once the close has begun
  if (!onClose) return;
  auto call = onClose;  // the owner may destroy this view, and with it onClose, while it runs
  call();
}

std::unique_ptr<QMenu> PetView::contextMenu() {
  auto menu = std::make_unique<QMenu>();
  const auto add = [&](std::size_t label, void (PetView::*action)()) {
    // A single & would turn into a mnemonic and vanish from the text.
    QAction* item = menu->addAction(QString::fromStdString(labels()[label]).replace('&', "&&"));
    connect(item, &QAction::triggered, this, action);
  };
  add(7, &PetView::walk);
  add(8, &PetView::rest);
  add(6, &PetView::library);
  add(9, &PetView::closePet);
  return menu;
}

void PetView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const Frame& frame = motion_.frame();
  const QImage* picture = image(frame.Image);
  if (picture == nullptr) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (motion_.right()) {  // mirrored about the anchor line
    painter.translate(2 * layout_.cx, 0);
    painter.scale(-1, 1);
  }
  const Rect r = drawRect(frame, layout_, height());
  painter.drawImage(QRectF(r.x, r.y, r.width, r.height), *picture);
}

void PetView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !inWindow()) {
    QWidget::mousePressEvent(event);
    return;
  }
  QWindow* handle = window()->windowHandle();
  if (handle != nullptr && handle->startSystemMove()) return;
  // No window manager to move it: follow the pointer ourselves.
  dragOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void PetView::mouseMoveEvent(QMouseEvent* event) {
  if (dragOffset_ && (event->buttons() & Qt::LeftButton) && inWindow()) {
    window()->move(event->globalPosition().toPoint() - *dragOffset_);
  }
}

void PetView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragOffset_.reset();
}

void PetView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu is parentless and local: closing the pet from it may destroy this view.
  const auto menu = contextMenu();
  menu->exec(event->globalPos());
}

}  // namespace meadow
