#include "pet_surface_wayland.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <QAbstractEventDispatcher>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "desktop.h"
#include "fractional-scale-v1.h"
#include "io.h"
#include "relative-pointer-unstable-v1.h"
#include "shell.h"
#include "viewporter.h"
#include "wayland_layout.h"
// The protocol names an argument `namespace`, which C++ does not allow.
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1.h"
#undef namespace
#include "xdg-output-unstable-v1.h"
#include "xdg-shell.h"

namespace meadow::layers {

namespace {

struct Output {
  uint32_t name = 0;  // the global's
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  QRect logical;      // in the compositor's logical coordinates
  QPoint physicalAt;  // wl_output's own idea, for compositors without xdg-output
  QSize mode;         // pixels
  int scale = 1;
};

struct Pet;
struct Popup;

// The connection, the globals it offers and the pets on it; lives until the process ends.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  zwlr_layer_shell_v1* shell = nullptr;
  zxdg_output_manager_v1* outputManager = nullptr;
  wp_viewporter* viewporter = nullptr;
  wp_fractional_scale_manager_v1* fractions = nullptr;
  zwp_relative_pointer_manager_v1* relatives = nullptr;
  zwp_relative_pointer_v1* relative = nullptr;
  xdg_wm_base* wmBase = nullptr;
  // Taken with the first popup, which alone of the surfaces here may have the focus.
  wl_keyboard* keyboard = nullptr;
  bool keys = false;
  std::vector<std::unique_ptr<Output>> outputs;
  std::map<QWidget*, std::unique_ptr<Pet>> pets;
  QSocketNotifier* notifier = nullptr;
  bool broken = false;
  // KWin makes a layer surface of any namespace but its own few a normal window, which a click
  // activates, taking the focus from the user's window: there the pets are docks, which it
  // leaves the focus alone for, stacked above normal windows and below full-screen ones.
  bool kwin = false;

  // The pointer: the pet it is over (or that holds it while a button is down), where it is in
  // logical coordinates, and the buttons down.
  Pet* focus = nullptr;
  QPointF at;
  Qt::MouseButtons buttons;
  uint32_t enterSerial = 0;
  // A held pet's pointer within one wl_pointer frame (seats of version 5): where motion put it
  // and what relative motion came with it.
  bool frames = false;
  std::optional<QPointF> frameAt;
  QPointF frameDelta;
  // The last press on a pet, where and with which serial: a menu it opens pops up there and
  // grabs the pointer with it.
  QPointF pressAt;
  uint32_t pressSerial = 0;
  // The pet's open menu, where it is a popup of the pet's surface, and the pointer on it (its
  // own coordinates); buttons pressed on a pet to close the menu, whose releases go nowhere.
  std::unique_ptr<Popup> popup;
  bool overPopup = false;
  QPointF popupAt;
  Qt::MouseButtons popupButtons;
  Qt::MouseButtons swallowed;
  wl_cursor_theme* cursorTheme = nullptr;
  wl_surface* cursorSurface = nullptr;

  // What the pets changed since the loop last waited, committed together before it waits again
  // (commitChanged): a clock round moves and redraws every pet in one burst, which reaches the
  // compositor as one write, each surface with one commit.
  bool changed = false;

  void flush();
  void dispatch();
  void commitChanged();
};

Connection* theConnection = nullptr;
std::function<void(const std::string&)> reportTo;  // desktop::setReporter's, or empty

// Where pets' surfaces are, as events the compositor sends now see them: moves reach the
// compositor in order, and a sync after each round of commits tells when it has them.
struct Sync {
  std::vector<std::pair<QWidget*, QPoint>> at;
};

struct Pet {
  QWidget* panel = nullptr;
  Output* output = nullptr;  // the one its layer surface was made for
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  wp_viewport* viewport = nullptr;
  wp_fractional_scale_v1* fraction = nullptr;
  std::optional<uint32_t> preferred120;
  bool configured = false;
  // The latest configure's serial, acknowledged with the next commit: that acknowledges the
  // earlier ones too (sway sends every pet one for each move of any pet on its output).
  std::optional<uint32_t> toAck;
  // Changed since the last commit: its margins (moved) or its picture (drawn).
  bool moved = false;
  bool drawn = false;
  std::shared_ptr<const Picture> shown;
  // The picture last attached to its surface, whose scale and input region it has.
  std::shared_ptr<const Picture> attached;
  QPoint at;    // the surface's top-left corner as last committed
  QPoint seen;  // as the compositor had it when it sent the events being read
  QSize size;   // points
  std::function<void()> ratioChanged;
  bool ratioPending = false;
};

// A pet's QMenu as an xdg_popup of its layer surface: Qt runs and draws the menu, never maps it;
// its pictures go to the popup's surface, and the pointer's events there to the menu.
struct Popup {
  QPointer<QMenu> menu;
  Pet* pet = nullptr;
  QPointF pressAt;  // in logical coordinates
  uint32_t serial = 0;
  wl_surface* surface = nullptr;
  wp_viewport* viewport = nullptr;
  xdg_surface* xdg = nullptr;
  xdg_popup* popup = nullptr;
  bool configured = false;
  QPoint offset;  // from the pet's top-left corner, as the compositor placed it
  bool drawPending = false;
  bool drawing = false;
  std::vector<wl_buffer*> buffers;  // drawn and not yet released by the compositor
};

}  // namespace

struct Picture {
  wl_buffer* buffer = nullptr;
  Buffer layout;
  std::vector<Box> region;  // points
  ~Picture() {
    if (buffer != nullptr && theConnection != nullptr && !theConnection->broken) {
      wl_buffer_destroy(buffer);
    }
  }
};

