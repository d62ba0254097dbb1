// The desktop seam on Linux: pets as X11 windows, on an X server or a Wayland compositor's
// XWayland; where pets are layer surfaces each call goes on to pet_surface_wayland.cpp.
#include <malloc.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "desktop.h"
#include "pet_surface_wayland.h"
#include "shell.h"
#include "wayland_path.h"
#include "wayland_probe.h"
#include "x11_rules.h"

namespace meadow::desktop {

namespace {
xcb_connection_t* connection();
bool throughXWayland();
bool petsUnmanaged();
}  // namespace

// The picture's pixels that are not fully transparent, as y-x banded rectangles: runs row by row,
// with rows whose runs match merged into one band; and the picture itself on the server, when it
// could be put there, so that showing it again costs two small requests instead of a repaint.
struct PetShape {
  std::vector<xcb_rectangle_t> runs;
  QRegion region;  // the same pixels
  xcb_pixmap_t pixmap = XCB_NONE;
  xcb_window_t window = XCB_NONE;  // whose room on the server the pixmap takes
  int64_t bytes = 0;
  std::shared_ptr<const layers::Picture> layer;  // a layer surface's picture instead

  PetShape() = default;
  PetShape(const PetShape&) = delete;
  PetShape& operator=(const PetShape&) = delete;
  ~PetShape();
};

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// The X connection when Qt runs on xcb, else null.
xcb_connection_t* connection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Atoms are interned once per name; picture changes ask for them every few frames.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  static std::map<std::string, xcb_atom_t> known;
  if (auto it = known.find(name); it != known.end()) return it->second;
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
  if (!reply) return XCB_ATOM_NONE;
  return known[name] = reply->atom;
}

struct Root {
  xcb_window_t window = XCB_NONE;
  int number = 0;
};

// The root window the panel lives under and its screen's number.
Root rootOf(xcb_connection_t* c, xcb_window_t window) {
  // With one screen, as nearly always, there is nothing to ask.
  if (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem == 1) return {it.data->root, 0};
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) return {};
  int number = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0;
       xcb_screen_next(&it), ++number) {
    if (it.data->root == geometry->root) return {geometry->root, number};
  }
  return {geometry->root, 0};
}

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// KWin keeps a window out of its window switcher (Alt+Tab) only for a state of its own.
const char* const kStates[] = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                               "_NET_WM_STATE_ABOVE", "_KDE_NET_WM_STATE_SKIP_SWITCHER"};

xcb_window_t windowOf(QWidget* panel) { return static_cast<xcb_window_t>(panel->winId()); }

void sendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                const uint32_t (&data)[5]) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// QRegion keeps its rectangles y-x banded.
std::vector<xcb_rectangle_t> rectanglesOf(const QRegion& region) {
  std::vector<xcb_rectangle_t> rectangles;
  for (const QRect& r : region) {
    rectangles.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                          static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
  }
  return rectangles;
}

// Gives `window` the outline of `shape`, so that clicks on its transparent pixels reach what lies
// beneath; window managers copy it onto their frames.
// - Without a compositor the outline is the bounding shape, which leaves the transparent pixels
//   out: drawn, they would show as black. The input shape is left alone, as a window takes input
//   only within its bounding shape anyway; setting it too would double the work of the server
//   and of the window manager, which reshapes its frame for each change of either (a pet changes
//   its picture several times a second).
// - With one, the compositor blends the transparent pixels, and the outline is the input shape.
//   A bounding shape that shrinks there leaves black behind: the compositor may draw the window's
//   old outline once more after the window manager's frame has lost the pixels under it, and
//   nothing repaints them until the pet's picture changes again. So the bounding shape is `reach`,
//   every outline the window has shown so far, which only ever grows: window managers that copy
//   no input shape onto their frames (IceWM) still let clicks through outside it.
// `switched` says that the other way was in force before, whose shape is taken off.
// Through XWayland, Mutter 43 (GNOME) resets the input region of an X window's surface to the
// whole window at each of its commits, and takes the input shape in again only at a commit that
// follows a change of the window's shapes: a picture committed after an unchanged shape takes
// every click. So there the input shape is never the same twice in a row (`sent`, the last one):
// the same outline again also takes in one pixel of the window (`pixels` in size) outside its
// bounding shape, where no click can land either way.
void applyShape(xcb_connection_t* c, xcb_window_t window, const PetShape& shape, bool composited,
                QRegion& reach, bool switched = false, QRegion* sent = nullptr,
                QSize pixels = QSize()) {
  // An empty list makes the shape empty, so a blank frame lets every click through.
  const std::vector<xcb_rectangle_t>& runs = shape.runs;
  if (!composited) {
    // No mask is the whole window again.
    if (switched) xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    reach = QRegion();
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         window, 0, 0, runs.size(), runs.data());
    xcb_flush(c);
    return;
  }
  const bool grows = switched || !(shape.region - reach).isEmpty();
  if (grows) reach += shape.region;
  QRegion input = shape.region;
  if (sent != nullptr && input == *sent) {
    // Past the whole window in reach, a transparent pixel takes clicks every other time.
    const QRect whole(QPoint(), pixels);
    for (const QRegion& taken : {reach, shape.region}) {
      if (const QRegion spare = QRegion(whole) - taken; !spare.isEmpty()) {
        input += QRect(spare.begin()->topLeft(), QSize(1, 1));
        break;
      }
    }
  }
  if (sent != nullptr) *sent = input;
  if (input == shape.region) {
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_YX_BANDED,
                         window, 0, 0, runs.size(), runs.data());
  } else {
    const std::vector<xcb_rectangle_t> rectangles = rectanglesOf(input);
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_YX_BANDED,
                         window, 0, 0, rectangles.size(), rectangles.data());
  }
  if (grows) {
    const std::vector<xcb_rectangle_t> rectangles = rectanglesOf(reach);
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         window, 0, 0, rectangles.size(), rectangles.data());
  }
  xcb_flush(c);
}

// Through XWayland: once the server has the shapes just sent, and so has told the compositor of
// them, the window's surface commits once more (one pixel of it copied onto itself, inside its
// bounding shape `reach`, where drawing is not clipped away), so that Mutter takes them in after
// whatever else the window committed meanwhile.
void commitAfterShape(xcb_connection_t* c, xcb_window_t window, const QRegion& reach) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (reach.isEmpty()) return;
  const QPoint at = reach.begin()->topLeft();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_copy_area(c, window, window, gc, at.x(), at.y(), at.x(), at.y(), 1, 1);
  xcb_free_gc(c, gc);
  xcb_flush(c);
}

bool sameRuns(const PetShape& a, const PetShape& b) {
  return std::equal(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end(),
                    [](const xcb_rectangle_t& p, const xcb_rectangle_t& q) {
                      return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
                    });
}

