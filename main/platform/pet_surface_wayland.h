#pragma once

// Pets as wlr layer surfaces, on a Wayland connection of meadow's own beside Qt's (which runs on
// xcb through XWayland where there is one): each pet a wl_surface on the top layer, anchored to
// its output's bottom and left edges and placed by its margins, drawn from wl_shm buffers made
// once per picture, its input region the picture's opaque pixels. The pet's QWidget stays its
// logic and is never mapped by Qt: its geometry is the surface's, in the compositor's logical
// coordinates (those of Qt's screens), and the pointer's events on the surface reach its view as
// Qt's mouse events. desktop_x11.cpp hands each call here when this path was taken.
// Main thread only.

#include <QImage>
#include <QPoint>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "status.h"

class QMenu;
class QWidget;

namespace meadow::layers {

// Connects to the compositor, before the application object exists, and learns its outputs:
// from then on pets are layer surfaces. The error when it cannot.
wanderkin::Status connect();
// Whether connect() did: the pets are layer surfaces in this process.
bool active();

// A pet's panel that is to be a layer surface: Qt never maps it, its showing and hiding map and
// unmap the surface, and its moves place it.
void prepare(QWidget* panel);

// One picture of a pet as a buffer the compositor keeps, with its input region.
struct Picture;
std::shared_ptr<const Picture> picture(QWidget* panel, const QImage& picture);
// Shows `picture` on the pet's surface; false where the panel is no layer surface.
bool show(QWidget* panel, std::shared_ptr<const Picture> picture);

// Places the pet's top-left corner at `to` (kept within its output, unless the pointer holds
// it) and tells Qt so; false where the panel is no layer surface.
bool move(QWidget* panel, QPoint to);
// Where the compositor has the pet's top-left corner, in its logical coordinates.
std::optional<QPoint> position(QWidget* panel);
// Pixels per point of the pet's pictures: its output's scale.
std::optional<double> pixelRatio(QWidget* panel);
// Calls `changed` (later, from the event loop) whenever the pet's picture was made for another
// ratio than pixelRatio now gives; false where the panel is no layer surface.
bool watchPixelRatio(QWidget* panel, std::function<void()> changed);
// Whether the primary button is down on a pet's surface.
std::optional<bool> primaryButtonDown();
// Where a menu of `size` opened at `pointer` stands so that it leaves the pet uncovered: a
// compositor may draw Qt's menus (X11 windows) below the top layer.
std::optional<QPoint> menuAt(QWidget* panel, QPoint pointer, QSize size);
// The pet's `menu`, about to open from a press on the pet, where Qt runs on Wayland (its own
// windows would be toplevels, which a tiling compositor spreads over the output): an xdg_popup
// of the pet's surface instead, beside the pet at the press as menuAt has it, which the compositor
// dismisses on a click elsewhere. Qt keeps running and drawing the menu and never maps it; the
// popup shows its pictures and hands it the pointer's events and the few keys a menu needs, and
// goes when the menu hides. False, with the menu untouched, where Qt is on xcb or the panel is no
// layer surface.
bool popUp(QWidget* panel, QMenu* menu);

}  // namespace meadow::layers