namespace {

Box boxOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// `argb` (premultiplied) as a buffer of the compositor's: the pixels go to it in a file of their
// own, of which this process keeps no copy. Null when there is no memory for it.
wl_buffer* shmBuffer(Connection& c, const QImage& argb) {
  const int stride = argb.width() * 4;
  const std::size_t bytes =
      static_cast<std::size_t>(stride) * static_cast<std::size_t>(argb.height());
  const wanderkin::Descriptor fd(memfd_create("wanderkin-pet", MFD_CLOEXEC));
  if (!fd || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) return nullptr;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (memory == MAP_FAILED) return nullptr;
  for (int y = 0; y < argb.height(); ++y) {
    std::memcpy(static_cast<uchar*>(memory) + static_cast<std::size_t>(y) * stride,
                argb.constScanLine(y), static_cast<std::size_t>(stride));
  }
  munmap(memory, bytes);
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd.get(), static_cast<int32_t>(bytes));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, argb.width(), argb.height(), stride,
                                                WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  return buffer;
}

// --- outputs ---

void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t) {
  static_cast<Output*>(data)->physicalAt = QPoint(x, y);
}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) != 0)
    static_cast<Output*>(data)->mode = QSize(width, height);
}
void checkRatios(Output& o);
void outputDone(void* data, wl_output*) {
  auto* o = static_cast<Output*>(data);
  if (o->xdg == nullptr) {
    o->logical = QRect(o->physicalAt, o->mode / std::max(1, o->scale));
  }
  checkRatios(*o);
}
void outputScale(void* data, wl_output*, int32_t factor) {
  static_cast<Output*>(data)->scale = std::max(1, factor);
}
void outputName(void*, wl_output*, const char*) {}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutput = {outputGeometry, outputMode, outputDone,
                                    outputScale,    outputName, outputDescription};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  static_cast<Output*>(data)->logical.moveTopLeft(QPoint(x, y));
}
void xdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  static_cast<Output*>(data)->logical.setSize(QSize(width, height));
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void*, zxdg_output_v1*, const char*) {}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutput = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

void watchOutput(Connection& c, Output& o) {
  if (c.outputManager != nullptr && o.xdg == nullptr) {
    o.xdg = zxdg_output_manager_v1_get_xdg_output(c.outputManager, o.output);
    zxdg_output_v1_add_listener(o.xdg, &kXdgOutput, &o);
  }
}

std::vector<Box> outputBoxes(const Connection& c) {
  std::vector<Box> boxes;
  for (const auto& o : c.outputs) boxes.push_back(boxOf(o->logical));
  return boxes;
}

// --- pets ---

void map(Connection& c, Pet& pet);
void unmap(Pet& pet);
void closePopup(Connection& c);
void closeMenuLater(QMenu* menu);
void place(Connection& c, Pet& pet, QPoint to);

void attachPicture(Connection& c, Pet& pet, const std::shared_ptr<const Picture>& picture);

// The pet's picture goes with its next commit.
void commitPicture(Connection& c, Pet& pet) {
  if (!pet.configured || !pet.shown) return;
  pet.drawn = true;
  c.changed = true;
}

// What changed of the pet since its last commit, in one commit: its margins are set already, and
// its picture is attached only when it shows another (the same buffer again is damage all the
// same), so that a pet that only moved commits its margins alone.
void commitPet(Connection& c, Pet& pet) {
  if (pet.toAck) zwlr_layer_surface_v1_ack_configure(pet.layer, *std::exchange(pet.toAck, {}));
  if (std::exchange(pet.drawn, false) && pet.shown) attachPicture(c, pet, pet.shown);
  wl_surface_commit(pet.surface);
}

void attachPicture(Connection& c, Pet& pet, const std::shared_ptr<const Picture>& picture) {
  const Picture& p = *picture;
  wl_surface_attach(pet.surface, p.buffer, 0, 0);
  // A pet's pictures are mostly all of one scale, which the surface then keeps.
  const Picture* before = pet.attached.get();
  if (before == nullptr || before->layout.viewport != p.layout.viewport ||
      before->layout.bufferScale != p.layout.bufferScale) {
    if (p.layout.viewport && pet.viewport != nullptr) {
      wl_surface_set_buffer_scale(pet.surface, 1);
      wp_viewport_set_destination(pet.viewport, pet.size.width(), pet.size.height());
    } else {
      if (pet.viewport != nullptr) wp_viewport_set_destination(pet.viewport, -1, -1);
      wl_surface_set_buffer_scale(pet.surface, p.layout.bufferScale);
    }
  }
  wl_surface_damage_buffer(pet.surface, 0, 0, INT32_MAX, INT32_MAX);
  // Poses often share an outline (a blink, a bob): then the region stays as it is.
  const auto same = [](const Box& a, const Box& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  if (!pet.attached || !std::equal(pet.attached->region.begin(), pet.attached->region.end(),
                                   p.region.begin(), p.region.end(), same)) {
    wl_region* region = wl_compositor_create_region(c.compositor);
    for (const Box& b : p.region) wl_region_add(region, b.x, b.y, b.width, b.height);
    wl_surface_set_input_region(pet.surface, region);
    wl_region_destroy(region);
  }
  pet.attached = picture;
}

std::optional<double> ratioOf(Connection& c, Pet& pet);

// A picture made for another scale than the pet's output has now (it went to an output of
// another scale, or its output's scale changed) is made again at once, not when it next changes:
// the compositor would magnify or shrink it meanwhile.
void checkRatio(Connection& c, Pet& pet) {
  if (!pet.shown || !pet.ratioChanged || pet.ratioPending) return;
  const std::optional<double> ratio = ratioOf(c, pet);
  if (!ratio || *ratio == pet.shown->layout.scale) return;
  pet.ratioPending = true;
  // Not from within the dispatch that told.
  QTimer::singleShot(0, pet.panel, [panel = pet.panel] {
    Connection& c = *theConnection;
    const auto found = c.pets.find(panel);
    if (found == c.pets.end()) return;
    found->second->ratioPending = false;
    if (found->second->ratioChanged) found->second->ratioChanged();
  });
}

void layerConfigure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t, uint32_t) {
  auto* pet = static_cast<Pet*>(data);
  pet->toAck = serial;
  const bool first = !pet->configured;
  pet->configured = true;
  // Its size is the pet's own, which a configure only repeats (sway sends every pet one for each
  // move of any pet on its output): the acknowledgement goes with the surface's next commit,
  // rather than doubling its commits.
  if (first) commitPicture(*theConnection, *pet);
  checkRatio(*theConnection, *pet);
}
void layerClosed(void* data, zwlr_layer_surface_v1*) {
  // Its output went away: made again on one that is there, where Qt has the pet.
  auto* pet = static_cast<Pet*>(data);
  QTimer::singleShot(0, pet->panel, [panel = pet->panel] {
    Connection& c = *theConnection;
    const auto found = c.pets.find(panel);
    if (found == c.pets.end()) return;
    unmap(*found->second);
    if (panel->isVisible()) map(c, *found->second);
  });
}
const zwlr_layer_surface_v1_listener kLayer = {layerConfigure, layerClosed};

void preferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale) {
  auto* pet = static_cast<Pet*>(data);
  pet->preferred120 = scale;
  checkRatio(*theConnection, *pet);
}
const wp_fractional_scale_v1_listener kFraction = {preferredScale};

void map(Connection& c, Pet& pet) {
  if (pet.surface != nullptr || c.outputs.empty()) return;
  pet.size = pet.panel->size();
  const Box box{pet.panel->x(), pet.panel->y(), pet.size.width(), pet.size.height()};
  pet.output = c.outputs[outputOf(box, outputBoxes(c)).value_or(0)].get();
  pet.surface = wl_compositor_create_surface(c.compositor);
  wl_surface_set_user_data(pet.surface, &pet);
  if (c.viewporter != nullptr) pet.viewport = wp_viewporter_get_viewport(c.viewporter, pet.surface);
  if (c.fractions != nullptr) {
    pet.fraction = wp_fractional_scale_manager_v1_get_fractional_scale(c.fractions, pet.surface);
    wp_fractional_scale_v1_add_listener(pet.fraction, &kFraction, &pet);
  }
  pet.layer = zwlr_layer_shell_v1_get_layer_surface(c.shell, pet.surface, pet.output->output,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_TOP,
                                                    c.kwin ? "dock" : "wanderkin");
  zwlr_layer_surface_v1_add_listener(pet.layer, &kLayer, &pet);
  zwlr_layer_surface_v1_set_size(pet.layer, static_cast<uint32_t>(pet.size.width()),
                                 static_cast<uint32_t>(pet.size.height()));
  zwlr_layer_surface_v1_set_anchor(
      pet.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  zwlr_layer_surface_v1_set_exclusive_zone(pet.layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      pet.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  pet.configured = false;
  pet.toAck.reset();
  pet.attached.reset();
  place(c, pet, pet.panel->pos());
  // Nothing to click until the first picture is there.
  wl_region* none = wl_compositor_create_region(c.compositor);
  wl_surface_set_input_region(pet.surface, none);
  wl_region_destroy(none);
  wl_surface_commit(pet.surface);
  c.flush();
}

void unmap(Pet& pet) {
  Connection& c = *theConnection;
  if (c.focus == &pet) c.focus = nullptr;
  if (c.popup && c.popup->pet == &pet) {
    // A popup goes before its parent; the menu goes with it.
    closeMenuLater(c.popup->menu);
    closePopup(c);
  }
  if (pet.surface == nullptr) return;
  if (pet.fraction != nullptr) wp_fractional_scale_v1_destroy(pet.fraction);
  if (pet.viewport != nullptr) wp_viewport_destroy(pet.viewport);
  zwlr_layer_surface_v1_destroy(pet.layer);
  wl_surface_destroy(pet.surface);
  pet.fraction = nullptr;
  pet.viewport = nullptr;
  pet.layer = nullptr;
  pet.surface = nullptr;
  pet.configured = false;
  pet.output = nullptr;
  c.flush();
}

void synced(void* data, wl_callback* callback, uint32_t) {
  auto* sync = static_cast<Sync*>(data);
  Connection& c = *theConnection;
  for (const auto& [panel, at] : sync->at) {
    if (const auto found = c.pets.find(panel); found != c.pets.end()) found->second->seen = at;
  }
  delete sync;
  wl_callback_destroy(callback);
}
const wl_callback_listener kSynced = {synced};

bool held(const Connection& c, const Pet& pet) {
  return c.focus == &pet && c.buttons != Qt::NoButton;
}

// Sets the margins that put the pet at `to` on its output, or remakes its surface on the output
// `to` lies on; a pet the pointer holds stays on its output until it is let go, as remaking
// the surface would end the pointer's hold on it.
void place(Connection& c, Pet& pet, QPoint to) {
  if (pet.surface == nullptr) return;
  const std::vector<Box> outputs = outputBoxes(c);
  const Box box{to.x(), to.y(), pet.size.width(), pet.size.height()};
  Output* on = c.outputs[outputOf(box, outputs).value_or(0)].get();
  if (pet.output == nullptr || (on != pet.output && !held(c, pet))) {
    unmap(pet);
    map(c, pet);
    return;
  }
  const Box output = boxOf(pet.output->logical);
  const Margins m = marginsOn(box, output);
  zwlr_layer_surface_v1_set_margin(pet.layer, 0, 0, m.bottom, m.left);
  const Point at = placedAt(m, output, pet.size.height());
  pet.at = QPoint(at.x, at.y);
  pet.moved = true;
  c.changed = true;
}

// The panel's showing, hiding and moving, as Qt has them, are the surface's.
class PanelFilter : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    Connection& c = *theConnection;
    auto* panel = static_cast<QWidget*>(object);
    const auto found = c.pets.find(panel);
    if (found == c.pets.end()) return false;
    Pet& pet = *found->second;
    switch (event->type()) {
      case QEvent::Show:
        map(c, pet);
        break;
      case QEvent::Hide:
        unmap(pet);
        break;
      case QEvent::Move:
        place(c, pet, panel->pos());
        break;
      default:
        break;
    }
    return false;
  }
};