// Whether pictures can go to the server as they are: the window's depth when its pixels are 32 bits
// of (alpha,) red, green and blue in the byte order of our images, none otherwise.
std::optional<uint8_t> pictureDepth(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!attributes || !geometry || (geometry->depth != 32 && geometry->depth != 24)) {
    return std::nullopt;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  const bool ours = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) ==
                    (QSysInfo::ByteOrder == QSysInfo::LittleEndian);
  bool wide = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == geometry->depth) wide = f.data->bits_per_pixel == 32;
  }
  if (!ours || !wide) return std::nullopt;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s)) {
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != attributes->visual) continue;
        const bool rgb = v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                         v.data->blue_mask == 0xff;
        return rgb ? std::optional<uint8_t>(geometry->depth) : std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// What the pets' windows need from the server's events.
// - Around mapping and when a window manager (re)starts and reparents the pets, Qt's idea of
//   where a window is can lag behind the server's; the pet walks from Qt's idea, so it is set to
//   the real position whenever the window has been mapped (a reparented window is mapped anew).
// - A window that shows its picture as its background is repainted by the server wherever it is
//   exposed; Qt, answering the exposure with its own older picture, is left out once it has seen
//   the window exposed at all.
class PetWatcher : public QAbstractNativeEventFilter {
 public:
  struct Pet {
    QPointer<QWidget> panel;
    std::shared_ptr<const PetShape> shape;  // the last one
    std::optional<uint8_t> depth;           // of pictures the server can keep
    int64_t pictureBytes = 0;               // kept on the server so far
    bool background = false;                // shows its picture as its background
    QRegion reach;    // of its bounding shape under a compositor (see applyShape)
    QSize reachSize;  // the window's size in pixels that `reach` was gathered at
    QRegion input;    // the input shape last sent, through XWayland (see applyShape)
    // A dock's screen, where it was last heard to be (settleLayer).
    const QScreen* screen = nullptr;
  };

  static PetWatcher& instance() {
    static PetWatcher* watcher = [] {
      auto* w = new PetWatcher;  // lives as long as the application's event dispatching
      qApp->installNativeEventFilter(w);
      return w;
    }();
    return *watcher;
  }
  void watch(xcb_connection_t* c, xcb_window_t window, QWidget* panel) {
    std::erase_if(pets_, [](const auto& entry) { return entry.second.panel.isNull(); });
    Pet pet;
    pet.panel = panel;
    pet.depth = pictureDepth(c, window);
    pets_[window] = std::move(pet);
    if (!compositorWatched_) watchCompositor(c);
  }
  // The pets are docks from now on (petsAreDocks).
  void stackAsDocks() { docks_ = true; }
  // Whether a compositing manager draws the screen, as last heard.
  bool composited() const { return composited_; }
  Pet* find(xcb_window_t window) {
    const auto it = pets_.find(window);
    return it == pets_.end() ? nullptr : &it->second;
  }
  // Through XWayland, ahead of a move: the server reports a moved window as damaged, so its
  // surface commits without a new picture, and needs a shape of its own too (see applyShape). The
  // compositor, which carries the move out, hears of the shape first.
  void shapeBeforeMove(xcb_window_t window) {
    xcb_connection_t* c = connection();
    Pet* pet = find(window);
    if (!c || !pet || pet->panel.isNull() || !pet->shape) return;
    applyShape(c, window, *pet->shape, composited_, pet->reach, false, &pet->input, pet->reachSize);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    xcb_window_t window = XCB_NONE;
    bool mapped = false;
    const uint8_t kind = event->response_type & ~0x80;
    if (xfixesEvent_ != 0 && kind == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
      if (notify->selection == compositorSelection_) compositorChanged(notify->owner != XCB_NONE);
      return false;
    }
    switch (kind) {
      case XCB_EXPOSE: {
        const Pet* pet = find(reinterpret_cast<xcb_expose_event_t*>(event)->window);
        if (pet == nullptr || !pet->background || pet->panel.isNull()) return false;
        const QWindow* handle = pet->panel->windowHandle();
        return handle != nullptr && handle->isExposed();
      }
      case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (map->event != map->window) return false;  // the root's copy (PetStacking)
        window = map->window;
        mapped = true;
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (configure->event != configure->window) return false;
        const Pet* pet = find(configure->window);
        // Qt takes a real ConfigureNotify's position for one relative to a frame and asks the
        // server where the window is, a round trip for every step of every pet. An unmanaged pet
        // is a child of the root, whose coordinates the event carries already: marked as sent
        // (as a window manager's are, in root coordinates by ICCCM), it is taken as it is.
        if (pet != nullptr && petsUnmanaged()) configure->response_type |= 0x80;
        // Once Qt knows where the window is now.
        if (docks_ && pet != nullptr && !pet->panel.isNull()) {
          QTimer::singleShot(0, pet->panel.data(), [this, panel = pet->panel] {
            if (!panel.isNull()) settleLayer(panel);
          });
        }
        return false;
      }
      case XCB_REPARENT_NOTIFY: {
        const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        if (reparent->event != reparent->window) return false;
        window = reparent->window;
        break;
      }
      default:
        return false;
    }
    if (const Pet* pet = find(window); pet != nullptr && !pet->panel.isNull()) {
      // After Qt has handled the event itself. The window manager may take a client's shape
      // over when it manages it, before a change that was sent meanwhile reaches it: the shape
      // is sent again once the window is mapped.
      QTimer::singleShot(0, pet->panel.data(), [this, window, mapped, panel = pet->panel] {
        // Only a mapped window is where the window manager put it: just reparented, its new
        // frame may not have been placed yet.
        if (mapped) sync(panel);
        reshape(window, true);
      });
      // Through XWayland the surface of a window just mapped commits as Qt paints it, at Qt's
      // pace: the shape goes to the compositor again after that.
      if (mapped && throughXWayland()) {
        QTimer::singleShot(kMappedPaints, pet->panel.data(), [this, window] { reshape(window); });
      }
    }
    return false;
  }

 private:
  // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs (EWMH); XFixes
  // reports every change of its owner, also when the owner ends without giving it up.
  void watchCompositor(xcb_connection_t* c) {
    compositorWatched_ = true;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) return;
    // The version this client speaks must be told before any other XFixes request.
    std::free(xcb_xfixes_query_version_reply(
        c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    compositorSelection_ = atom(c, "_NET_WM_CM_S0");
    if (compositorSelection_ == XCB_ATOM_NONE) return;
    xfixesEvent_ = xfixes->first_event;
    xcb_xfixes_select_selection_input(c, screen->root, compositorSelection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Asked after the events, so that no change falls in between.
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, compositorSelection_), nullptr));
    composited_ = owner && owner->owner != XCB_NONE;
  }

  // Every pet's outline goes over to the other way.
  void compositorChanged(bool composited) {
    if (composited == composited_) return;
    composited_ = composited;
    for (auto& [window, pet] : pets_) reshape(window, true);
  }

  // The pet's last outline sent again (`switched`: see applyShape), and through XWayland taken
  // in by the compositor.
  void reshape(xcb_window_t window, bool switched = false) {
    xcb_connection_t* c = connection();
    Pet* pet = find(window);
    if (!c || !pet || pet->panel.isNull() || !pet->shape) return;
    const bool xwayland = throughXWayland();
    applyShape(c, window, *pet->shape, composited_, pet->reach, switched,
               xwayland ? &pet->input : nullptr, pet->reachSize);
    if (xwayland) commitAfterShape(c, window, pet->reach);
  }
  // How long after its mapping a window's first paints have gone to the server.
  static constexpr int kMappedPaints = 250;

  // Mutter settles a window's layer when the stacking changes, not when the window goes over to
  // another monitor: a dock taken onto one that shows a full-screen window would stay above it.
  // Its ABOVE state, which a dock's layer does not depend on, taken off and given back makes
  // Mutter settle every window's layer anew, after the move it has told of.
  void settleLayer(QWidget* panel) {
    xcb_connection_t* c = connection();
    const xcb_window_t window = windowOf(panel);
    Pet* pet = find(window);
    const QScreen* screen = QGuiApplication::screenAt(panel->geometry().center());
    if (c == nullptr || pet == nullptr || screen == pet->screen) return;
    const bool first = pet->screen == nullptr;
    pet->screen = screen;
    const Root root = rootOf(c, window);
    if (first || root.window == XCB_NONE) return;  // its layer was settled as it was mapped
    constexpr uint32_t kRemove = 0, kAdd = 1, kFromApplication = 1;
    for (const uint32_t action : {kRemove, kAdd}) {
      sendToRoot(c, root.window, window, atom(c, "_NET_WM_STATE"),
                 {action, atom(c, "_NET_WM_STATE_ABOVE"), 0, kFromApplication, 0});
    }
    xcb_flush(c);
  }

  bool docks_ = false;  // the pets are docks
  bool compositorWatched_ = false;
  bool composited_ = false;
  uint8_t xfixesEvent_ = 0;  // none: the server has no XFixes, and the pets are never composited
  xcb_atom_t compositorSelection_ = XCB_ATOM_NONE;
  static void sync(QWidget* panel) {
    QWindow* handle = panel->windowHandle();
    const auto real = windowPosition(panel);
    if (handle != nullptr && real && *real != handle->position()) handle->setPosition(*real);
  }
  std::map<xcb_window_t, Pet> pets_;
};

}  // namespace

