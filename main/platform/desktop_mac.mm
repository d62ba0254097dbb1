// macOS: pet panels as floating, non-activating panels on every space; links and files arrive as
// QFileOpenEvent, the Dock's reopen as the application's activation; a real menu bar.

#import <AppKit/AppKit.h>
#import <ServiceManagement/ServiceManagement.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileOpenEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include "desktop.h"

namespace meadow::desktop {
namespace {

constexpr NSWindowStyleMask kNonactivatingPanel = 128;  // NSWindowStyleMaskNonactivatingPanel
constexpr NSWindowCollectionBehavior kAllSpaces = 257;  // can join all spaces + full-screen aux.
constexpr NSWindowLevel kFloating = 3;                  // NSFloatingWindowLevel

NSWindow* nativeWindow(QWidget* panel) {
  NSView* view = reinterpret_cast<NSView*>(panel->winId());
  return view.window;
}

// Qt sets level and style from its flags when it shows a window: apply ours before and after.
void applyPanelStyle(QWidget* panel) {
  NSWindow* window = nativeWindow(panel);
  if (window == nil) return;
  window.styleMask = kNonactivatingPanel;
  window.opaque = NO;
  window.backgroundColor = NSColor.clearColor;
  window.hasShadow = NO;
  window.hidesOnDeactivate = NO;
  window.level = kFloating;
  window.collectionBehavior = kAllSpaces;
}

class Opener : public QObject {
 public:
  explicit Opener(std::function<void(std::vector<std::string>)> open) : open_(std::move(open)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::FileOpen) {
      auto* opened = static_cast<QFileOpenEvent*>(event);
      const std::string item = opened->file().isEmpty()
                                   ? opened->url().toString(QUrl::FullyEncoded).toStdString()
                                   : QFile::encodeName(opened->file()).toStdString();
      open_({item});
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(std::vector<std::string>)> open_;
};

class MenuBar : public QObject {
 public:
  MenuBar(QAction* showLibrary, QAction* startAtLogin, QAction* hidePets, QAction* quit,
          std::function<void()> reopen, std::function<void()> aboutToShow)
      : reopen_(std::move(reopen)) {
    QMenu* menu = bar_.addMenu(showLibrary->text());
    menu->addAction(showLibrary);
    menu->addAction(startAtLogin);
    menu->addAction(hidePets);
    menu->addAction(quit);  // QuitRole: Qt puts it in the application menu, as macOS expects
    QObject::connect(menu, &QMenu::aboutToShow, menu, std::move(aboutToShow));
    qApp->installEventFilter(this);
  }

 protected:
  // Qt reports the Dock's reopen (also with windows on screen) as the application's activation.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationActivate) reopen_();
    return QObject::eventFilter(watched, event);
  }

 private:
  QMenuBar bar_;  // parentless: the global menu bar
  std::function<void()> reopen_;
};

}  // namespace

wanderkin::Result<std::string> prepareProcess() { return {}; }

void preparePet(QWidget* panel) { applyPanelStyle(panel); }

void petShown(QWidget* panel) { applyPanelStyle(panel); }

// The window server passes clicks on fully transparent pixels of a non-opaque window through.
struct PetShape {};
std::shared_ptr<const PetShape> petShape(QWidget*, const QImage&) { return nullptr; }
bool petPictureKept(const PetShape&) { return false; }
bool petPictureChanged(QWidget*, std::shared_ptr<const PetShape>) { return false; }

std::optional<qreal> petPixelRatio(QWidget*) { return std::nullopt; }

void watchPetPixelRatio(QWidget*, std::function<void()>) {}

std::optional<QPoint> menuPosition(QWidget*, QPoint, QSize) { return std::nullopt; }

void preparePetMenu(QWidget*, QMenu*) {}

bool movePet(QWidget*, QPoint) { return false; }

std::optional<QPoint> windowPosition(QWidget*) { return std::nullopt; }

// The window server scales windows by itself there.
std::optional<QPoint> keepPetSize(QWidget*, QSize) { return std::nullopt; }

// A window drag runs its own loop there, and the pet's timer waits for it to end.
bool windowManagerDrags() { return true; }

std::optional<bool> primaryButtonDown() { return std::nullopt; }

// Empty: a full-screen application has a space of its own there, on which the window server shows
// a pet only while the pet's collection behaviour asks to be a full-screen auxiliary (kAllSpaces
// does); that is where pets are kept out of its way, not by watching.
std::unique_ptr<QObject> watchFullScreen(std::function<void(const std::vector<QScreen*>&)>) {
  return nullptr;
}

QRect availableArea(const QScreen* screen) { return screen->availableGeometry(); }

bool windowsMayStand(const QScreen*) { return true; }

std::unique_ptr<QObject> openEvents(std::function<void(std::vector<std::string>)> open) {
  return std::make_unique<Opener>(std::move(open));
}

bool shortcutsInMainMenu() { return true; }

// The login item of the application bundle (SMAppService, macOS 13 and later).
// Nothing of the window system's is told after start-up on macOS.
void setReporter(std::function<void(const std::string&)>) {}

bool startsAtLogin() {
  if (@available(macOS 13.0, *)) {
    return SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
  }
  return false;
}

wanderkin::Status setStartsAtLogin(bool on) {
  if (@available(macOS 13.0, *)) {
    NSError* error = nil;
    const BOOL done = on ? [SMAppService.mainAppService registerAndReturnError:&error]
                         : [SMAppService.mainAppService unregisterAndReturnError:&error];
    if (done) return {};
    return wanderkin::fail(wanderkin::Error(error.localizedDescription.UTF8String ?: "login item"));
  }
  return wanderkin::fail(wanderkin::Error("login items need macOS 13 or later"));
}

std::unique_ptr<QObject> mainMenu(QAction* showLibrary, QAction* startAtLogin, QAction* hidePets,
                                  QAction* quit, std::function<void()> reopen,
                                  std::function<void()> aboutToShow) {
  return std::make_unique<MenuBar>(showLibrary, startAtLogin, hidePets, quit, std::move(reopen),
                                   std::move(aboutToShow));
}

}  // namespace meadow::desktop