// --- the pet's menu as a popup ---

void closeMenuLater(QMenu* menu) {
  // Not from within a dispatch: its hiding ends the menu's event loop and destroys the popup.
  QTimer::singleShot(0, menu, [menu = QPointer<QMenu>(menu)] {
    if (menu) menu->close();
  });
}

void closePopup(Connection& c) {
  if (!c.popup) return;
  const std::unique_ptr<Popup> p = std::move(c.popup);
  if (p->popup != nullptr) xdg_popup_destroy(p->popup);
  if (p->xdg != nullptr) xdg_surface_destroy(p->xdg);
  if (p->viewport != nullptr) wp_viewport_destroy(p->viewport);
  if (p->surface != nullptr) wl_surface_destroy(p->surface);
  for (wl_buffer* buffer : p->buffers) wl_buffer_destroy(buffer);
  c.overPopup = false;
  c.popupButtons = Qt::NoButton;
  c.flush();
}

void released(void* data, wl_buffer* buffer) {
  auto& buffers = static_cast<Popup*>(data)->buffers;
  buffers.erase(std::remove(buffers.begin(), buffers.end(), buffer), buffers.end());
  wl_buffer_destroy(buffer);
}
const wl_buffer_listener kReleased = {released};

// The menu as Qt draws it now, at its output's scale, in a buffer of its own that goes once the
// compositor is done with it (or with the popup).
void drawPopup(Connection& c, Popup& p) {
  p.drawPending = false;
  if (!p.configured || !p.menu || c.broken) return;
  const QSize size = p.menu->size();
  const Output* on = p.pet->output;
  const Buffer b = bufferFor(size.width(), size.height(), on != nullptr ? on->scale : 1,
                             c.viewporter != nullptr ? p.pet->preferred120 : std::nullopt);
  QImage image(b.width, b.height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return;
  image.setDevicePixelRatio(b.scale);
  image.fill(Qt::transparent);
  p.drawing = true;
  p.menu->render(&image);
  p.drawing = false;
  wl_buffer* buffer = shmBuffer(c, image);
  if (buffer == nullptr) return;
  wl_buffer_add_listener(buffer, &kReleased, &p);
  p.buffers.push_back(buffer);
  wl_surface_attach(p.surface, buffer, 0, 0);
  if (b.viewport && p.viewport != nullptr) {
    wl_surface_set_buffer_scale(p.surface, 1);
    wp_viewport_set_destination(p.viewport, size.width(), size.height());
  } else {
    wl_surface_set_buffer_scale(p.surface, b.bufferScale);
  }
  wl_surface_damage_buffer(p.surface, 0, 0, INT32_MAX, INT32_MAX);
  wl_surface_commit(p.surface);
  c.flush();
}

void drawLater(Popup& p) {
  if (p.drawPending || p.drawing || !p.menu) return;
  p.drawPending = true;
  QTimer::singleShot(0, p.menu, [] {
    Connection& c = *theConnection;
    if (c.popup) drawPopup(c, *c.popup);
  });
}

void popupConfigure(void* data, xdg_popup*, int32_t x, int32_t y, int32_t, int32_t) {
  static_cast<Popup*>(data)->offset = QPoint(x, y);
}
void popupDone(void* data, xdg_popup*) {
  // The compositor dismissed it: a click elsewhere.
  closeMenuLater(static_cast<Popup*>(data)->menu);
}
void popupRepositioned(void*, xdg_popup*, uint32_t) {}
const xdg_popup_listener kPopup = {popupConfigure, popupDone, popupRepositioned};

void popupSurfaceConfigure(void* data, xdg_surface* xdg, uint32_t serial) {
  auto& p = *static_cast<Popup*>(data);
  xdg_surface_ack_configure(xdg, serial);
  p.configured = true;
  // Qt's idea of where the menu is, for the global positions of its events.
  if (p.menu) p.menu->move(p.pet->at + p.offset);
  drawLater(p);
}
const xdg_surface_listener kPopupSurface = {popupSurfaceConfigure};

void wmPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase = {wmPing};

// Beside the pet as menuBeside has it: its left edge at the press, above the pet where there is
// room on the output and else below it, slid along the output's edges.
void openPopup(Connection& c, Popup& p) {
  const Pet& pet = *p.pet;
  const QSize size = p.menu->size().expandedTo(QSize(1, 1));
  p.surface = wl_compositor_create_surface(c.compositor);
  if (c.viewporter != nullptr) p.viewport = wp_viewporter_get_viewport(c.viewporter, p.surface);
  p.xdg = xdg_wm_base_get_xdg_surface(c.wmBase, p.surface);
  xdg_surface_add_listener(p.xdg, &kPopupSurface, &p);
  xdg_positioner* positioner = xdg_wm_base_create_positioner(c.wmBase);
  xdg_positioner_set_size(positioner, size.width(), size.height());
  const int x = std::clamp(static_cast<int>(p.pressAt.x()) - pet.at.x(), 0,
                           std::max(0, pet.size.width() - 1));
  xdg_positioner_set_anchor_rect(positioner, x, 0, 1, std::max(1, pet.size.height()));
  xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_TOP_LEFT);
  xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_TOP_RIGHT);
  xdg_positioner_set_constraint_adjustment(positioner,
                                           XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X |
                                               XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_Y |
                                               XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);
  p.popup = xdg_surface_get_popup(p.xdg, nullptr, positioner);
  xdg_positioner_destroy(positioner);
  xdg_popup_add_listener(p.popup, &kPopup, &p);
  zwlr_layer_surface_v1_get_popup(pet.layer, p.popup);
  // The compositor dismisses it on a click elsewhere, as a menu is.
  xdg_popup_grab(p.popup, c.seat, p.serial);
  wl_surface_commit(p.surface);
  c.flush();
}

