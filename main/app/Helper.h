#pragma once

// The application delegate: the single owner of the shell's state. It loads characters into pet
// windows (PetWindow) and lists the library for the picker, keeps the registry of pets and the
// count of loads in flight, builds the library window (LibraryWindow, which lays out its controls
// and hands what the user does to the Helper), and decides when the application quits by itself.
// Across pets it decides which come back after a restart, which hide for a full-screen window,
// where those of a screen that went away go, and when they are remembered.
//
// All of the above lives on the main thread and takes no lock. Every tool run is the load
// runner's (LoadRunner.h): its threads touch nothing of the Helper's, and their results come back
// to the main thread through its gate, which the Helper closes as it goes.
//
// A load, end to end: load() names it, startLoad() counts it as pending and hands it to the
// runner, which hands its result to complete() on the main thread, and complete() raises the pet on
// screen already, builds a PetWindow for a new one (addPet), or shows the failure.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LibraryWindow.h"
#include "LoadRunner.h"
#include "PetWindow.h"
#include "records.h"
#include "state.h"
#include "status.h"

class QAction;
class QFileDialog;
class QMessageBox;
class QScreen;
class QStandardItemModel;
class QWidget;

namespace meadow {

class Helper : public QObject {
  Q_OBJECT

 public:
  // The outside world as the Helper reaches it; the defaults run `kennel` through the tool bridge,
  // show Qt's file chooser and quit the application. Tests put their own in.
  struct Services {
    RoleRun role;  // runs on the load's thread
    // The saved characters, or why the listing failed. Runs on a worker thread.
    std::function<wanderkin::Result<std::vector<Entry>>()> list;
    // The pack file the user chose, or nothing when the chooser was cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> choosePack;
    std::function<void()> terminate;
    // The sample character's pack that ships with the program, offered while the library is
    // empty; empty when it is not there.
    std::string sample;
    // Keeps the pets on screen for the next start (the user's state file), or why it could not.
    // Main thread.
    std::function<wanderkin::Status(const std::vector<RememberedPet>&)> remember;
    // Whether meadow starts at login, and setting it (the desktop's autostart entry), or why it
    // could not be set.
    std::function<bool()> startsAtLogin;
    std::function<wanderkin::Status(bool)> setStartsAtLogin;
    // Removes a saved character from the library by its hash (the tool's `remove`), or why it
    // could not. Runs on a worker thread.
    std::function<wanderkin::Status(const std::string& hash)> remove;
    // Whether the user confirms removing the character named so (removeQuestion), whose pet is
    // on screen or not.
    std::function<bool(QWidget* parent, const QString& name, bool onScreen)> confirmRemove;
  };
  static Services defaultServices();

  // Needs the application object and `labels()`. Builds no window.
  explicit Helper(Services services = defaultServices());
  ~Helper() override;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // The end of launching: the main menu (tray icon, menu bar), then the library window unless a
  // load has started or a pet is on screen; also then when the pets come back hidden, as nothing
  // else would show that the application runs.
  void applicationDidFinishLaunching();
  // The user launched or activated the running application again.
  void reopen();
  // Links (raw text) and absolute file paths opened with the application; each accepted one is
  // a load of its own, anything else is ignored, and so is everything past the first
  // kMaxOpenedItems.
  void open(const std::vector<std::string>& items);
  static constexpr std::size_t kMaxOpenedItems = 64;
  // The library window is closing.
  void windowWillClose(QWidget* window);
  // A launch with nothing to open brings back the pets of the last run: one quiet load each, which
  // shows no library window and no failure; where it stood if its screen is still there, else
  // on the main screen's bottom edge. When none comes back, the library window shows as at any
  // launch with nothing on screen.
  void restore(const std::vector<RememberedPet>& remembered);
  // Keeps the pets on screen now (Services::remember): on every change of the set, of a pet's
  // walking or resting, of where one was dropped, and as the application ends.
  void rememberPets();
  // The screens that an active full-screen window covers now: their pets hide and pause, the
  // others' come back where they were.
  void fullScreenChanged(const std::vector<QScreen*>& covered);

  void showLibrary();
  void browse();
  void selected();
  // Removes the chosen saved character from the library once the user confirms it; its pet, if
  // on screen, goes too.
  void removeSelected();
  // Hides every pet at once, their clocks stopped and nothing moved, or brings them back where
  // they were; remembered across a restart. A pet the user loads meanwhile brings them all back.
  void setPetsHidden(bool hidden);
  bool petsHidden() const { return petsHidden_; }
  // A load of a character; a link that is not a character link fails at once, without the tool.
  void load(std::vector<std::string> arguments);
  void exitIfIdle();
  // The most failures the library window lists.
  static constexpr std::size_t kMaxFailures = 4;

  // The main menu's items (the tray's, without shortcuts on Linux).
  QAction* showLibraryAction() const { return showAction_; }
  QAction* quitAction() const { return quitAction_; }
  // The library window's keys where the main menu has none: Ctrl+O chooses a pack file, Ctrl+Q
  // quits. Null where the main menu holds the shortcuts (macOS).
  QAction* startAtLoginAction() const { return startAtLogin_; }
  QAction* hidePetsAction() const { return hidePets_; }
  QAction* chooseKey() const { return chooseKey_; }
  QAction* quitKey() const { return quitKey_; }
  // Whether a listing for the picker is in flight.
  bool listing() const { return listing_; }