PetShape::~PetShape() {
  // Without a connection the server has freed it already.
  xcb_connection_t* c = connection();
  if (!c || pixmap == XCB_NONE) return;
  xcb_free_pixmap(c, pixmap);
  if (PetWatcher::Pet* pet = PetWatcher::instance().find(window)) pet->pictureBytes -= bytes;
}

namespace {

// Qt works in points, the server in pixels. A screen's top-left corner is the same in both, and
// from there a point is the screen's device pixel ratio in pixels; so a position converts by the
// screen it lies on (which, with a different scale per screen, the two systems number apart).
QPoint toPixels(QPoint point, const QScreen* screen) {
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return point;
  const QPoint origin = screen->geometry().topLeft();
  return origin + (point - origin) * screen->devicePixelRatio();
}

// The part of the server's screen that `screen` shows, in pixels.
QRect pixelArea(const QScreen* screen) {
  return QRect(screen->geometry().topLeft(), screen->size() * screen->devicePixelRatio());
}

QPoint toPoints(QPoint pixels) {
  const QScreen* chosen = QGuiApplication::primaryScreen();
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (pixelArea(screen).contains(pixels)) {
      chosen = screen;
      break;
    }
  }
  if (chosen == nullptr) return pixels;
  const QPoint origin = chosen->geometry().topLeft();
  return origin + (pixels - origin) / chosen->devicePixelRatio();
}

// A pet's pictures kept on the server at most; beyond that its view repaints them. The typical
// character's 48 frames of 160 x 160 points facing both ways take 9.4 MiB.
constexpr int64_t kServerPictureBytes = int64_t{16} << 20;

// The picture as a pixmap of `depth` for `window`, none when the server cannot take it.
xcb_pixmap_t upload(xcb_connection_t* c, xcb_window_t window, uint8_t depth,
                    const QImage& picture) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const auto width = static_cast<uint16_t>(picture.width());
  const auto height = static_cast<uint16_t>(picture.height());
  xcb_create_pixmap(c, depth, pixmap, window, width, height);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // Rows in requests below the server's limit on a request's length.
  const std::size_t line = std::size_t{width} * 4;
  const std::size_t room = std::size_t{xcb_get_maximum_request_length(c)} * 4 - 64;
  const auto rows = static_cast<int>(std::max<std::size_t>(1, room / line));
  for (int y = 0; y < height; y += rows) {
    const int count = std::min(rows, height - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, static_cast<uint16_t>(count), 0,
                  static_cast<int16_t>(y), 0, depth, static_cast<uint32_t>(line * count),
                  picture.constScanLine(y));
  }
  xcb_free_gc(c, gc);
  return pixmap;
}

// The reply to a request about another client's window, which may be gone by now: the error that
// says so comes back here instead of reaching Qt, which would print it as a warning.
template <class T, class Cookie>
Reply<T> replyOf(T* (*get)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c,
                 Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(get(c, cookie, &error));
  std::free(error);
  return reply;
}
void quietly(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  std::free(xcb_request_check(c, cookie));
}

// Events asked of a window on top of those this client already has there (Qt's, on the root),
// so that giving back what was added leaves Qt's as they were.
struct Selection {
  xcb_window_t window = XCB_NONE;
  uint32_t added = 0;
};

Selection askEvents(xcb_connection_t* c, xcb_window_t window, uint32_t events) {
  auto attributes =
      replyOf(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, window));
  if (!attributes) return {window, 0};
  const uint32_t added = events & ~attributes->your_event_mask;
  if (added != 0) {
    const uint32_t mask = attributes->your_event_mask | added;
    quietly(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask));
  }
  return {window, added};
}

void giveBackEvents(xcb_connection_t* c, const Selection& selection) {
  if (selection.added == 0) return;
  auto attributes =
      replyOf(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, selection.window));
  if (!attributes) return;
  const uint32_t mask = attributes->your_event_mask & ~selection.added;
  quietly(c, xcb_change_window_attributes_checked(c, selection.window, XCB_CW_EVENT_MASK, &mask));
}