// The menu's showing opens the popup, its hiding (an item chosen, Escape, a click elsewhere)
// closes it, and Qt's repainting it (the hovered item) draws it again.
class MenuFilter : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    Connection& c = *theConnection;
    if (!c.popup || c.popup->menu != object) return false;
    Popup& p = *c.popup;
    switch (event->type()) {
      case QEvent::Show:
        if (p.surface != nullptr) break;
        if (p.pet->layer != nullptr) {
          openPopup(c, p);
        } else {
          closeMenuLater(p.menu);
        }
        break;
      case QEvent::Hide:
        closePopup(c);
        break;
      case QEvent::UpdateRequest:
      case QEvent::Resize:
        drawLater(p);
        break;
      default:
        break;
    }
    return false;
  }
};

// Pointer events on the popup, in its own coordinates, as Qt's for the menu: later, in their
// order, not from within the dispatch, as an item chosen may close the pet and end the popup.
void sendToMenu(Connection& c, QEvent::Type type, Qt::MouseButton button) {
  if (!c.popup || !c.popup->menu) return;
  QPointer<QMenu> menu = c.popup->menu;
  const QPointF local = c.popupAt, global = QPointF(menu->pos()) + local;
  const Qt::MouseButtons buttons = c.popupButtons;
  QTimer::singleShot(0, menu, [menu, type, local, global, button, buttons] {
    if (!menu) return;
    if (type == QEvent::Leave) {
      QEvent event(type);
      QCoreApplication::sendEvent(menu, &event);
      return;
    }
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &event);
  });
}

// --- the keyboard, which only the popup may have ---

void keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); }
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto& c = *static_cast<Connection*>(data);
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !c.popup || !c.popup->menu) return;
  // The keys a menu needs, by their codes: no keymap for these.
  const int qt = key == KEY_ESC       ? Qt::Key_Escape
                 : key == KEY_UP      ? Qt::Key_Up
                 : key == KEY_DOWN    ? Qt::Key_Down
                 : key == KEY_ENTER   ? Qt::Key_Return
                 : key == KEY_KPENTER ? Qt::Key_Enter
                                      : 0;
  if (qt == 0) return;
  QTimer::singleShot(0, c.popup->menu, [menu = c.popup->menu, qt] {
    if (!menu) return;
    QKeyEvent event(QEvent::KeyPress, qt, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &event);
  });
}
void keyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard = {keymap,      keyboardEnter,     keyboardLeave,
                                        keyboardKey, keyboardModifiers, keyboardRepeat};

// --- the pointer ---

QWidget* viewOf(const Pet& pet) {
  auto* view = pet.panel->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  return view != nullptr ? view : pet.panel;
}

void sendMouse(Connection& c, QEvent::Type type, Qt::MouseButton button) {
  if (c.focus == nullptr) return;
  QWidget* view = viewOf(*c.focus);
  const QPointF local = c.at - QPointF(c.focus->panel->pos() + view->pos());
  QMouseEvent event(type, local, c.at, button, c.buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &event);
}

