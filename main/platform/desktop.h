#pragma once

// What the desktop needs beyond Qt's window flags, per window system: whole files per platform
// (desktop_x11.cpp for X11, desktop_mac.mm), picked by the build. Every call is harmless where
// the running platform plugin is another one (offscreen in tests, Wayland chosen by the user).

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "status.h"

class QAction;
class QMenu;
class QObject;
class QScreen;
class QWidget;

namespace meadow::desktop {

// Before the application object exists: how pets reach the screen (platform/wayland_path.h: layer
// surfaces, XWayland or X11) and so the platform plugin to use, and how the process's memory is
// handed out where the pets' pixels need it (X11: freed pictures go back to the system). The line
// to say on standard error which way was taken (empty when there is none to say), or a message
// when there is no way to show pets, Qt's plugin for it is missing or its display cannot be opened.
wanderkin::Result<std::string> prepareProcess();

// A pet panel before it is first shown: no taskbar or pager entry, above ordinary windows, on
// every virtual desktop, never activating the application.
void preparePet(QWidget* panel);

// A pet panel just shown: the same settings asked of the window manager that manages it now.
void petShown(QWidget* panel);

// What the window system needs of one picture of pet panel `panel`, made once and reused whenever
// the pet shows that picture again: `picture` is the view as drawn, premultiplied ARGB, at the
// panel's size. Null where the platform needs nothing. What it keeps on the server is the panel's
// room there again once the last reference to it is gone.
struct PetShape;
std::shared_ptr<const PetShape> petShape(QWidget* panel, const QImage& picture);

// Whether the window system keeps the picture `shape` was made from, so that showing it again
// needs none of its pixels in the application.
bool petPictureKept(const PetShape& shape);

// Pixels per point of the pictures `panel` shows, where the window system wants another ratio
// than Qt's for its screen (a layer surface on an output of scale 2 under XWayland's scale 1).
std::optional<qreal> petPixelRatio(QWidget* panel);
// Calls `redraw` whenever that ratio changes where Qt's screen for the pet does not (a layer
// surface taken to an output of another scale, or its output's scale changed), so that the pet
// draws its picture for it at once.
void watchPetPixelRatio(QWidget* panel, std::function<void()> redraw);

// Where the pet's menu of `size` opened at `pointer` goes instead, where the window system would
// draw it below the pet (layer surfaces: some compositors draw X11 menus below the top layer).
std::optional<QPoint> menuPosition(QWidget* panel, QPoint pointer, QSize size);
// The pet's menu just before it opens, for the window system to show it by its own means where
// Qt's would be wrong: as a popup of the pet's layer surface where Qt runs on Wayland.
void preparePetMenu(QWidget* panel, QMenu* menu);

// The pet's picture changed to the one `shape` was made from: clicks on its transparent pixels go
// to what lies beneath, and without a compositor only its opaque pixels are drawn at all. True
// when the window system now shows the picture by itself (kept on the server), so that the view
// need not repaint; false when the view must.
bool petPictureChanged(QWidget* panel, std::shared_ptr<const PetShape> shape);

// Moves a shown pet panel's top-left corner to `to` by the window system's own means, cheaper
// than Qt's move (which also rewrites the window's size hints every time); Qt learns the new
// position when the window system reports it. False when the platform has none: Qt moves it.
bool movePet(QWidget* panel, QPoint to);

// The window's top-left corner on screen, in points, as the window system has it now; Qt's own idea
// can lag behind around mapping and window-manager restarts. Empty where the platform cannot tell.
std::optional<QPoint> windowPosition(QWidget* panel);

// A pet panel that went to a screen of another scale keeps its size of `points` there: Qt keeps
// the window's pixels and lets its size in points change instead. Its feet stay where they are.
// Where its top-left corner goes, in points; none when it needs no change or cannot have one.
std::optional<QPoint> keepPetSize(QWidget* panel, QSize points);

// The part of `screen` where windows may stand, in points: Qt's available geometry, less what
// the window manager's work area leaves out of it where Qt cannot tell (several screens).
QRect availableArea(const QScreen* screen);

// Whether the window manager lets windows stand on `screen`: not where its work area leaves the
// screen out altogether. xfwm4 knows only the monitors that have an output behind them, and holds
// every window it manages within reach of those (all but a title bar's height of a window may go
// off them, no more), so that a pet on another monitor could neither stand whole nor walk there.
// Asks the window system nothing once it knows the work area: fit for every tick.
bool windowsMayStand(const QScreen* screen);

// Whether a dragged pet is the window manager's to move (its own move, as X11's
// _NET_WM_MOVERESIZE asks); otherwise the pet follows the pointer itself. Not through XWayland:
// a compositor that moves an X window itself keeps the pointer from XWayland meanwhile, which then
// never hears of the release, so that the pet would hang on after the drop.
bool windowManagerDrags();

// Whether the primary mouse button is down now, wherever the pointer is and whoever holds it
// (a window manager moving a window does); empty where the platform cannot tell.
std::optional<bool> primaryButtonDown();

// Calls `changed` with the screens that the active window covers while it is full screen (those
// it covers more than half of), whenever that set changes: with none once none is, and first, from
// the event loop, when one is covered already. The application's own windows never count. The
// screens are Qt's as the call is made. The result owns the watch; empty where the platform cannot
// tell.
std::unique_ptr<QObject> watchFullScreen(std::function<void(const std::vector<QScreen*>&)> changed);

// Links and files that the desktop opens with the running application by events (macOS), as
// opened items (a link's text or a file path) for `open`; the result owns the event filter.
std::unique_ptr<QObject> openEvents(std::function<void(std::vector<std::string>)> open);

// Whether the application starts when the user logs in, read back from the desktop each time (the
// user may change it by other means), and setting it: an XDG autostart entry on Linux, a login
// item on macOS. Never on by itself.
bool startsAtLogin();
wanderkin::Status setStartsAtLogin(bool on);

// Where the standard keys live: in the main menu (macOS: Cmd+O shows the library, Cmd+Q quits,
// as its items say), or else in the library window (Ctrl+O chooses a pack file, as "Open" does in
// every program there, and Ctrl+Q quits), as a tray menu shows no shortcuts.
bool shortcutsInMainMenu();

// The application's main menu: a menu bar where the desktop has a global one,
// else a tray icon whose menu holds them and whose activation is `reopen`. On X11 the icon follows
// the tray: it docks in one that starts later or comes back, and when the tray goes its window and
// an open menu go too. The result owns what was built; empty when there is nothing to build.
// Its items, in order: `showLibrary`, `startAtLogin` (checkable), `hidePets` (hides or shows every
// pet) and `quit`; `aboutToShow` runs as the menu opens, so that the items can be brought up to
// date.
std::unique_ptr<QObject> mainMenu(QAction* showLibrary, QAction* startAtLogin, QAction* hidePets,
                                  QAction* quit, std::function<void()> reopen,
                                  std::function<void()> aboutToShow);

// Where the window system's layer tells what goes wrong once the application runs, with no window
// to show it in (the compositor closing the pets' own Wayland connection): one line for `report`,
// without the program's name, from the event loop. The program's entry sets it before
// prepareProcess and writes what it gets on standard error; until then nothing is said.
void setReporter(std::function<void(const std::string&)> report);

}  // namespace meadow::desktop