bool ours(xcb_window_t window) {
  const QWindowList windows = QGuiApplication::allWindows();
  return std::any_of(windows.begin(), windows.end(), [window](const QWindow* w) {
    return w->handle() != nullptr && static_cast<xcb_window_t>(w->winId()) == window;
  });
}

// The screens that the window the user works in covers while it is full screen, as EWMH has
// it: the root's _NET_ACTIVE_WINDOW names a client window, whose _NET_WM_STATE holds
// _NET_WM_STATE_FULLSCREEN. The client sits in the window manager's frame, so its place is
// translated to the root. The events come on Qt's connection: the root's property changes, which
// Qt asks for itself (asking again adds nothing then), and the active window's state and
// structure, asked for while it is the active one and given back after.
class FullScreenWatch : public QObject, public QAbstractNativeEventFilter {
 public:
  using Changed = std::function<void(const std::vector<QScreen*>&)>;

  FullScreenWatch(xcb_connection_t* c, Changed changed)
      : changed_(std::move(changed)),
        root_(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root),
        activeAtom_(atom(c, "_NET_ACTIVE_WINDOW")),
        stateAtom_(atom(c, "_NET_WM_STATE")),
        fullScreenAtom_(atom(c, "_NET_WM_STATE_FULLSCREEN")),
        hiddenAtom_(atom(c, "_NET_WM_STATE_HIDDEN")) {
    rootEvents_ = askEvents(c, root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
    qApp->installNativeEventFilter(this);
    const auto follow = [this](const QScreen* screen) {
      connect(screen, &QScreen::geometryChanged, this, &FullScreenWatch::look);
    };
    for (const QScreen* screen : QGuiApplication::screens()) follow(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](const QScreen* screen) {
      follow(screen);
      look();
    });
    // Now, so that the screen going away is no longer among those reported.
    connect(qApp, &QGuiApplication::screenRemoved, this,
            [this](const QScreen* screen) { update(screen); });
    look();
  }

  ~FullScreenWatch() override {
    if (xcb_connection_t* c = connection()) {
      giveBackEvents(c, active_);
      giveBackEvents(c, rootEvents_);
      xcb_flush(c);
    }
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    xcb_window_t window = XCB_NONE;
    switch (event->response_type & ~0x80) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if ((property->window == root_ && property->atom == activeAtom_) ||
            (property->window == active_.window && property->atom == stateAtom_)) {
          look();
        }
        return false;
      }
      // Where a full-screen window is, or whether it is shown, matters only while it is one: a
      // window becomes one by its state.
      case XCB_CONFIGURE_NOTIFY:
        window = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
        break;
      case XCB_MAP_NOTIFY:
        window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
        break;
      case XCB_UNMAP_NOTIFY:
        window = reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
        break;
      case XCB_DESTROY_NOTIFY:
        window = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
        break;
      default:
        return false;
    }
    if (fullScreen_ && window == active_.window) look();
    return false;
  }

 private:
  static constexpr uint32_t kActiveEvents =
      XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

  // Once per pass of the event loop: a window manager changes the state and the active window
  // in bursts, and each look costs a few round trips.
  void look() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      pending_ = false;
      update();
    });
  }

  void update(const QScreen* gone = nullptr) {
    xcb_connection_t* c = connection();
    if (c == nullptr) return;
    const xcb_window_t window = activeWindow(c);
    if (window != active_.window) {
      giveBackEvents(c, active_);
      active_ = window == XCB_NONE ? Selection{} : askEvents(c, window, kActiveEvents);
    }
    // Read after the window's events were asked for, so that no change falls in between.
    std::vector<QScreen*> now;
    if (const auto area = fullScreenArea(c, window)) {
      std::vector<QScreen*> screens;
      std::vector<Box> parts;
      for (QScreen* screen : QGuiApplication::screens()) {
        if (screen == gone) continue;
        const QRect part = pixelArea(screen);
        screens.push_back(screen);
        parts.push_back({part.x(), part.y(), part.width(), part.height()});
      }
      for (const std::size_t i : coveredMonitors(*area, parts)) now.push_back(screens[i]);
    }
    if (now == covered_) return;
    covered_ = std::move(now);
    changed_(covered_);
  }

  xcb_window_t activeWindow(xcb_connection_t* c) const {
    auto reply = replyOf(xcb_get_property_reply, c,
                         xcb_get_property(c, 0, root_, activeAtom_, XCB_ATOM_WINDOW, 0, 1));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return XCB_NONE;
    const xcb_window_t window =
        *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return ours(window) ? XCB_NONE : window;
  }

  // Where `window` is on the root, in pixels, when it is full screen and shown; all asked at once.
  std::optional<Box> fullScreenArea(xcb_connection_t* c, xcb_window_t window) {
    fullScreen_ = false;
    if (window == XCB_NONE) return std::nullopt;
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto stateCookie =
        xcb_get_property(c, 0, window, stateAtom_, XCB_ATOM_ATOM, 0, kMaxStates);
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto placeCookie = xcb_translate_coordinates(c, window, root_, 0, 0);
    auto attributes = replyOf(xcb_get_window_attributes_reply, c, attributesCookie);
    auto state = replyOf(xcb_get_property_reply, c, stateCookie);
    auto geometry = replyOf(xcb_get_geometry_reply, c, geometryCookie);
    auto place = replyOf(xcb_translate_coordinates_reply, c, placeCookie);
    if (!attributes || !state || !geometry || !place) return std::nullopt;
    const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
    const std::span<const xcb_atom_t> held(states, xcb_get_property_value_length(state.get()) / 4);
    fullScreen_ = std::ranges::find(held, fullScreenAtom_) != held.end();
    return meadow::fullScreenArea(
        {fullScreen_,
         std::ranges::find(held, hiddenAtom_) != held.end(),
         attributes->map_state == XCB_MAP_STATE_VIEWABLE,
         {place->dst_x, place->dst_y, geometry->width, geometry->height}});
  }

  static constexpr uint32_t kMaxStates = 64;  // EWMH defines 13

  Changed changed_;
  xcb_window_t root_;
  xcb_atom_t activeAtom_, stateAtom_, fullScreenAtom_, hiddenAtom_;
  Selection rootEvents_;
  Selection active_;         // the active window, none when it is none or ours
  bool fullScreen_ = false;  // the active window's state says full screen
  bool pending_ = false;     // a look is due in this pass of the event loop
  std::vector<QScreen*> covered_;
};

}  // namespace