void pointerEnter(void* data, wl_pointer* pointer, uint32_t serial, wl_surface* surface,
                  wl_fixed_t x, wl_fixed_t y) {
  auto& c = *static_cast<Connection*>(data);
  c.enterSerial = serial;
  c.overPopup = surface != nullptr && c.popup && surface == c.popup->surface;
  Pet* pet = surface != nullptr && !c.overPopup
                 ? static_cast<Pet*>(wl_surface_get_user_data(surface))
                 : nullptr;
  c.focus = pet;
  if (pet != nullptr) {
    c.at = QPointF(pet->seen) + QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
  }
  if (c.overPopup) {
    c.popupAt = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
    sendToMenu(c, QEvent::MouseMove, Qt::NoButton);
  }
  // The arrow, where the theme has one: the compositor leaves the pointer's picture undefined.
  wl_cursor* arrow =
      c.cursorTheme != nullptr ? wl_cursor_theme_get_cursor(c.cursorTheme, "left_ptr") : nullptr;
  if (arrow != nullptr && arrow->image_count > 0 && c.cursorSurface != nullptr) {
    wl_cursor_image* image = arrow->images[0];
    wl_surface_attach(c.cursorSurface, wl_cursor_image_get_buffer(image), 0, 0);
    wl_surface_damage(c.cursorSurface, 0, 0, static_cast<int32_t>(image->width),
                      static_cast<int32_t>(image->height));
    wl_surface_commit(c.cursorSurface);
    wl_pointer_set_cursor(pointer, serial, c.cursorSurface, static_cast<int32_t>(image->hotspot_x),
                          static_cast<int32_t>(image->hotspot_y));
  }
}
void pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface*) {
  auto& c = *static_cast<Connection*>(data);
  c.focus = nullptr;
  c.buttons = Qt::NoButton;
  if (std::exchange(c.overPopup, false)) {
    c.popupButtons = Qt::NoButton;
    sendToMenu(c, QEvent::Leave, Qt::NoButton);  // the hovered item is no longer
  }
}
void pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto& c = *static_cast<Connection*>(data);
  if (c.overPopup) {
    c.popupAt = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
    sendToMenu(c, QEvent::MouseMove, Qt::NoButton);
    return;
  }
  if (c.focus == nullptr) return;
  // While a button holds the pet its surface moves under the pointer, and compositors differ on
  // whether they report the pointer from where the surface is now or was at the press (sway):
  // the pointer's own motion tells where it went instead. An absolute device (a tablet, a
  // virtual machine's pointer, KWin's fake input) brings none: where its frame has no relative
  // motion, the pointer's position is taken after all.
  const QPointF at = QPointF(c.focus->seen) + QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
  if (c.relative != nullptr && c.buttons != Qt::NoButton) {
    if (c.frames) c.frameAt = at;
    return;
  }
  c.at = at;
  sendMouse(c, QEvent::MouseMove, Qt::NoButton);
}
void pointerButton(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t code,
                   uint32_t state) {
  auto& c = *static_cast<Connection*>(data);
  const Qt::MouseButton button = code == BTN_LEFT     ? Qt::LeftButton
                                 : code == BTN_RIGHT  ? Qt::RightButton
                                 : code == BTN_MIDDLE ? Qt::MiddleButton
                                                      : Qt::NoButton;
  const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
  if (button != Qt::NoButton && c.overPopup) {
    c.popupButtons.setFlag(button, pressed);
    sendToMenu(c, pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, button);
    return;
  }
  if (button == Qt::NoButton || c.focus == nullptr) return;
  if (pressed && c.popup) {
    // A press on a pet while a menu is open closes the menu, as a press outside one of Qt's
    // does, and goes no further; nor does its release.
    closeMenuLater(c.popup->menu);
    c.swallowed.setFlag(button);
    return;
  }
  if (!pressed && c.swallowed.testFlag(button)) {
    c.swallowed.setFlag(button, false);
    return;
  }
  if (pressed) {
    c.pressAt = c.at;
    c.pressSerial = serial;
  }
  c.buttons.setFlag(button, pressed);
  Pet& pet = *c.focus;
  sendMouse(c, pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, button);
  if (pressed && button == Qt::RightButton) {
    // The menu runs an event loop of its own: not from within this dispatch.
    QPointer<QWidget> view = viewOf(pet);
    const QPoint global = c.at.toPoint(), local = global - pet.panel->pos() - view->pos();
    QTimer::singleShot(0, view, [view, local, global] {
      if (!view) return;
      QContextMenuEvent event(QContextMenuEvent::Mouse, local, global);
      QCoreApplication::sendEvent(view, &event);
    });
  }
  if (!pressed && button == Qt::LeftButton && c.pets.count(pet.panel) != 0 && c.focus == &pet) {
    // Let go on another output, the pet goes there.
    place(c, pet, pet.panel->pos());
    if (pet.at != pet.panel->pos()) pet.panel->move(pet.at);
  }
}
void relativeMotion(void* data, zwp_relative_pointer_v1*, uint32_t, uint32_t, wl_fixed_t dx,
                    wl_fixed_t dy, wl_fixed_t, wl_fixed_t) {
  auto& c = *static_cast<Connection*>(data);
  if (c.focus == nullptr || c.buttons == Qt::NoButton) return;
  const QPointF delta(wl_fixed_to_double(dx), wl_fixed_to_double(dy));
  if (c.frames) {
    c.frameDelta += delta;
    return;
  }
  c.at += delta;
  sendMouse(c, QEvent::MouseMove, Qt::NoButton);
}
const zwp_relative_pointer_v1_listener kRelative = {relativeMotion};

void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void pointerFrame(void* data, wl_pointer*) {
  auto& c = *static_cast<Connection*>(data);
  const std::optional<QPointF> at = std::exchange(c.frameAt, std::nullopt);
  const QPointF delta = std::exchange(c.frameDelta, QPointF());
  if (c.focus == nullptr || c.buttons == Qt::NoButton) return;
  if (!delta.isNull()) {
    c.at += delta;
  } else if (at) {
    c.at = *at;
  } else {
    return;
  }
  sendMouse(c, QEvent::MouseMove, Qt::NoButton);
}
void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
void pointerAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
// Bound at version 5: the events of later versions never come.
const wl_pointer_listener kPointer = {
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, pointerAxisValue120};

void seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& c = *static_cast<Connection*>(data);
  const bool has = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (has && c.pointer == nullptr) {
    c.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c.pointer, &kPointer, &c);
    if (c.relatives != nullptr) {
      c.relative = zwp_relative_pointer_manager_v1_get_relative_pointer(c.relatives, c.pointer);
      zwp_relative_pointer_v1_add_listener(c.relative, &kRelative, &c);
    }
  } else if (!has && c.pointer != nullptr) {
    if (c.relative != nullptr) zwp_relative_pointer_v1_destroy(c.relative);
    c.relative = nullptr;
    wl_pointer_destroy(c.pointer);
    c.pointer = nullptr;
    c.focus = nullptr;
    c.buttons = Qt::NoButton;
    c.overPopup = false;
  }
  c.keys = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (!c.keys && c.keyboard != nullptr) {
    wl_keyboard_release(c.keyboard);
    c.keyboard = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {seatCapabilities, seatName};

// --- the registry ---

template <class T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t offered,
        uint32_t wanted) {
  return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

void announced(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
  auto& c = *static_cast<Connection*>(data);
  const std::string_view is(interface);
  if (is.starts_with("org_kde_kwin_")) c.kwin = true;
  if (is == wl_compositor_interface.name) {
    c.compositor = bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
  } else if (is == wl_shm_interface.name) {
    c.shm = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
  } else if (is == wl_seat_interface.name && c.seat == nullptr) {
    c.seat = bind<wl_seat>(registry, name, &wl_seat_interface, version, 5);
    c.frames = version >= 5;
    wl_seat_add_listener(c.seat, &kSeat, &c);
  } else if (is == wl_output_interface.name) {
    auto output = std::make_unique<Output>();
    output->name = name;
    output->output = bind<wl_output>(registry, name, &wl_output_interface, version, 2);
    wl_output_add_listener(output->output, &kOutput, output.get());
    watchOutput(c, *output);
    c.outputs.push_back(std::move(output));
  } else if (is == zwlr_layer_shell_v1_interface.name) {
    c.shell = bind<zwlr_layer_shell_v1>(registry, name, &zwlr_layer_shell_v1_interface, version, 4);
  } else if (is == zxdg_output_manager_v1_interface.name) {
    c.outputManager =
        bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 2);
    for (const auto& o : c.outputs) watchOutput(c, *o);
  } else if (is == zwp_relative_pointer_manager_v1_interface.name) {
    c.relatives = bind<zwp_relative_pointer_manager_v1>(
        registry, name, &zwp_relative_pointer_manager_v1_interface, version, 1);
  } else if (is == xdg_wm_base_interface.name) {
    c.wmBase = bind<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 2);
    xdg_wm_base_add_listener(c.wmBase, &kWmBase, &c);
  } else if (is == wp_viewporter_interface.name) {
    c.viewporter = bind<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1);
  } else if (is == wp_fractional_scale_manager_v1_interface.name) {
    c.fractions = bind<wp_fractional_scale_manager_v1>(
        registry, name, &wp_fractional_scale_manager_v1_interface, version, 1);
  }
}

