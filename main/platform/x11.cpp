#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop.h"
#include "shell.h"

namespace meadow::desktop {

// The picture's pixels that are not fully transparent, as y-x banded rectangles: runs row by row,
// with rows whose runs match merged into one band.
struct PetShape {
  std::vector<xcb_rectangle_t> runs;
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

// A compositing manager announces itself by owning _NET_WM_CM_S<screen>.
bool compositing(xcb_connection_t* c, int screen) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, name.c_str())), nullptr));
  return owner && owner->owner != XCB_NONE;
}

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
const char* const kStates[] = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                               "_NET_WM_STATE_ABOVE"};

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

// Whether a compositing manager draws screen `number`. Asked of the server at most once a second:
// a pet changes its picture several times a second, and each question waits for an answer.
bool compositingNow(xcb_connection_t* c, int number) {
  struct Known {
    bool compositing = false;
    std::chrono::steady_clock::time_point asked;
  };
  static std::map<int, Known> screens;
  const auto now = std::chrono::steady_clock::now();
  auto [it, added] = screens.try_emplace(number);
  if (added || now - it->second.asked >= std::chrono::seconds(1)) {
    it->second = {compositing(c, number), now};
  }
  return it->second.compositing;
}

// Sets the input shape (and without a compositor the bounding shape) of `window` to `shape`.
void applyShape(xcb_connection_t* c, xcb_window_t window, const PetShape& shape) {
  // An empty list makes the shape empty, so a blank frame lets every click through.
  const std::vector<xcb_rectangle_t>& runs = shape.runs;
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_YX_BANDED, window,
                       0, 0, runs.size(), runs.data());
  // Without a compositor the transparent pixels would show as black; the bounding shape leaves
  // them out. With one, the full window is drawn and blended, so the bounding shape is lifted.
  if (compositingNow(c, rootOf(c, window).number)) {
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
  } else {
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         window, 0, 0, runs.size(), runs.data());
  }
  xcb_flush(c);
}

// Around mapping and when a window manager (re)starts and reparents the pets, Qt's idea of where a
// window is can lag behind the server's; the pet walks from Qt's idea, so it is set to the real
// position whenever the window has been mapped or reparented.
class PositionKeeper : public QAbstractNativeEventFilter {
 public:
  static PositionKeeper& instance() {
    static PositionKeeper* keeper = [] {
      auto* k = new PositionKeeper;  // lives as long as the application's event dispatching
      qApp->installNativeEventFilter(k);
      return k;
    }();
    return *keeper;
  }
  void watch(xcb_window_t window, QWidget* panel) {
    std::erase_if(panels_, [this](const auto& entry) {
      if (!entry.second.isNull()) return false;
      shapes_.erase(entry.first);
      return true;
    });
    panels_[window] = panel;
  }
  // The window manager may take a client's shape over when it manages it, before a change that
  // was sent meanwhile reaches it: the shape is sent again once the window is mapped.
  void shaped(xcb_window_t window, std::shared_ptr<const PetShape> shape) {
    if (panels_.contains(window)) shapes_[window] = std::move(shape);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    xcb_window_t window = XCB_NONE;
    switch (event->response_type & ~0x80) {
      case XCB_MAP_NOTIFY:
        window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
        break;
      case XCB_REPARENT_NOTIFY:
        window = reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window;
        break;
      default:
        return false;
    }
    if (auto it = panels_.find(window); it != panels_.end() && !it->second.isNull()) {
      // After Qt has handled the event itself.
      QTimer::singleShot(0, it->second.data(), [this, window, panel = it->second] {
        sync(panel);
        xcb_connection_t* c = connection();
        if (auto shape = shapes_.find(window); c && shape != shapes_.end() && shape->second) {
          applyShape(c, window, *shape->second);
        }
      });
    }
    return false;
  }

 private:
  static void sync(QWidget* panel) {
    QWindow* handle = panel->windowHandle();
    const auto real = windowPosition(panel);
    if (handle != nullptr && real && *real != handle->position()) handle->setPosition(*real);
  }
  std::map<xcb_window_t, QPointer<QWidget>> panels_;
  std::map<xcb_window_t, std::shared_ptr<const PetShape>> shapes_;  // the last one of each
};

}  // namespace