namespace {

// Unmanaged pets keep themselves above the ordinary windows, which the window manager stacks as
// the user works (it raises a window on a click, maps a new one on top), and below the menus and
// tooltips of other programs, override-redirect windows like the pets that go away by themselves.
// The root's structure events tell of every ordinary window mapped, moved in the stacking order
// or gone; after any of them, once per pass of the event loop, the root's children are looked at
// in one round trip, and where a pet has come to be below an ordinary window, the pets go just
// above the topmost one, in their own order. The events are Qt's connection's but not Qt's: those
// about other windows that it did not ask for itself end here.
class PetStacking : public QAbstractNativeEventFilter {
 public:
  static PetStacking& instance() {
    static PetStacking* stacking = [] {
      auto* s = new PetStacking;  // lives as long as the application's event dispatching
      qApp->installNativeEventFilter(s);
      return s;
    }();
    return *stacking;
  }

  // A pet was shown (mapped where it stood in the stacking order when it was hidden).
  void petShown(xcb_connection_t* c) {
    if (root_ == XCB_NONE) start(c);
    schedule();
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || root_ == XCB_NONE) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    xcb_window_t parent = XCB_NONE, window = XCB_NONE;
    switch (event->response_type & ~0x80) {
      case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        parent = map->event;
        window = map->window;
        if (parent == root_ && !map->override_redirect && !isPet(window)) {
          ordinary_.insert(window);
          schedule();
        }
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        parent = unmap->event;
        window = unmap->window;
        if (parent == root_) ordinary_.erase(window);
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        parent = destroy->event;
        window = destroy->window;
        if (parent == root_) ordinary_.erase(window);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        // Into a frame the window is no longer one of the root's; given back to the root (its
        // window manager gone), it may be shown there, above the pets.
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        parent = reparent->event;
        window = reparent->window;
        if (parent != root_) break;
        if (reparent->parent != root_) {
          ordinary_.erase(window);
        } else if (!reparent->override_redirect && !isPet(window)) {
          ordinary_.insert(window);
          schedule();
        }
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        parent = configure->event;
        window = configure->window;
        if (parent == root_ && ordinary_.count(window) > 0) schedule();
        break;
      }
      case XCB_CIRCULATE_NOTIFY: {
        const auto* circulate = reinterpret_cast<const xcb_circulate_notify_event_t*>(event);
        parent = circulate->event;
        window = circulate->window;
        if (parent == root_) schedule();
        break;
      }
      case XCB_CREATE_NOTIFY: {
        const auto* create = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        parent = create->parent;
        window = create->window;
        break;
      }
      case XCB_GRAVITY_NOTIFY: {
        const auto* gravity = reinterpret_cast<const xcb_gravity_notify_event_t*>(event);
        parent = gravity->event;
        window = gravity->window;
        break;
      }
      default:
        return false;
    }
    // The root's copy of another window's event, which only this asked for.
    return parent == root_ && window != root_ && added_;
  }

 private:
  void start(xcb_connection_t* c) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    added_ = askEvents(c, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY).added != 0;
    // The ordinary windows shown already, asked after the events so that none falls in between.
    auto tree = replyOf(xcb_query_tree_reply, c, xcb_query_tree(c, root_));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(count);
    for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
    for (int i = 0; i < count; ++i) {
      auto attributes = replyOf(xcb_get_window_attributes_reply, c, cookies[i]);
      if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED &&
          !attributes->override_redirect && !isPet(children[i])) {
        ordinary_.insert(children[i]);
      }
    }
  }

  static bool isPet(xcb_window_t window) { return PetWatcher::instance().find(window) != nullptr; }

  // Once per pass of the event loop, and no more than ten times a second: a window manager that
  // answered the pets' restacking with its own would otherwise keep both busy.
  void schedule() {
    if (pending_) return;
    pending_ = true;
    constexpr qint64 kSpacing = 100;
    const qint64 since = last_.isValid() ? last_.elapsed() : kSpacing;
    QTimer::singleShot(static_cast<int>(std::max<qint64>(0, kSpacing - since)), qApp, [this] {
      pending_ = false;
      last_.start();
      restack();
    });
  }

  void restack() {
    xcb_connection_t* c = connection();
    if (c == nullptr) return;
    auto tree = replyOf(xcb_query_tree_reply, c, xcb_query_tree(c, root_));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<Stacked> stack;
    stack.reserve(count);
    for (int i = 0; i < count; ++i) {
      stack.push_back(isPet(children[i])                 ? Stacked::pet
                      : ordinary_.count(children[i]) > 0 ? Stacked::ordinary
                                                         : Stacked::other);
    }
    const auto above = petsGoAbove(stack);
    if (!above) return;
    xcb_window_t sibling = children[*above];
    for (int i = 0; i < count; ++i) {
      if (stack[i] != Stacked::pet) continue;
      const uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
      xcb_configure_window(c, children[i], XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                           values);
      sibling = children[i];
    }
    xcb_flush(c);
  }

  xcb_window_t root_ = XCB_NONE;
  bool added_ = false;               // the root's structure events were asked for here, not by Qt
  std::set<xcb_window_t> ordinary_;  // the root's children mapped and not override-redirect
  bool pending_ = false;
  QElapsedTimer last_;  // since the last look
};

}  // namespace

namespace {

// Whether Qt lacks the platform plugin that `platform` names, as Qt would abort without it. Qt's
// own plugins are files named for their platform (libqxcb.so, libqoffscreen.so; the Wayland ones
// libqwayland-egl.so, libqwayland-generic.so, any of which is "wayland").
bool platformPluginMissing(std::string_view platform) {
  const QString name = QString::fromUtf8(platformName(platform).data(),
                                         static_cast<qsizetype>(platformName(platform).size()));
  if (name.isEmpty()) return false;
  std::vector<QString> folders;
  for (const char* variable : {"QT_QPA_PLATFORM_PLUGIN_PATH", "QT_PLUGIN_PATH"}) {
    const bool platforms = std::strcmp(variable, "QT_PLUGIN_PATH") == 0;
    for (const QString& folder : qEnvironmentVariable(variable).split(u':', Qt::SkipEmptyParts)) {
      folders.push_back(platforms ? folder + QStringLiteral("/platforms") : folder);
    }
  }
  folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  const QString file = name == QStringLiteral("wayland") ? QStringLiteral("libqwayland-*.so")
                                                         : QStringLiteral("libq%1.so").arg(name);
  return std::none_of(folders.begin(), folders.end(), [&file](const QString& folder) {
    return !QDir(folder).entryList({file}, QDir::Files).isEmpty();
  });
}

}  // namespace