 signals:
  // What changes of the shell's state, for its observers (tests among them): a pet's window came
  // (the Helper keeps it), one went (closed, on its way to deletion), the library window is now
  // `window` (null: there is none), the count of loads in flight is now `pending`.
  void petAdded(PetWindow* window);
  void petClosed(const std::string& hash);
  void libraryWindowChanged(LibraryWindow* window);
  void pendingChanged(qint64 pending);
  // A problem the user has no window to see: the pets could not be remembered, the start at
  // login not set, items of a launch past kMaxOpenedItems ignored. One line, without the
  // program's name; the program's entry says it on standard error.
  void reported(const std::string& message);

 private:
  struct Finished;

  void complete(Finished finished);
  // A load that brought no pet: its failure under the picker, or nothing for a remembered pet.
  void loadFailed(const Finished& finished, const std::string& why);
  // A new pet's window, where it was remembered (else on the main screen's bottom edge), walking
  // or resting as it was, and hidden at once on a screen a full-screen window covers.
  void addPet(Prepared prepared, const std::optional<RememberedPet>& remembered);
  // A load named `name` in its failure; a quiet one when `restoring` (the remembered pet's hash).
  void startLoad(std::vector<std::string> arguments, std::string name, std::string restoring);
  void refreshStartAtLogin();
  void refreshList();
  void listed(wanderkin::Result<std::vector<Entry>> entries);
  // A failure of what `arguments` asked, named `name`, for the reason `why` (the tool's words).
  void showFailure(const std::vector<std::string>& arguments, const std::string& name,
                   const std::string& why);
  void refreshStatus();
  void refreshFailures();
  void refreshMarks();
  void removed(const std::string& hash, const std::string& name, wanderkin::Status result);
  void buildLibrary();
  void closePet(const std::string& hash);
  // Puts the pets that stood on a screen that went away (`stranded`), and any that are on no
  // screen now, on the bottom edge of the main screen.
  void rehomePets(const std::vector<std::string>& stranded);
  bool coveredByFullScreen(const QScreen* screen) const;
  void retire(std::unique_ptr<QWidget> window);

  // The shell's state, main thread only. Pet windows and the library window are owned here and
  // never deleted by closing.
  std::map<std::string, std::unique_ptr<PetWindow>> pets;  // by the role's Hash
  std::unique_ptr<LibraryWindow> manager;                  // the library window while it exists
  // The characters the library holds, in the picker's order: as a person sorts names (numbers
  // by their value, letter case aside).
  std::vector<Entry> entries;
  // The picker's items (the entries' names, or the sample) with their marks, which each library
  // window's picker shows; a child of the Helper. The choice among them, kept from one window to
  // the next: -1 for none.
  QStandardItemModel* pickerItems_;
  int chosen_ = -1;
  // The recent failed loads, newest first, as the library window lists them; the next load that
  // brings a pet clears them, and the user may dismiss each.
  std::vector<LibraryWindow::Failure> failures;
  // The picker offers the sample character (its only item) while the library is empty.
  bool sampleOffered = false;
  int64_t pending = 0;  // loads started and not yet completed

  Services services_;
  // Completions reach the Helper through the runner's gate, which it closes when it goes, so a
  // load that finishes after the end of the application is dropped.
  LoadRunner runner_;
  QAction* showAction_ = nullptr;  // children of the Helper
  QAction* quitAction_ = nullptr;
  QAction* startAtLogin_ = nullptr;
  QAction* hidePets_ = nullptr;
  QAction* chooseKey_ = nullptr;
  QAction* quitKey_ = nullptr;
  bool petsHidden_ = false;   // the user hid the pets
  bool focusPicker_ = false;  // the newest window's first listing has not come yet
  std::map<std::string, RememberedPet> restoring_;  // quiet loads of remembered pets, by hash
  std::vector<QScreen*> fullScreen_;                // the screens a full-screen window covers
  std::unique_ptr<QObject> fullScreenWatch_;
  bool listing_ = false;  // a listing runs
  bool relist_ = false;   // and another is wanted after it
  std::unique_ptr<QObject> mainMenu_;
  // Closed windows on their way out (deleteLater), deleted with the Helper if still there.
  std::vector<QPointer<QWidget>> retired_;
};

// The file chooser for a pack: one existing file, its filter named ("Character packs (*.zip)"),
// in the user's language, starting in the user's downloads directory, else the home directory.
// Like removeQuestion's, the dialog is a child of `parent`, which owns it; without a parent the
// caller does.
QFileDialog* packChooser(QWidget* parent);

// The question before a character named `name` leaves the library: whether to remove it, and that
// its pet leaves the screen too where `onScreen`; the answers Remove (destructive) and Cancel (the
// default, and Escape's), alike in look.
QMessageBox* removeQuestion(QWidget* parent, const QString& name, bool onScreen);

}  // namespace meadow
