#pragma once

// The application delegate: the single owner of the shell's state. It loads characters into pet
// windows (each tool run on a thread of its own, completed on the main thread), keeps the registry
// of pets and the count of loads in flight, builds the library window, and decides when the
// application quits by itself. Everything here runs on the main thread and takes no locks.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.h"

class QAction;
class QComboBox;
class QLabel;
class QWidget;

namespace meadow {

class PetView;

class Helper : public QObject {
 public:
  // The outside world as the Helper reaches it; the defaults run `kennel` through the tool bridge,
  // show Qt's file chooser and quit the application. Tests put their own in.
  struct Services {
    // A role for one load's arguments, or nothing when the load failed. Runs on a worker thread.
    std::function<std::optional<EncodedRole>(const std::vector<std::string>&)> role;
    // The saved characters; nothing when the listing failed. Main thread.
    std::function<std::optional<std::vector<Entry>>()> list;
    // The pack file the user chose, or nothing when the chooser was cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> choosePack;
    std::function<void()> terminate;
  };
  static Services defaultServices();

  // Needs the application object and `labels()`. Builds no window.
  explicit Helper(Services services = defaultServices());
  ~Helper() override;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // The end of launching: the main menu (tray icon, menu bar), then the library window unless a
  // load has started or a pet is on screen.
  void applicationDidFinishLaunching();
  // The user launched or activated the running application again.
  void reopen();
  // Links (raw text) and absolute file paths opened with the application; each accepted one is
  // a load of its own, anything else is ignored.
  void open(const std::vector<std::string>& items);
  // The library window is closing.
  void windowWillClose(QWidget* window);

  void showLibrary();
  void browse();
  void selected();
  void load(std::vector<std::string> arguments);
  void exitIfIdle();

  // The shell's state, main thread only. Pet panels and the library window are owned here and
  // never deleted by closing.
  std::map<std::string, std::unique_ptr<QWidget>> pets;  // by the role's Hash
  std::unique_ptr<QWidget> manager;                      // the library window while it exists
  std::unique_ptr<QLabel> status;  // the status line of the newest library window
  std::vector<Entry> entries;      // the saved characters, in the picker's order
  std::unique_ptr<QComboBox> picker;
  int64_t pending = 0;  // loads started and not yet completed

  QAction* showLibraryAction() const { return showAction_; }
  QAction* quitAction() const { return quitAction_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Gate;
  struct Loaded;

  void complete(std::optional<Loaded> loaded);
  void buildLibrary();
  void closePet(const std::string& hash);
  // Puts the pets that stood on a screen that went away (`stranded`), and any that are on no
  // screen now, on the bottom edge of the main screen.
  void rehomePets(const std::vector<std::string>& stranded);
  // A pet on a screen of another scale keeps its size in points, once no drag holds it.
  // `redraw` shows its picture at the new scale.
  void fitPet(QWidget* panel, PetView* pet, std::function<void()> redraw);
  void place(QWidget* panel, const std::string& hash, const QRect& available);
  void retire(std::unique_ptr<QWidget> window);

  Services services_;
  // Completions reach the Helper through the gate, which it closes when it goes, so a load that
  // finishes after the end of the application is dropped.
  std::shared_ptr<Gate> gate_;
  QAction* showAction_ = nullptr;  // children of the Helper
  QAction* quitAction_ = nullptr;
  std::unique_ptr<QObject> mainMenu_;
  // Closed windows on their way out (deleteLater), deleted with the Helper if still there.
  std::vector<QPointer<QWidget>> retired_;
};

}  // namespace meadow