void withdrawn(void* data, wl_registry*, uint32_t name) {
  auto& c = *static_cast<Connection*>(data);
  const auto gone = std::find_if(c.outputs.begin(), c.outputs.end(),
                                 [name](const auto& o) { return o->name == name; });
  if (gone == c.outputs.end()) return;
  // Its pets' surfaces are closed by the compositor (closed), and made again elsewhere.
  for (auto& [panel, pet] : c.pets) {
    if (pet->output == gone->get()) pet->output = nullptr;
  }
  if ((*gone)->xdg != nullptr) zxdg_output_v1_destroy((*gone)->xdg);
  wl_output_release((*gone)->output);
  c.outputs.erase(gone);
}

const wl_registry_listener kRegistry = {announced, withdrawn};

void Connection::commitChanged() {
  if (!std::exchange(changed, false) || broken) return;
  auto* sync = new Sync;
  for (auto& [panel, pet] : pets) {
    if (pet->moved) sync->at.emplace_back(panel, pet->at);
    if (pet->surface != nullptr && pet->configured && (pet->moved || pet->drawn)) {
      commitPet(*this, *pet);
    }
    pet->moved = false;
  }
  if (sync->at.empty()) {
    delete sync;
  } else {
    wl_callback_add_listener(wl_display_sync(display), &kSynced, sync);
  }
  flush();
}

void Connection::flush() {
  if (broken) return;
  if (wl_display_flush(display) < 0 && errno != EAGAIN) dispatch();
}

void Connection::dispatch() {
  if (broken) return;
  if (wl_display_prepare_read(display) == 0) {
    wl_display_read_events(display);
  }
  if (wl_display_dispatch_pending(display) < 0 || wl_display_get_error(display) != 0) {
    broken = true;
    if (reportTo) {
      reportTo(std::string("the Wayland compositor closed the pets' connection (") +
               std::strerror(wl_display_get_error(display)) + ")");
    }
    if (notifier != nullptr) notifier->setEnabled(false);
    return;
  }
  wl_display_flush(display);
}

// Reading the connection from Qt's event loop: a notifier on its socket, and whatever was
// committed in a pass of the loop is sent before the loop waits.
void listen(Connection& c) {
  if (c.notifier != nullptr || QCoreApplication::instance() == nullptr) return;
  c.notifier = new QSocketNotifier(wl_display_get_fd(c.display), QSocketNotifier::Read,
                                   QCoreApplication::instance());
  QObject::connect(c.notifier, &QSocketNotifier::activated, c.notifier, [&c] { c.dispatch(); });
  if (auto* loop = QAbstractEventDispatcher::instance()) {
    QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, c.notifier, [&c] {
      c.commitChanged();
      if (!c.broken && wl_display_dispatch_pending(c.display) >= 0) wl_display_flush(c.display);
    });
  }
  c.cursorTheme = wl_cursor_theme_load(nullptr, 24, c.shm);
  c.cursorSurface = wl_compositor_create_surface(c.compositor);
}

std::optional<double> ratioOf(Connection& c, Pet& pet) {
  const Output* on = pet.output;
  if (on == nullptr && !c.outputs.empty()) {
    const Box box{pet.panel->x(), pet.panel->y(), pet.panel->width(), pet.panel->height()};
    on = c.outputs[outputOf(box, outputBoxes(c)).value_or(0)].get();
  }
  const Buffer b = bufferFor(pet.panel->width(), pet.panel->height(), on != nullptr ? on->scale : 1,
                             c.viewporter != nullptr ? pet.preferred120 : std::nullopt);
  return b.scale;
}

void checkRatios(Output& o) {
  if (theConnection == nullptr) return;
  for (auto& [panel, pet] : theConnection->pets) {
    if (pet->output == &o) checkRatio(*theConnection, *pet);
  }
}

Pet* petOf(QWidget* panel) {
  if (theConnection == nullptr) return nullptr;
  const auto found = theConnection->pets.find(panel);
  return found == theConnection->pets.end() ? nullptr : found->second.get();
}

}  // namespace

wanderkin::Status connect() {
  if (theConnection != nullptr) return {};
  auto c = std::make_unique<Connection>();
  c->display = wl_display_connect(nullptr);
  if (c->display == nullptr)
    return wanderkin::fail(
        wanderkin::Error("cannot connect to the Wayland compositor for the pets"));
  c->registry = wl_display_get_registry(c->display);
  wl_registry_add_listener(c->registry, &kRegistry, c.get());
  // The globals, then what the outputs and the seat say of themselves.
  if (wl_display_roundtrip(c->display) < 0 || wl_display_roundtrip(c->display) < 0) {
    wl_display_disconnect(c->display);
    return wanderkin::fail(wanderkin::Error("the Wayland compositor did not answer"));
  }
  if (c->compositor == nullptr || c->shm == nullptr || c->shell == nullptr) {
    wl_display_disconnect(c->display);
    return wanderkin::fail(
        wanderkin::Error("the Wayland compositor offers no layer shell (zwlr_layer_shell_v1)"));
  }
  theConnection = c.release();  // lives as long as the process
  return {};
}

bool active() { return theConnection != nullptr; }