namespace {
PetPath petPath = PetPath::other;  // as prepareProcess found it

// Whether pets are docks: through Mutter's XWayland. Mutter stacks docks above ordinary windows,
// and beneath all of them while their monitor shows a full-screen window, which covers them then.
// A native Wayland window is unknown to XWayland's _NET_ACTIVE_WINDOW, so watching that cannot
// tell when one goes full screen; the stacking can. Mutter names its version on the window that
// the root's _NET_SUPPORTING_WM_CHECK points at (EWMH); asked once, as its XWayland ends with it.
bool petsAreDocks(xcb_connection_t* c) {
  if (petPath != PetPath::xwayland) return false;
  static const bool mutter = [c] {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto check = replyOf(
        xcb_get_property_reply, c,
        xcb_get_property(c, 0, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1));
    if (!check || xcb_get_property_value_length(check.get()) != 4) return false;
    const xcb_window_t window =
        *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    auto version = replyOf(xcb_get_property_reply, c,
                           xcb_get_property(c, 0, window, atom(c, "_MUTTER_VERSION"),
                                            XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    return version && version->type != XCB_ATOM_NONE;
  }();
  return mutter;
}
}  // namespace

wanderkin::Result<std::string> prepareProcess() {
  // A pet lets go of the pixels the server keeps for it (about 100 KiB an image), decoding them
  // again should it need them. Freed from the middle of the heap, their room would stay the
  // process's; as mappings of their own it goes back to the system with them.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value ? value : "");
  };
  PathSession session;
  session.forced = env("WANDERKIN_PETS");
  session.platform = env("QT_QPA_PLATFORM");
  session.wayland = !env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland";
  session.display = !env("DISPLAY").empty();
  WaylandOffer offer;
  if (session.wayland) offer = probeWayland();
  session.compositor = offer.compositor;
  session.layerShell = offer.layerShell;
  auto choice = choosePetPath(session);
  if (!choice) return wanderkin::fail(choice.error());
  if (platformPluginMissing(choice->platform)) {
    return wanderkin::fail(wanderkin::Error(
        "Qt's " + std::string(platformName(choice->platform)) + " platform plugin is missing" +
        (choice->path == PetPath::layerShell ? std::string(" (Debian: qt6-wayland)")
                                             : std::string())));
  }
  if (choice->path == PetPath::other) return {};  // a platform of the user's, as it comes
  if (platformName(choice->platform) == "xcb") {
    // Qt aborts when it cannot open the display; it is said here instead.
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    const bool opened = xcb_connection_has_error(x) == 0;
    xcb_disconnect(x);
    if (!opened) {
      return wanderkin::fail(
          wanderkin::Error("cannot open the X display " + std::string(env("DISPLAY"))));
    }
  }
  if (choice->path == PetPath::layerShell) {
    if (auto connected = layers::connect(); !connected) return wanderkin::fail(connected.error());
  }
  setenv("QT_QPA_PLATFORM", choice->platform.c_str(), 1);
  petPath = choice->path;
  return std::string(pathAnnouncement(choice->path));
}

std::unique_ptr<QObject> openEvents(std::function<void(std::vector<std::string>)>) {
  return nullptr;  // launches hand their items over through the running instance's socket
}

void preparePet(QWidget* panel) {
  if (layers::active()) return layers::prepare(panel);
  xcb_connection_t* c = connection();
  if (!c) return;
  const xcb_window_t window = windowOf(panel);  // creates the native window, still unmapped
  // Qt makes a tool window transient for its own client leader, a window no window manager
  // manages (Mutter calls it invalid each time the pet is mapped): to the window system the pet
  // is an ordinary top-level window, which Qt gives no WM_TRANSIENT_FOR. The widget stays a tool
  // window to Qt's own logic.
  // Unmanaged (petsUnmanaged), it is override-redirect, which Qt also never activates on a click.
  if (QWindow* handle = panel->windowHandle()) {
    const Qt::WindowFlags unmanaged =
        petsUnmanaged() ? Qt::BypassWindowManagerHint : Qt::WindowFlags();
    handle->setFlags((handle->flags() & ~Qt::WindowType_Mask) | Qt::Window | unmanaged);
  }
  // Qt asks after every move what frame the window has: unmanaged it has none, and says so, so that
  // asking is one round trip, not four up the window tree.
  if (petsUnmanaged()) {
    const uint32_t none[4] = {0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_FRAME_EXTENTS"),
                        XCB_ATOM_CARDINAL, 32, 4, none);
  }
  // The states and the desktop say what the pet is to pagers and the like, and to the window
  // manager where there is one. Qt merges these with the states it sets itself when it maps the
  // window.
  std::vector<xcb_atom_t> states;
  for (const char* name : kStates) states.push_back(atom(c, name));
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                      states.size(), states.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_DESKTOP"),
                      XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
  // Qt makes a tool window a utility window, and KWin hides the utility windows of applications
  // that are not active, which a pet's never is: it is a normal window without decoration, or a
  // dock where Mutter stacks them (petsAreDocks).
  const bool dock = petsAreDocks(c);
  const xcb_atom_t types[] = {atom(c, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"),
                              atom(c, "_NET_WM_WINDOW_TYPE_NORMAL")};
  const xcb_atom_t dockType = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, dock ? 1 : 2, dock ? &dockType : types);
  xcb_flush(c);
  PetWatcher::instance().watch(c, window, panel);
  if (dock) PetWatcher::instance().stackAsDocks();
}

void petShown(QWidget* panel) {
  if (layers::active()) return;  // its Show event maps the surface
  xcb_connection_t* c = connection();
  if (!c) return;
  if (petsUnmanaged()) return PetStacking::instance().petShown(c);
  const xcb_window_t window = windowOf(panel);
  const Root root = rootOf(c, window);
  if (root.window == XCB_NONE) return;
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  constexpr uint32_t kAdd = 1, kFromApplication = 1;
  sendToRoot(c, root.window, window, state,
             {kAdd, atom(c, kStates[0]), atom(c, kStates[1]), kFromApplication, 0});
  sendToRoot(c, root.window, window, state,
             {kAdd, atom(c, kStates[2]), atom(c, kStates[3]), kFromApplication, 0});
  sendToRoot(c, root.window, window, atom(c, "_NET_WM_DESKTOP"),
             {kAllDesktops, kFromApplication, 0, 0, 0});
  xcb_flush(c);
}

std::shared_ptr<const PetShape> petShape(QWidget* panel, const QImage& picture) {
  if (layers::active()) {
    auto shape = std::make_shared<PetShape>();
    shape->layer = layers::picture(panel, picture);
    return shape->layer ? shape : nullptr;
  }
  xcb_connection_t* c = connection();
  if (!c || picture.isNull()) return nullptr;
  auto shape = std::make_shared<PetShape>();
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const uchar* bits = argb.constBits();
  const qsizetype line = argb.bytesPerLine();
  const std::vector<Box> bands =
      shapeBands(argb.width(), argb.height(), [bits, line](int x, int y) {
        return qAlpha(reinterpret_cast<const QRgb*>(bits + line * y)[x]);
      });
  std::vector<xcb_rectangle_t>& runs = shape->runs;
  runs.reserve(bands.size());
  std::vector<QRect> rects;
  rects.reserve(bands.size());
  for (const Box& b : bands) {
    runs.push_back({static_cast<int16_t>(b.x), static_cast<int16_t>(b.y),
                    static_cast<uint16_t>(b.width), static_cast<uint16_t>(b.height)});
    rects.emplace_back(b.x, b.y, b.width, b.height);
  }
  shape->region.setRects(rects.data(), static_cast<int>(rects.size()));  // already y-x banded

  const xcb_window_t window = windowOf(panel);
  PetWatcher::Pet* pet = PetWatcher::instance().find(window);
  const QSize pixels = panel->size() * panel->devicePixelRatioF();
  const int64_t bytes = argb.sizeInBytes();
  if (pet != nullptr && pet->depth && argb.size() == pixels &&
      argb.bytesPerLine() == int64_t{argb.width()} * 4 &&
      pet->pictureBytes + bytes <= kServerPictureBytes) {
    shape->pixmap = upload(c, window, *pet->depth, argb);
    shape->window = window;
    shape->bytes = bytes;
    pet->pictureBytes += bytes;
  }
  return shape;
}

bool petPictureKept(const PetShape& shape) { return shape.pixmap != XCB_NONE || shape.layer; }

std::optional<qreal> petPixelRatio(QWidget* panel) {
  return layers::active() ? layers::pixelRatio(panel) : std::nullopt;
}

void watchPetPixelRatio(QWidget* panel, std::function<void()> redraw) {
  if (layers::active()) layers::watchPixelRatio(panel, std::move(redraw));
}

std::optional<QPoint> menuPosition(QWidget* panel, QPoint pointer, QSize size) {
  return layers::active() ? layers::menuAt(panel, pointer, size) : std::nullopt;
}

void preparePetMenu(QWidget* panel, QMenu* menu) {
  if (layers::active()) layers::popUp(panel, menu);
}

bool petPictureChanged(QWidget* panel, std::shared_ptr<const PetShape> shape) {
  if (layers::active()) return layers::show(panel, shape ? shape->layer : nullptr);
  xcb_connection_t* c = connection();
  if (!c || !shape) return false;
  const xcb_window_t window = windowOf(panel);
  PetWatcher::Pet* pet = PetWatcher::instance().find(window);
  const bool background = pet != nullptr && shape->pixmap != XCB_NONE;
  // The server paints the window from its background wherever it is exposed, so the new one is
  // set before the shape uncovers anything, and then painted all over; without one, exposures go
  // back to Qt's repainting.
  if (pet != nullptr && (background || pet->background)) {
    const uint32_t value = shape->pixmap;
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &value);
  }
  // Poses often share an outline (a blink, a bob): then only the picture changes. The same
  // picture again is a request to send its shape again. Through XWayland each picture needs a
  // shape of its own (see applyShape).
  if (pet == nullptr || pet->shape == nullptr || pet->shape == shape ||
      !sameRuns(*pet->shape, *shape) || throughXWayland()) {
    // At another size the outlines shown so far are another window's.
    const QSize pixels = panel->size() * panel->devicePixelRatioF();
    if (pet != nullptr && pet->reachSize != pixels) {
      pet->reach = QRegion();
      pet->reachSize = pixels;
    }
    QRegion none;
    const bool xwayland = pet != nullptr && throughXWayland();
    applyShape(c, window, *shape, PetWatcher::instance().composited(), pet ? pet->reach : none,
               false, xwayland ? &pet->input : nullptr, pet ? pet->reachSize : QSize());
    // The shape before the picture's commit, which Mutter takes it in with (see applyShape).
    if (xwayland) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  if (background) xcb_clear_area(c, 0, window, 0, 0, 0, 0);
  xcb_flush(c);
  if (pet == nullptr) return false;
  pet->background = background;
  pet->shape = std::move(shape);
  return background;
}

std::optional<QPoint> keepPetSize(QWidget* panel, QSize points) {
  // A layer surface has its size in points already; its pictures follow its output's scale.
  if (layers::active()) return std::nullopt;
  xcb_connection_t* c = connection();
  if (!c || !panel->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
  const xcb_window_t window = windowOf(panel);
  const QScreen* screen = panel->screen();
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  const auto at = windowPosition(panel);
  if (!geometry || !at || screen == nullptr) return std::nullopt;
  const QSize pixels = points * screen->devicePixelRatio();
  if (pixels == QSize(geometry->width, geometry->height)) return std::nullopt;
  // The feet stay where they are: the middle of the bottom edge, in the server's pixels.
  const QPoint corner = toPixels(*at, screen);
  const int middle = corner.x() + geometry->width / 2;
  const int bottom = corner.y() + geometry->height;
  const uint32_t values[] = {static_cast<uint32_t>(middle - pixels.width() / 2),
                             static_cast<uint32_t>(bottom - pixels.height()),
                             static_cast<uint32_t>(pixels.width()),
                             static_cast<uint32_t>(pixels.height())};
  xcb_configure_window(c, window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  xcb_flush(c);
  return toPoints(QPoint(static_cast<int>(values[0]), static_cast<int>(values[1])));
}

namespace {
// The pets on one clock move in one round: their moves go to the server in one flush once the
// round is over, so that the server and the window manager wake once for all of them, not once
// for each pet.
void flushAfterRound() {
  static bool pending = false;
  if (pending) return;
  pending = true;
  QMetaObject::invokeMethod(
      qApp,
      [] {
        pending = false;
        if (xcb_connection_t* c = connection()) xcb_flush(c);
      },
      Qt::QueuedConnection);
}
}  // namespace

bool movePet(QWidget* panel, QPoint to) {
  if (layers::active()) return layers::move(panel, to);
  xcb_connection_t* c = connection();
  if (!c || !panel->testAttribute(Qt::WA_WState_Created) || !panel->isVisible()) return false;
  // Qt placed the window by its frame's corner, and its size hints tell the window manager so;
  // with them unchanged the same position means the same here, in the server's pixels. Converted
  // by the screen the corner goes to: a pet brought back from another screen leaves its own.
  const QScreen* screen = panel->screen();
  for (const QScreen* other : QGuiApplication::screens()) {
    if (other->geometry().contains(to)) screen = other;
  }
  const QPoint pixels = toPixels(to, screen);
  const uint32_t values[] = {static_cast<uint32_t>(pixels.x()), static_cast<uint32_t>(pixels.y())};
  if (throughXWayland()) PetWatcher::instance().shapeBeforeMove(windowOf(panel));
  xcb_configure_window(c, windowOf(panel), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  flushAfterRound();
  return true;
}

std::optional<QPoint> windowPosition(QWidget* panel) {
  if (layers::active()) return layers::position(panel);
  xcb_connection_t* c = connection();
  if (!c || !panel->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
  const xcb_window_t window = windowOf(panel);
  const Root root = rootOf(c, window);
  if (root.window == XCB_NONE) return std::nullopt;
  Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, root.window, 0, 0), nullptr));
  if (!reply) return std::nullopt;
  return toPoints(QPoint(reply->dst_x, reply->dst_y));
}

namespace {

// The window manager's work area on the current desktop, in the server's pixels, as the root's
// _NET_CURRENT_DESKTOP and _NET_WORKAREA have it: read when first asked for and again only once
// either has changed, so that asking costs nothing on every tick. None where the window manager
// sets none.
class WorkArea : public QAbstractNativeEventFilter {
 public:
  static WorkArea& instance() {
    static WorkArea* area = [] {
      auto* a = new WorkArea;  // lives as long as the application's event dispatching
      qApp->installNativeEventFilter(a);
      return a;
    }();
    return *area;
  }

  std::optional<QRect> get(xcb_connection_t* c) {
    if (known_) return area_;
    if (root_ == XCB_NONE) {
      root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      desktopAtom_ = atom(c, "_NET_CURRENT_DESKTOP");
      areaAtom_ = atom(c, "_NET_WORKAREA");
      askEvents(c, root_, XCB_EVENT_MASK_PROPERTY_CHANGE);  // Qt's own already, as a rule
    }
    known_ = true;
    area_.reset();
    uint32_t desktop = 0;
    Reply<xcb_get_property_reply_t> current(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, desktopAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (current && xcb_get_property_value_length(current.get()) == 4) {
      desktop = *static_cast<const uint32_t*>(xcb_get_property_value(current.get()));
    }
    Reply<xcb_get_property_reply_t> area(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, areaAtom_, XCB_ATOM_CARDINAL, desktop * 4, 4), nullptr));
    if (area && xcb_get_property_value_length(area.get()) == 16) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(area.get()));
      area_ = QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                    static_cast<int>(v[3]));
    }
    return area_;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (property->window == root_ &&
        (property->atom == areaAtom_ || property->atom == desktopAtom_)) {
      known_ = false;
    }
    return false;
  }

 private:
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t desktopAtom_ = XCB_ATOM_NONE, areaAtom_ = XCB_ATOM_NONE;
  bool known_ = false;
  std::optional<QRect> area_;
};

}  // namespace