std::expected<void, std::string> prepareProcess() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value ? value : "");
  };
  if (auto platform = forcedPlatform(env("QT_QPA_PLATFORM"), env("WAYLAND_DISPLAY"),
                                     env("XDG_SESSION_TYPE"), env("DISPLAY"))) {
    setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
  }
  // Qt would abort without a display; say so instead. A chosen plugin (offscreen, say) knows
  // for itself what it needs.
  if (env("QT_QPA_PLATFORM").empty() && env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty()) {
    return std::unexpected(
        "no display to show pets on: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  return {};
}

std::unique_ptr<QObject> openEvents(std::function<void(std::vector<std::string>)>) {
  return nullptr;  // launches hand their items over through the running instance's socket
}

void preparePet(QWidget* panel) {
  xcb_connection_t* c = connection();
  if (!c) return;
  const xcb_window_t window = windowOf(panel);  // creates the native window, still unmapped
  // Qt merges these with the states it sets itself when it maps the window.
  std::vector<xcb_atom_t> states;
  for (const char* name : kStates) states.push_back(atom(c, name));
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                      states.size(), states.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_DESKTOP"),
                      XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
  xcb_flush(c);
  PositionKeeper::instance().watch(window, panel);
}

void petShown(QWidget* panel) {
  xcb_connection_t* c = connection();
  if (!c) return;
  const xcb_window_t window = windowOf(panel);
  const Root root = rootOf(c, window);
  if (root.window == XCB_NONE) return;
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  constexpr uint32_t kAdd = 1, kFromApplication = 1;
  sendToRoot(c, root.window, window, state,
             {kAdd, atom(c, kStates[0]), atom(c, kStates[1]), kFromApplication, 0});
  sendToRoot(c, root.window, window, state, {kAdd, atom(c, kStates[2]), 0, kFromApplication, 0});
  sendToRoot(c, root.window, window, atom(c, "_NET_WM_DESKTOP"),
             {kAllDesktops, kFromApplication, 0, 0, 0});
  xcb_flush(c);
}

std::shared_ptr<const PetShape> petShape(const QImage& picture) {
  if (!connection() || picture.isNull()) return nullptr;
  auto shape = std::make_shared<PetShape>();
  std::vector<xcb_rectangle_t>& runs = shape->runs;
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int width = argb.width();
  std::size_t band = 0;  // where the band of the row above starts in `runs`
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    const std::size_t start = runs.size();
    for (int x = 0; x < width;) {
      if (qAlpha(row[x]) == 0) {
        ++x;
        continue;
      }
      const int from = x;
      while (x < width && qAlpha(row[x]) != 0) ++x;
      runs.push_back({static_cast<int16_t>(from), static_cast<int16_t>(y),
                      static_cast<uint16_t>(x - from), 1});
    }
    const std::size_t count = runs.size() - start;
    const bool same = count > 0 && band + count == start && runs[band].y + runs[band].height == y &&
                      std::equal(runs.begin() + start, runs.end(), runs.begin() + band,
                                 [](const xcb_rectangle_t& a, const xcb_rectangle_t& b) {
                                   return a.x == b.x && a.width == b.width;
                                 });
    if (same) {
      runs.resize(start);
      for (std::size_t i = band; i < start; ++i) ++runs[i].height;
    } else {
      band = start;
    }
  }
  runs.shrink_to_fit();
  return shape;
}

void petPictureChanged(QWidget* panel, std::shared_ptr<const PetShape> shape) {
  xcb_connection_t* c = connection();
  if (!c || !shape) return;
  const xcb_window_t window = windowOf(panel);
  applyShape(c, window, *shape);
  PositionKeeper::instance().shaped(window, std::move(shape));
}

std::optional<QPoint> windowPosition(QWidget* panel) {
  xcb_connection_t* c = connection();
  if (!c || !panel->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
  const xcb_window_t window = windowOf(panel);
  const Root root = rootOf(c, window);
  if (root.window == XCB_NONE) return std::nullopt;
  Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, root.window, 0, 0), nullptr));
  if (!reply) return std::nullopt;
  return QPoint(reply->dst_x, reply->dst_y);
}

std::unique_ptr<QObject> mainMenu(QAction* showLibrary, QAction* quit,
                                  std::function<void()> reopen) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  // The menu is a child of nothing; the tray owns it through this parent object.
  auto* menu = new QMenu();
  QObject::connect(tray.get(), &QObject::destroyed, menu, [menu] { delete menu; });
  menu->addAction(showLibrary);
  menu->addAction(quit);
  tray->setContextMenu(menu);
  tray->setToolTip(QStringLiteral("Wanderkin"));
  QObject::connect(
      tray.get(), &QSystemTrayIcon::activated, [reopen](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          reopen();
        }
      });
  tray->show();
  return tray;
}

}  // namespace meadow::desktop