void prepare(QWidget* panel) {
  if (theConnection == nullptr) return;
  Connection& c = *theConnection;
  listen(c);
  // Qt keeps the widget's geometry and visibility, and maps nothing.
  panel->setAttribute(Qt::WA_DontShowOnScreen);
  if (c.pets.count(panel) != 0) return;
  auto pet = std::make_unique<Pet>();
  pet->panel = panel;
  pet->size = panel->size();
  c.pets.emplace(panel, std::move(pet));
  static PanelFilter* filter = new PanelFilter;  // lives as long as the process
  panel->installEventFilter(filter);
  QObject::connect(panel, &QObject::destroyed, panel, [panel] {
    Connection& c = *theConnection;
    const auto found = c.pets.find(panel);
    if (found == c.pets.end()) return;
    unmap(*found->second);
    c.pets.erase(found);
  });
  if (panel->isVisible()) map(c, *c.pets[panel]);
}

std::optional<double> pixelRatio(QWidget* panel) {
  Pet* pet = petOf(panel);
  if (pet == nullptr) return std::nullopt;
  return ratioOf(*theConnection, *pet);
}

bool watchPixelRatio(QWidget* panel, std::function<void()> changed) {
  Pet* pet = petOf(panel);
  if (pet == nullptr) return false;
  pet->ratioChanged = std::move(changed);
  return true;
}

std::shared_ptr<const Picture> picture(QWidget* panel, const QImage& image) {
  Pet* pet = petOf(panel);
  if (pet == nullptr || image.isNull()) return nullptr;
  Connection& c = *theConnection;
  const double ratio = pixelRatio(panel).value_or(1);
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  auto p = std::make_shared<Picture>();
  p->layout.width = argb.width();
  p->layout.height = argb.height();
  p->layout.scale = ratio;
  const int whole = static_cast<int>(ratio);
  if (whole == ratio && panel->width() * whole == argb.width()) {
    p->layout.bufferScale = whole;
  } else {
    p->layout.viewport = true;  // a fraction, or a picture at a scale that is no output's
  }
  p->region = inputRegion(argb.width(), argb.height(), ratio, [&argb](int x, int y) {
    return qAlpha(reinterpret_cast<const QRgb*>(argb.constScanLine(y))[x]);
  });
  p->buffer = shmBuffer(c, argb);
  return p->buffer != nullptr ? p : nullptr;
}

bool show(QWidget* panel, std::shared_ptr<const Picture> shown) {
  Pet* pet = petOf(panel);
  if (pet == nullptr) return false;
  if (!shown) return true;
  pet->shown = std::move(shown);
  commitPicture(*theConnection, *pet);
  return true;
}

bool move(QWidget* panel, QPoint to) {
  Pet* pet = petOf(panel);
  if (pet == nullptr) return false;
  Connection& c = *theConnection;
  if (!held(c, *pet) && !c.outputs.empty()) {
    // Kept within the output it goes to, as a layer surface cannot stand beyond it.
    const Box box{to.x(), to.y(), panel->width(), panel->height()};
    const Box output = outputBoxes(c)[outputOf(box, outputBoxes(c)).value_or(0)];
    const Margins m = marginsOn(box, output);
    const Point at = placedAt(m, output, panel->height());
    to = QPoint(at.x, at.y);
  }
  panel->move(to);  // its Move event places the surface
  return true;
}

std::optional<QPoint> position(QWidget* panel) {
  Pet* pet = petOf(panel);
  if (pet == nullptr || pet->surface == nullptr) return std::nullopt;
  return pet->at;
}

std::optional<bool> primaryButtonDown() {
  if (theConnection == nullptr) return std::nullopt;
  return theConnection->buttons.testFlag(Qt::LeftButton);
}

bool popUp(QWidget* panel, QMenu* menu) {
  Pet* pet = petOf(panel);
  if (pet == nullptr || menu == nullptr || pet->layer == nullptr) return false;
  Connection& c = *theConnection;
  if (c.wmBase == nullptr || c.seat == nullptr || c.broken) return false;
  // Qt on xcb has its menus X11 windows, which menuAt places.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) return false;
  if (c.popup) {  // one menu at a time
    closeMenuLater(c.popup->menu);
    closePopup(c);
  }
  if (c.keys && c.keyboard == nullptr) {
    c.keyboard = wl_seat_get_keyboard(c.seat);
    wl_keyboard_add_listener(c.keyboard, &kKeyboard, &c);
  }
  auto p = std::make_unique<Popup>();
  p->menu = menu;
  p->pet = pet;
  p->pressAt = c.pressAt;
  p->serial = c.pressSerial;
  c.popup = std::move(p);
  menu->setAttribute(Qt::WA_DontShowOnScreen);
  static MenuFilter* filter = new MenuFilter;  // lives as long as the process
  menu->installEventFilter(filter);
  QObject::connect(menu, &QObject::destroyed, filter, [menu] {
    Connection& c = *theConnection;
    if (c.popup && (c.popup->menu == nullptr || c.popup->menu.data() == menu)) closePopup(c);
  });
  return true;
}

std::optional<QPoint> menuAt(QWidget* panel, QPoint pointer, QSize size) {
  Pet* pet = petOf(panel);
  if (pet == nullptr) return std::nullopt;
  Connection& c = *theConnection;
  Box area{pet->at.x(), pet->at.y(), pet->size.width(), pet->size.height()};
  for (const auto& o : c.outputs) {
    if (o->logical.contains(pointer)) area = boxOf(o->logical);
  }
  const Point to = menuBeside({pet->at.x(), pet->at.y(), pet->size.width(), pet->size.height()},
                              area, {pointer.x(), pointer.y()}, size.width(), size.height());
  return QPoint(to.x, to.y);
}

}  // namespace meadow::layers

// On Linux only the pets' layer surfaces have anything to tell once the application runs.
void meadow::desktop::setReporter(std::function<void(const std::string&)> report) {
  layers::reportTo = std::move(report);
}
