#include "base64.h"
#include "PetView.h"

#include <QActionGroup>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "labels.h"
#include "parallel.h"

namespace meadow {
namespace {

// Memory for one pet's images. Drawn, every image is at most 160 points on its longest side, but a
// legal pack may name thousands of sprites: 16,000 of them would take 1.6 GB at one pixel per
// point. A pet gets at most 256 MiB of decoded images (the largest pack the tool passes, 160
// sprites, takes 16 MiB at one pixel per point and 64 MiB at two); more fails the load, and is
// found from the images' headers before any image is decoded.
constexpr int64_t kPetImageBytes = int64_t{256} << 20;
// Qt decodes an image whole before it scales it down, so what a decode costs is the image's own
// size, not the size it is drawn at. The tool passes sprites of up to 8192 x 8192 (512 MiB at 16
// bits per channel, over a minute to decode), though no image is drawn larger than 160 points:
// one image may have at most 4096 x 4096 pixels (128 MiB at 16 bits, Qt's own allocation limit),
// and all the distinct images of a pet 64 million pixels together, both read from the headers
// before anything is decoded. The largest pack the tool passes that is drawn sensibly (160
// sprites filling its 32 MiB of images) has under 9 million.
constexpr int64_t kLargestSpriteArea = int64_t{4096} * 4096;
constexpr int64_t kPetNaturalArea = int64_t{64} << 20;
constexpr int kLargestSpriteMiB = 128;
// Images larger than this are decoded one at a time in the whole application, so that loads
// decoding side by side hold at most one full-size large image at once.
constexpr int64_t kSmallArea = int64_t{1024} * 1024;

std::mutex largeDecodes;

// One image to decode: its bytes, and the size it is decoded at (invalid: as it comes).
struct Job {
  const Job* same = nullptr;  // an earlier job with the same bytes, decoded in its place
  const std::string* name = nullptr;
  const Bytes* bytes = nullptr;
  bool encoded = false;  // `text` (base64) stands in place of `bytes`, decoded where the image is
  std::string_view text;
  Bytes owned;  // a text decoded ahead, when its header had to be read whole
  QSize target;
  bool large = true;
  QImage image;
};

QByteArray rawData(const Bytes& bytes) {
  return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The size `bytes` is decoded at, no larger than it is drawn: `scale` points per pixel on screens
// of up to `pixelRatio` device pixels per point, never enlarged (the painter stretches small
// images). False when the header asks for more than a sprite may be.
// A PNG's size from its first 24 bytes (signature, IHDR's length and type, width, height).
QSize pngSize(const Bytes& head) {
  static constexpr char kStart[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
  if (head.size() < 24 || head.compare(0, 16, kStart, 16) != 0) return {};
  const auto word = [&](std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  const uint32_t width = word(16), height = word(20);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

// The image's size as its header gives it, invalid when only decoding can tell. A text is read
// from its first 32 characters when it is a PNG (as everything the tool passes is), else whole.
QSize naturalSize(Job& job) {
  if (job.encoded) {
    Bytes head;
    if (job.text.size() > 32 && wanderkin::decodeBase64(job.text.substr(0, 32), head)) {
      if (const QSize size = pngSize(head); size.isValid()) return size;
    }
    if (!wanderkin::decodeBase64(job.text, job.owned)) return {};
    job.bytes = &job.owned;
    job.encoded = false;
  }
  QByteArray data = rawData(*job.bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer).size();
}

// Adds the image's pixels as it comes to `pixels`.
bool plan(Job& job, double scale, double pixelRatio, int64_t& pixels) {
  const QSize natural = naturalSize(job);
  if (!natural.isValid()) return true;  // only decoding can tell; done alone, checked after
  const int64_t area = int64_t{natural.width()} * natural.height();
  if (area > kLargestSpriteArea) return false;
  pixels += area;
  const QSize drawn(static_cast<int>(std::ceil(natural.width() * scale * pixelRatio)),
                    static_cast<int>(std::ceil(natural.height() * scale * pixelRatio)));
  job.target = drawn.boundedTo(natural).expandedTo(QSize(1, 1));
  if (job.target == natural) job.target = QSize();
  job.large = area > kSmallArea;
  return true;
}

int64_t bytesOf(const QSize& size) { return int64_t{size.width()} * size.height() * 4; }

bool decode(Job& job) {
  // One buffer per thread for the texts' bytes, reused from image to image.
  thread_local Bytes decoded;
  if (job.encoded && !wanderkin::decodeBase64(job.text, decoded)) return false;
  QByteArray data = rawData(job.encoded ? decoded : *job.bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull() || int64_t{image.width()} * image.height() > kLargestSpriteArea) return false;
  // The format the raster painter draws from fastest, and the one to scale in: the reader's own
  // scaling of the straight-alpha image took five times as long (3.8 against 0.7 ms for a 256 x
  // 256 sprite), and premultiplied pixels scale without fringes.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (job.target.isValid() && job.target != image.size() && !image.isNull()) {
    image = image.scaled(job.target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  job.image = std::move(image);
  return !job.image.isNull();
}

// Decodes every job that stands for itself, small images on several threads; false as soon as
// one fails or `cancelled` is set.
bool decodeAll(std::vector<Job>& jobs, const std::atomic<bool>* cancelled) {
  std::vector<Job*> small, large;
  for (Job& job : jobs) {
    if (job.same == nullptr) (job.large ? large : small).push_back(&job);
  }
  std::atomic<bool> failed = false;
  const auto stop = [&] { return failed || (cancelled != nullptr && *cancelled); };
  shareWork(small.size(), [&](std::size_t i) {
    if (stop() || !decode(*small[i])) failed = true;
    return !failed;
  });
  for (Job* job : large) {
    if (stop()) return false;
    std::lock_guard lock(largeDecodes);
    if (!decode(*job)) failed = true;
  }
  return !stop();
}

// The bytes a job stands for, as they lie: a text or decoded bytes.
std::string_view contentOf(const Job& job) { return job.encoded ? job.text : *job.bytes; }

// Frames that look alike draw alike; Step and Ticks do not show.
bool samePicture(const Frame& a, const Frame& b) {
  return a.Image == b.Image && a.Width == b.Width && a.Height == b.Height && a.X == b.X &&
         a.Y == b.Y;
}

}  // namespace

std::expected<PetView::Prepared, PackError> PetView::prepare(Role role, double pixelRatio,
                                                             const std::atomic<bool>* cancelled) {
  return prepare(EncodedRole{.role = std::move(role), .output = nullptr, .images = {}}, pixelRatio,
                 cancelled);
}

std::expected<PetView::Prepared, PackError> PetView::prepare(EncodedRole encoded, double pixelRatio,
                                                             const std::atomic<bool>* cancelled) {
  Role& role = encoded.role;
  std::vector<Frame> all = role.Walk.value_or(std::vector<Frame>{});
  if (role.Idle) all.insert(all.end(), role.Idle->begin(), role.Idle->end());
  const auto layout = layoutOf(all);
  if (!layout) return std::unexpected(PackError::unreadable);

  static std::once_flag raised;
  std::call_once(raised, [] {
    const int limit = QImageReader::allocationLimit();
    if (limit != 0 && limit < kLargestSpriteMiB) {
      QImageReader::setAllocationLimit(kLargestSpriteMiB);
    }
  });
  pixelRatio = std::max(pixelRatio, 1.0);
  std::vector<Job> jobs(role.Images.size() + encoded.images.size());
  std::size_t i = 0;
  for (const auto& [name, bytes] : role.Images) {
    jobs[i].name = &name;
    jobs[i++].bytes = &bytes;
  }
  for (const auto& [name, text] : encoded.images) {
    jobs[i].name = &name;
    jobs[i].encoded = true;
    jobs[i++].text = text;
  }
  // The same bytes under several names are one image: decoded once, counted once.
  std::unordered_map<std::string_view, const Job*> distinct;
  for (Job& job : jobs) {
    const auto [first, added] = distinct.try_emplace(contentOf(job), &job);
    if (!added) job.same = first->second;
  }
  int64_t total = 0, natural = 0;
  for (Job& job : jobs) {
    if (job.same != nullptr) continue;
    if (!plan(job, layout->scale, pixelRatio, natural)) {
      return std::unexpected(PackError::unreadable);
    }
    // An image of unknown size counts once decoded.
    if (job.target.isValid()) total += bytesOf(job.target);
    if (total > kPetImageBytes || natural > kPetNaturalArea) {
      return std::unexpected(PackError::unreadable);
    }
  }
  if (!decodeAll(jobs, cancelled)) return std::unexpected(PackError::unreadable);

  Prepared prepared{.role = {}, .layout = *layout, .images = {}};
  total = 0;
  for (Job& job : jobs) {
    if (job.same == nullptr) total += bytesOf(job.image.size());
    if (total > kPetImageBytes) return std::unexpected(PackError::unreadable);
  }
  // A name whose bytes another image has shares that one's pixels.
  for (Job& job : jobs) {
    prepared.images.emplace(*job.name, job.same != nullptr ? job.same->image : job.image);
  }
  jobs.clear();
  role.Images.clear();  // decoded now; the bytes would only take memory
  encoded.images.clear();
  encoded.output.reset();
  prepared.role = std::move(role);
  return prepared;
}

std::unique_ptr<PetView> PetView::create(Prepared prepared) {
  Role& role = prepared.role;
  Motion motion(role.Walk.value_or(std::vector<Frame>{}), role.Idle.value_or(std::vector<Frame>{}),
                prepared.layout.scale);
  std::unique_ptr<PetView> view(new PetView(std::move(role), prepared.layout, std::move(motion)));
  view->images_ = std::move(prepared.images);
  for (const auto& [name, image] : view->images_) view->imageBytes_ += image.sizeInBytes();
  return view;
}

std::expected<std::unique_ptr<PetView>, PackError> PetView::create(Role role) {
  auto prepared = prepare(std::move(role), qApp->devicePixelRatio());
  if (!prepared) return std::unexpected(prepared.error());
  return create(std::move(*prepared));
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

void PetView::tick() {
  if (!inWindow()) return;
  QWidget* host = window();
  if (hold_.dragging()) {
    // A window manager that moves the window holds the pointer, and its release never reaches
    // the view; where the window system cannot tell, its own drag has held the clock until now.
    const auto down = buttonDown ? buttonDown() : std::nullopt;
    if (down ? !*down : systemMove_) hold_.release();
  }
  bool settled = true;
  if (hold_.settling() && windowPosition) {
    const auto real = windowPosition();
    settled = !real || (*real == host->geometry().topLeft() && settleAt_.value_or(*real) == *real);
  }
  if (!hold_.settling()) settleAt_.reset();
  switch (hold_.tick(settled)) {
    case Hold::Step::held:
      motion_.tick(0, 0, std::nullopt);  // the frames play on; the window stays where it is
      redrawIfChanged();
      return;
    case Hold::Step::resume:
      // From where it was dropped, whatever moves of the walk were in flight before.
      placement_.settle(host->x());
      changed();
      break;
    case Hold::Step::walk:
      break;
  }
  // Window positions are whole points, steps are not: the fraction is carried, unless the window
  // was moved meanwhile (dragged), in which case it walks on from where it is.
  const double x = placement_.from(host->x());
  const auto visible = motion_.walking() ? visibleSpan() : std::nullopt;
  if (const auto next = motion_.tick(x, host->width(), visible)) {
    if (const auto to = placement_.walkTo(*next)) {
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
  if (!onPictureChanged || !onPictureChanged()) update();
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

void PetView::changed() {
  if (!onChanged) return;
  auto call = onChanged;  // the owner may replace the callback while it runs
  call();
}

void PetView::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    timer_.reset();
  } else {
    start();
  }
}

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
    return item;
  };
  // Walk and Rest are a pair: the menu shows which one the pet is doing.
  auto* pair = new QActionGroup(menu.get());
  for (QAction* item : {add(7, &PetView::walk), add(8, &PetView::rest)}) {
    item->setCheckable(true);
    pair->addAction(item);
  }
  pair->actions()[walking() ? 0 : 1]->setChecked(true);
  add(6, &PetView::library);
  add(9, &PetView::closePet);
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

QImage PetView::picture() const {
  const qreal ratio = devicePixelRatioF();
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
  ++presses_;
  QWindow* handle = window()->windowHandle();
  systemMove_ = handle != nullptr && handle->startSystemMove();
  if (systemMove_) return;
  // No window manager to move it: follow the pointer ourselves.
  dragOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void PetView::mouseMoveEvent(QMouseEvent* event) {
  if (dragOffset_ && (event->buttons() & Qt::LeftButton) && inWindow()) {
    window()->move(event->globalPosition().toPoint() - *dragOffset_);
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
  menu->exec(event->globalPos());
  if (self) hold_.menu(false);
}

}  // namespace meadow