QRect availableArea(const QScreen* screen) {
  const QRect qt = screen->availableGeometry();
  xcb_connection_t* c = connection();
  // With one screen Qt takes the window manager's work area into account; with several it cannot
  // tell which screen a panel's room belongs to and leaves it out, so a pet on the main screen
  // would stand behind a panel there. The work area spans every screen; where it cuts into this
  // one, that is the panel's. Qt reads the work area again only when it changes: a screen that
  // is left alone when the others go keeps the whole of its area in Qt's eyes, and no window
  // manager holds an unmanaged pet out of the panel's way, so the work area counts with one
  // screen too.
  if (c == nullptr) return qt;
  const auto area = WorkArea::instance().get(c);
  if (!area) return qt;
  const QPoint from = toPoints(area->topLeft());
  // The far edges converted as edges, not as the last pixels inside, which a scale would round.
  const QPoint to = toPoints(area->topLeft() + QPoint(area->width(), area->height()));
  const QRect both = qt & QRect(from, to - QPoint(1, 1));
  return both.isEmpty() ? qt : both;
}

bool windowsMayStand(const QScreen* screen) {
  xcb_connection_t* c = connection();
  if (c == nullptr || screen == nullptr || QGuiApplication::screens().size() < 2) return true;
  const auto area = WorkArea::instance().get(c);
  return !area || area->intersects(pixelArea(screen));
}

std::unique_ptr<QObject> watchFullScreen(
    std::function<void(const std::vector<QScreen*>&)> changed) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return nullptr;
  return std::make_unique<FullScreenWatch>(c, std::move(changed));
}

bool windowManagerDrags() { return petPath != PetPath::xwayland && !petsUnmanaged(); }

namespace {
bool throughXWayland() { return petPath == PetPath::xwayland; }

// In an X session the pets are no window manager's: each managed pet would be a frame of the
// window manager's, a dozen windows where openbox draws its decorations, and every step of every
// pet three reconfigurations and a notice sent, every shape copied onto the frame. With fifty
// pets the server spent most of its time on the clips of those thousands of windows. Unmanaged,
// a pet is one window of the root's, which keeps itself above the ordinary windows (PetStacking),
// is on every desktop and in no task bar by being no window manager's, is moved by its own drag,
// and is never given the focus. Through XWayland the compositor must know the pets' windows (the
// dock layer, the input regions), and they stay managed. So they do under Metacity and Mutter,
// which keep override-redirect windows as windows of their own: there a pet just shown was now
// and then missing from a search of the viewable windows, as a pager makes it. Decided once, as
// the first pet is prepared, so that every pet is the same.
bool petsUnmanaged() {
  if (petPath != PetPath::x11) return false;
  static const bool unmanaged = [] {
    xcb_connection_t* c = connection();
    if (c == nullptr) return true;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto check = replyOf(
        xcb_get_property_reply, c,
        xcb_get_property(c, 0, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1));
    if (!check || xcb_get_property_value_length(check.get()) != 4) return true;
    const xcb_window_t wm = *static_cast<const xcb_window_t*>(xcb_get_property_value(check.get()));
    auto name = replyOf(
        xcb_get_property_reply, c,
        xcb_get_property(c, 0, wm, atom(c, "_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 64));
    if (!name) return true;
    const std::string_view called(static_cast<const char*>(xcb_get_property_value(name.get())),
                                  xcb_get_property_value_length(name.get()));
    return called != "Metacity" && !called.starts_with("Mutter") && called != "GNOME Shell";
  }();
  return unmanaged;
}
}  // namespace

std::optional<bool> primaryButtonDown() {
  // XWayland sees nothing of the pointer on a layer surface.
  if (layers::active()) return layers::primaryButtonDown();
  xcb_connection_t* c = connection();
  if (!c) return std::nullopt;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  if (!reply) return std::nullopt;
  return (reply->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
}

}  // namespace meadow::desktop
