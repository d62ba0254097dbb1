// The Helper on Qt's offscreen platform, with the tool replaced by a stand-in whose loads finish
// only when a test says so.

#include "Helper.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "DropView.h"
#include "LibraryWindow.h"
#include "PetView.h"
#include "dropping.h"
#include "eventually.h"
#include "labels.h"
#include "process.h"
#include "watch.h"
#include "zipwriter.h"

// Failures show the text, not its UTF-16 code units.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << 'x' << size.height(); }

namespace meadow {
namespace {

using Args = std::vector<std::string>;

const std::vector<std::string> kTexts = {"Library", "Drop a pack", "Choose", "Show", "Loading",
                                         "Failed",  "Open",        "Walk",   "Rest", "Quit"};

Role makeRole(const std::string& hash, const std::string& name = "Pip") {
  Role role;
  role.Name = name;
  role.Hash = hash;
  role.Tick = 40;
  role.Images["a"] = wanderkin::testing::writePng(64, 64);
  role.Walk = std::vector<Frame>{{"a", 64, 64, 32, 64, 2, 2}};
  return role;
}

// Stands in for kennel: each load waits until the test finishes it with a role or a failure.
class Tool {
 public:
  Helper::Services services() {
    Helper::Services s;
    s.role = [this](const Args& args, const Reading&) -> wanderkin::Result<EncodedRole> {
      auto role = wait(args);
      ++returned;  // the last touch of the stand-in by the load's thread
      if (!role) return wanderkin::fail(wanderkin::Error(role.error()));
      return EncodedRole{
          .role = std::move(*role), .output = nullptr, .images = {}, .early = nullptr};
    };
    s.list = [this]() -> wanderkin::Result<std::vector<Entry>> {
      // Left last, after the lock: a listing whose answer nobody waits for any more may still be
      // in here when the test ends.
      ++listing_;
      struct Inside {
        std::atomic<int>& count;
        ~Inside() { --count; }
      } inside{listing_};
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closed_ || !holdLists; });
      ++lists;
      if (!listing) return wanderkin::fail(wanderkin::Error("cannot list"));
      return *listing;
    };
    s.choosePack = [this](QWidget*) { return chosen; };
    s.terminate = [this] { ++terminated; };
    s.sample = sample;
    s.remember = [this](const std::vector<RememberedPet>& pets) -> wanderkin::Status {
      if (!rememberFails.empty()) return wanderkin::fail(wanderkin::Error(rememberFails));
      remembered.push_back(pets);
      return {};
    };
    s.startsAtLogin = [this] { return atLogin; };
    s.setStartsAtLogin = [this](bool on) -> wanderkin::Status {
      if (!atLoginFails.empty()) return wanderkin::fail(wanderkin::Error(atLoginFails));
      atLogin = on;
      return {};
    };
    s.remove = [this](const std::string& hash) -> wanderkin::Status {
      std::lock_guard lock(mutex_);
      removedHashes.push_back(hash);
      if (!removeFails.empty()) return wanderkin::fail(wanderkin::Error(removeFails));
      return {};
    };
    s.confirmRemove = [this](QWidget*, const QString& name, bool onScreen) {
      asked.push_back(name);
      askedOnScreen.push_back(onScreen);
      return confirms;
    };
    return s;
  }

  // Lets the load whose operand is `operand` finish with `role` (nothing: it failed, as `why`).
  void finish(const std::string& operand, std::optional<Role> role,
              const std::string& why = "refused") {
    std::lock_guard lock(mutex_);
    if (role) {
      results_.insert_or_assign(operand, std::move(*role));
    } else {
      results_.insert_or_assign(operand, std::unexpected(why));
    }
    changed_.notify_all();
  }
  Args started(size_t i) {
    std::lock_guard lock(mutex_);
    return i < started_.size() ? started_[i] : Args{};
  }
  size_t startedCount() {
    std::lock_guard lock(mutex_);
    return started_.size();
  }

  // What `list` gives; set while no listing runs.
  std::optional<std::vector<Entry>> listing = std::vector<Entry>{};
  std::optional<std::string> chosen;
  std::string sample;
  std::vector<std::vector<RememberedPet>> remembered;  // every set kept, in order
  bool atLogin = false;
  std::string rememberFails, atLoginFails;  // non-empty: keeping the pets, or the entry, fails so
  bool confirms = true;                     // the answer to "remove it?"
  std::vector<QString> asked;               // the names asked about
  std::vector<bool> askedOnScreen;          // and whether each was on screen
  std::vector<std::string> removedHashes;   // set under the lock, by the remove's thread
  std::string removeFails;                  // non-empty: remove fails so
  std::atomic<int> lists = 0;
  int terminated = 0;

  // While held, listings wait (a tool whose `list` hangs).
  void holdListing(bool hold) {
    std::lock_guard lock(mutex_);
    holdLists = hold;
    changed_.notify_all();
  }
  std::atomic<int> returned = 0;  // loads that have left the tool
  // Listings inside the tool; none once every one has left it.
  bool listingsLeft() const { return listing_ == 0; }

 private:
  std::expected<Role, std::string> wait(const Args& args) {
    std::unique_lock lock(mutex_);
    started_.push_back(args);
    changed_.wait(lock, [&] { return closed_ || results_.contains(args.at(1)); });
    if (closed_) return std::unexpected("closed");
    auto role = results_.at(args.at(1));
    results_.erase(args.at(1));
    return role;
  }

 public:
  // From now on every load fails at once, also those still waiting.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  bool closed_ = false;
  bool holdLists = false;
  std::atomic<int> listing_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::expected<Role, std::string>> results_;
  std::vector<Args> started_;
};

RememberedPet remembered(const std::string& hash, bool walking, QPoint at);

// What a widget's tooltip shows, as text: Qt takes a tooltip for markup when it might be rich text.
QString shownToolTip(const QWidget* widget) {
  const QString tip = widget->toolTip();
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

class HelperTest : public ::testing::Test {
 protected:
  HelperTest() : helper(tool.services()) {}
  ~HelperTest() override {
    // Every load's run must be over before the stand-in goes: all have completed once none is
    // pending.
    tool.close();
    EXPECT_TRUE(eventually(
        [&] { return watch.pending == 0 && !helper.listing() && tool.listingsLeft(); }));
  }
  // Shows the library window, and waits for its listing.
  void show() {
    helper.showLibrary();
    EXPECT_TRUE(eventually([&] { return !helper.listing(); }));
  }
  QString statusText() const { return watch.manager ? watch.manager->status()->text() : QString(); }
  // The status line under the failures listed: label five for one, their number for more (in
  // English's plural forms, which the test's texts lack).
  QString failedStatus() const {
    const auto count = watch.manager ? watch.manager->failureLines().size() : 0;
    return count == 1 ? QString("Failed")
                      : QString("%1 characters could not be loaded.").arg(count);
  }
  // The failures the library window lists, newest first: each line and its tooltip.
  std::vector<std::pair<QString, QString>> failureTexts() const {
    std::vector<std::pair<QString, QString>> texts;
    if (!watch.manager) return texts;
    for (QLabel* line : watch.manager->failureLines()) {
      texts.emplace_back(QString(line->text()).remove(QChar(0x200B)), shownToolTip(line));
    }
    return texts;
  }
  bool libraryShown() const { return watch.manager && watch.manager->isVisible(); }
  PetView* view(const std::string& hash) { return watch.pets.at(hash)->findChild<PetView*>(); }
  // Pet 00a, loaded and resting, and then a full-screen window over the main screen; null when the
  // load did not finish. `hiddenAt` is where it stood.
  QWidget* restingPetUnderAFullScreenWindow() {
    helper.load({"import", "/p/a.zip"});
    tool.finish("/p/a.zip", makeRole("00a"));
    if (!eventually([&] { return watch.pending == 0; })) return nullptr;
    view("00a")->rest();
    QWidget* panel = watch.pets.at("00a");
    hiddenAt = panel->pos();
    helper.fullScreenChanged({QGuiApplication::primaryScreen()});
    return panel;
  }
  QPoint hiddenAt;

  struct Texts {
    Texts() { setLabels(kTexts); }
  } texts;  // before the Helper, which reads them
  Tool tool;
  Helper helper;
  Watch watch{helper};
};

// Whether the window's controls each have the room they ask for, inside the window and clear of
// each other.
void expectLaidOut(LibraryWindow* window) {
  QWidget* drop = window->drop();
  EXPECT_EQ(drop->geometry(), window->rect());
  std::vector<QWidget*> controls;
  for (QWidget* control : drop->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isVisibleTo(window)) controls.push_back(control);
  }
  ASSERT_GE(controls.size(), 7u);
  for (QWidget* control : controls) {
    SCOPED_TRACE(std::string(control->metaObject()->className()) + ": " +
                 control->accessibleName().toStdString());
    EXPECT_TRUE(drop->rect().contains(control->geometry()));
    const QSize least = control->minimumSizeHint();
    EXPECT_GE(control->width(), least.width());
    EXPECT_GE(control->height(), least.height());
    auto* label = qobject_cast<QLabel*>(control);
    if (label != nullptr && label->wordWrap()) {
      EXPECT_GE(control->height(), label->heightForWidth(control->width()));
    }
    for (QWidget* other : controls) {
      if (other == control) continue;
      EXPECT_FALSE(control->geometry().intersects(other->geometry()));
    }
  }
}

TEST_F(HelperTest, TheLibraryWindowLaysItselfOut) {
  tool.listing = std::vector<Entry>{{"Pip", "aa"}, {"Pip", "bb"}, {"Moss", "cc"}};
  helper.applicationDidFinishLaunching();
  ASSERT_TRUE(libraryShown());
  ASSERT_TRUE(eventually([&] { return !helper.listing(); }));
  LibraryWindow* window = watch.manager;
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Wanderkin \u00b7 Library"));
  // Its design's size to begin with, when its content fits; the user may make it larger.
  EXPECT_EQ(window->size(), QSize(428, 205));
  EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_LE(window->minimumSizeHint().width(), 428);
  expectLaidOut(window);
  window->resize(900, 500);
  QCoreApplication::processEvents();
  expectLaidOut(window);

  EXPECT_EQ(window->chooseButton()->text(), "Choose");
  EXPECT_EQ(window->showButton()->text(), "Show");
  EXPECT_EQ(watch.picker->window(), window);
  ASSERT_EQ(watch.picker->count(), 3);
  EXPECT_EQ(watch.picker->itemText(0), "Moss");
  EXPECT_EQ(watch.picker->itemText(1), "Pip");
  EXPECT_EQ(window->status()->text(), "");
  EXPECT_TRUE(window->failureLines().empty());
  EXPECT_FALSE(window->filter()->isVisibleTo(window));  // three fit in the list

  // Showing it again builds nothing new but lists again.
  show();
  EXPECT_EQ(watch.manager, window);
  EXPECT_EQ(tool.lists, 2);
}

// Every language's texts, at every scale: each control has its room, the window grows to give it.
TEST(LibraryWindowTest, KeepsItsLayoutInEveryLanguage) {
  std::ifstream file(LABELS_JSON);
  std::stringstream content;
  content << file.rdbuf();
  for (const char* language : {"en", "de", "fr", "es", "it", "pt", "nl", "pl", "ja", "zh"}) {
    SCOPED_TRACE(language);
    auto texts = chooseLabels(content.str(), {language});
    ASSERT_TRUE(texts) << texts.error().message();
    setLabels(*texts);
    QStandardItemModel characters;
    characters.appendRow(new QStandardItem("Walker"));
    QAction choose("c"), login("l"), hide("h"), quit("q");
    LibraryWindow window(&characters, {&choose, &login, &hide, &quit});
    window.setStatus(QString::fromStdString(labels()[kLoadFailed]));
    window.setFailures({{QString::fromStdString("a-rather-long-file-name-for-a-pack.zip: " +
                                                labels()[kDownloadUnavailable]),
                         "x"}});
    window.show();
    QCoreApplication::processEvents();
    EXPECT_GE(window.width(), 428);
    EXPECT_GE(window.height(), 205);
    expectLaidOut(&window);
    window.close();
  }
  setLabels(kTexts);
}

// What a screen reader says of the window and its parts.
TEST_F(HelperTest, EveryPartHasANameAndARole) {
  setLabels({"Library",          "Drop a pack", "Choose",        "Show",           "Loading",
             "Failed",           "Open",        "Walk",          "Rest",           "Quit",
             "Quit app",         "Pip",         "Packs",         "Start at login", "Hide pets",
             "Show pets",        "Menu",        "Choose a pack", "Not a link",     "Invalid",
             "Unavailable",      "Not a zip",   "Damaged",       "No file",        "on screen",
             "Remove…",          "Remove %1?",  "Remove",        "Filter",         "Dismiss",
             "Saved characters", "Status"});
  Helper named(tool.services());
  Watch seen(named);
  named.showLibrary();
  ASSERT_TRUE(eventually([&] { return !named.listing(); }));
  LibraryWindow* window = seen.manager;
  const struct {
    QObject* object;
    QAccessible::Role role;
    QString name;
  } parts[] = {
      {window, QAccessible::Window, QString::fromUtf8("Wanderkin \u00b7 Library")},
      {window->chooseButton(), QAccessible::Button, "Choose"},
      {seen.picker, QAccessible::ComboBox, "Saved characters"},
      {window->showButton(), QAccessible::Button, "Show"},
      {window->removeButton(), QAccessible::Button, "Remove…"},
      {window->menuButton(), QAccessible::ButtonMenu, "Menu"},
      {window->filter(), QAccessible::EditableText, "Filter"},
      {window->status(), QAccessible::StaticText, "Status"},
  };
  // A combo box is named by its choice over AT-SPI: its description says what it chooses from.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(seen.picker)->text(QAccessible::Description),
            "Saved characters");
  for (const auto& part : parts) {
    SCOPED_TRACE(part.name.toStdString());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(part.object);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), part.role);
    EXPECT_EQ(face->text(QAccessible::Name), part.name);
  }
  // A failure: the status line tells it, and its dismiss button is named.
  named.load({"link", "not a link"});
  EXPECT_EQ(window->status()->text(), "Failed");
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(window->status());
  EXPECT_EQ(status->text(QAccessible::Name), "Failed");
  EXPECT_EQ(status->text(QAccessible::Description), "not a link: Not a link");
  ASSERT_EQ(window->dismissButtons().size(), 1u);
  EXPECT_EQ(
      QAccessible::queryAccessibleInterface(window->dismissButtons()[0])->text(QAccessible::Name),
      "Dismiss");
  // Every item of the menu is there, and reached by the keyboard (the button takes focus).
  QStringList items;
  for (QAction* item : window->menuButton()->menu()->actions()) {
    if (!item->isSeparator()) items << item->text();
  }
  EXPECT_EQ(items, (QStringList{"Choose", "Start at login", "Hide pets", "Quit app"}));
  EXPECT_NE(window->menuButton()->focusPolicy() & Qt::TabFocus, 0);
  setLabels(kTexts);
}

TEST_F(HelperTest, NamesSortAsAPersonSortsThemAndThoseOnScreenAreMarked) {
  tool.listing = std::vector<Entry>{{"walker-10", "01"}, {"Walker-2", "02"}, {"moss", "03"},
                                    {"Moss", "04"},      {"walker-1", "05"}, {"Ant", "06"}};
  show();
  QStringList names;
  for (int i = 0; i < watch.picker->count(); ++i) names << watch.picker->itemText(i);
  EXPECT_EQ(names, (QStringList{"Ant", "Moss", "moss", "walker-1", "Walker-2", "walker-10"}));
  // Each row shows its own character: Show loads the one it names.
  for (int i = 0; i < watch.picker->count(); ++i) {
    const auto entry =
        std::find_if(tool.listing->begin(), tool.listing->end(),
                     [&](const Entry& e) { return e.Name == names[i].toStdString(); });
    watch.picker->setCurrentIndex(i);
    helper.selected();
    ASSERT_TRUE(eventually([&] { return tool.startedCount() > static_cast<size_t>(i); }));
    EXPECT_EQ(tool.started(i), (Args{"saved", entry->Hash})) << i;
    tool.finish(entry->Hash, std::nullopt);
    ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  }
  // Walker-2 on screen: marked, by a picture and in words.
  watch.picker->setCurrentIndex(4);
  helper.selected();
  tool.finish("02", makeRole("02", "Walker-2"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  // Every row has the mark's room, so that the names start alike; only Walker-2's is drawn in.
  const QSize room = watch.picker->iconSize();
  const auto drawn = [&](int row, QIcon::Mode mode = QIcon::Normal) {
    const QImage image = watch.picker->itemIcon(row).pixmap(room, mode).toImage();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) != 0) return true;
      }
    }
    return false;
  };
  for (int row = 0; row < watch.picker->count(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(watch.picker->itemIcon(row).actualSize(room),
              watch.picker->itemIcon(4).actualSize(room));
    EXPECT_EQ(drawn(row), row == 4);
    EXPECT_EQ(drawn(row, QIcon::Selected), row == 4);  // on the list's highlighted row too
  }
  // There, in the highlighted text's colour, which shows on the highlight.
  const QImage selected = watch.picker->itemIcon(4).pixmap(room, QIcon::Selected).toImage();
  EXPECT_EQ(selected.pixelColor(selected.width() / 2, selected.height() / 2).rgb(),
            watch.picker->palette().color(QPalette::HighlightedText).rgb());
  EXPECT_EQ(watch.picker->itemData(4, Qt::AccessibleTextRole).toString(), "Walker-2, on screen");
  // With none on screen, no room is kept: the names start at the edge.
  view("02")->closePet();
  for (int row = 0; row < watch.picker->count(); ++row) {
    EXPECT_TRUE(watch.picker->itemIcon(row).isNull()) << row;
  }
}

TEST_F(HelperTest, ManyCharactersCanBeFilteredByTyping) {
  std::vector<Entry> many;
  for (int i = 1; i <= 30; ++i) many.push_back({"pet-" + std::to_string(i), std::to_string(i)});
  many.push_back({"Moss", "moss"});
  tool.listing = many;
  show();
  LibraryWindow* window = watch.manager;
  ASSERT_TRUE(window->filter()->isVisibleTo(window));
  window->filter()->setText("MO");
  auto* list = qobject_cast<QListView*>(watch.picker->view());
  int shown = 0;
  for (int i = 0; i < watch.picker->count(); ++i) shown += list->isRowHidden(i) ? 0 : 1;
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(watch.picker->currentText(), "Moss");
  // Enter in the filter shows it.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(window->filter(), &enter);
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  EXPECT_EQ(tool.started(0), (Args{"saved", "moss"}));
  window->filter()->setText("nothing like it");
  EXPECT_FALSE(window->showButton()->isEnabled());
}

TEST_F(HelperTest, EnterInThePickerShowsAndEscapeClosesTheWindow) {
  tool.listing = std::vector<Entry>{{"Pip", "aa"}, {"Moss", "cc"}};
  show();
  LibraryWindow* window = watch.manager;
  watch.picker->setCurrentIndex(1);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(watch.picker, &enter);
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  EXPECT_EQ(tool.started(0), (Args{"saved", "aa"}));
  tool.finish("aa", std::nullopt);
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  // Escape: as the close button.
  QPointer<LibraryWindow> gone = window;
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(watch.manager);
  EXPECT_EQ(tool.terminated, 1);  // nothing else was left
}

// Escape in the open list closes the list, as in every other program; the next one the window.
TEST_F(HelperTest, EscapeClosesTheOpenListBeforeTheWindow) {
  tool.listing = std::vector<Entry>{{"Pip", "aa"}, {"Moss", "cc"}};
  show();
  QPointer<LibraryWindow> window = watch.manager;
  window->activateWindow();
  watch.picker->setFocus();
  watch.picker->showPopup();
  QWidget* list = watch.picker->view();
  ASSERT_TRUE(eventually([&] { return list->isVisible(); }));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(QApplication::focusWidget(), &escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(list->isVisible());
  ASSERT_TRUE(watch.manager);
  EXPECT_TRUE(window->isVisible());
  QCoreApplication::sendEvent(watch.picker, &escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(watch.manager);
}

// However many there are, the open list shows a dozen or so at once and scrolls, in the styles
// whose combo boxes open as a menu too.
TEST_F(HelperTest, TheOpenListOfManyShowsABoundedNumberOfRows) {
  std::vector<Entry> many;
  for (int i = 1; i <= 50; ++i) many.push_back({"walker-" + std::to_string(i), std::to_string(i)});
  tool.listing = many;
  show();
  for (const char* style : {"Fusion", "Windows"}) {
    SCOPED_TRACE(style);
    std::unique_ptr<QStyle> chosen(QStyleFactory::create(style));
    ASSERT_NE(chosen, nullptr);
    watch.picker->setStyle(chosen.get());
    watch.picker->showPopup();
    QAbstractItemView* list = watch.picker->view();
    ASSERT_TRUE(eventually([&] { return list->isVisible(); }));
    const int row = list->sizeHintForRow(0);
    EXPECT_GE(list->viewport()->height(), 8 * row);
    EXPECT_LE(list->window()->height(), 16 * row);
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());  // it says there are more
    watch.picker->hidePopup();
    watch.picker->setStyle(nullptr);  // the application's again
  }
  // Filtered, it shows as many of those the filter leaves (walker-4, walker-40 to 49), wherever
  // they are among all.
  const int row = watch.picker->view()->sizeHintForRow(0);
  watch.manager->filter()->setText("r-4");
  watch.picker->showPopup();
  QAbstractItemView* list = watch.picker->view();
  ASSERT_TRUE(eventually([&] { return list->isVisible(); }));
  EXPECT_GE(list->viewport()->height(), 8 * row);
  EXPECT_LE(list->window()->height(), 16 * row);
  watch.picker->hidePopup();
}

// Shown again after a load hid it, the window starts at the picker again, wherever the keyboard
// went while it was hidden.
TEST_F(HelperTest, TheKeyboardStartsAtThePickerEachTimeTheWindowShows) {
  tool.listing = std::vector<Entry>{{"Moss", "cc"}};
  show();
  LibraryWindow* window = watch.manager;
  EXPECT_EQ(window->focusWidget(), watch.picker);
  window->hide();
  window->menuButton()->setFocus();
  show();
  EXPECT_EQ(watch.manager, window);
  EXPECT_EQ(window->focusWidget(), watch.picker);
  // Not while it stays shown: the user put it where it is.
  window->menuButton()->setFocus();
  show();
  EXPECT_EQ(window->focusWidget(), window->menuButton());
}

TEST_F(HelperTest, ACharacterIsRemovedOnlyOnceTheUserConfirms) {
  tool.listing = std::vector<Entry>{{"Moss", "cc"}, {"Pip", "aa"}};
  show();
  LibraryWindow* window = watch.manager;
  ASSERT_TRUE(window->removeButton()->isEnabled());
  watch.picker->setCurrentIndex(0);
  helper.load({"saved", "cc"});
  tool.finish("cc", makeRole("cc", "Moss"));
  ASSERT_TRUE(eventually([&] { return watch.pets.contains("cc"); }));
  show();
  tool.confirms = false;
  window->removeButton()->setFocus();  // as a click or the keyboard leaves it
  window->removeButton()->click();
  EXPECT_EQ(tool.asked, std::vector<QString>{"Moss"});
  QCoreApplication::processEvents();
  EXPECT_TRUE(tool.removedHashes.empty());
  EXPECT_EQ(window->focusWidget(), window->removeButton());  // nothing happened
  // Confirmed: removed through the tool, its pet goes, and the picker is listed again, with the
  // keyboard.
  tool.confirms = true;
  tool.listing = std::vector<Entry>{{"Pip", "aa"}};
  const int lists = tool.lists;
  window->removeButton()->click();
  ASSERT_TRUE(eventually([&] { return !watch.pets.contains("cc") && tool.lists > lists; }));
  ASSERT_TRUE(eventually([&] { return !helper.listing(); }));
  EXPECT_EQ(tool.removedHashes, std::vector<std::string>{"cc"});
  EXPECT_EQ(watch.picker->count(), 1);
  EXPECT_EQ(window->focusWidget(), watch.picker);
  // The question says that the pet leaves the screen only of one on screen.
  EXPECT_EQ(tool.askedOnScreen, (std::vector<bool>{true, true}));
  // A failure is told as a load's is.
  tool.removeFails = "invalid character pack";
  window->removeButton()->click();
  ASSERT_TRUE(eventually([&] { return !failureTexts().empty(); }));
  EXPECT_EQ(failureTexts().front().second, "Pip: invalid character pack");
  EXPECT_EQ(tool.askedOnScreen.back(), false);
  // The sample of an empty library is not the library's to remove.
  tool.listing = std::vector<Entry>{};
  show();
  EXPECT_FALSE(window->removeButton()->isEnabled());
}

TEST_F(HelperTest, HidingThePetsHidesAllAtOnceAndTheyComeBackWhereTheyWere) {
  QWidget* panel = restingPetUnderAFullScreenWindow();  // hidden for a full-screen window
  ASSERT_NE(panel, nullptr);
  const QPoint at = hiddenAt;
  helper.load({"import", "/p/b.zip"});
  tool.finish("/p/b.zip", makeRole("00b"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  helper.fullScreenChanged({});
  ASSERT_TRUE(eventually([&] { return !view("00a")->paused(); }));
  QWidget* other = watch.pets.at("00b");
  const QPoint otherAt = other->pos();

  helper.hidePetsAction()->trigger();
  EXPECT_TRUE(helper.petsHidden());
  EXPECT_EQ(helper.hidePetsAction()->text(), "Show pets");
  for (const char* hash : {"00a", "00b"}) {
    EXPECT_FALSE(watch.pets.at(hash)->isVisible()) << hash;
    EXPECT_TRUE(view(hash)->paused()) << hash;
  }
  ASSERT_FALSE(tool.remembered.empty());
  for (const RememberedPet& pet : tool.remembered.back()) EXPECT_TRUE(pet.hidden);
  // A full-screen window that comes and goes meanwhile brings nothing back.
  helper.fullScreenChanged({QGuiApplication::primaryScreen()});
  helper.fullScreenChanged({});
  EXPECT_FALSE(panel->isVisible());

  helper.hidePetsAction()->trigger();
  EXPECT_EQ(helper.hidePetsAction()->text(), "Hide pets");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(other->isVisible());
  ASSERT_TRUE(eventually([&] { return !view("00a")->paused() && !view("00b")->paused(); }));
  EXPECT_EQ(panel->pos(), at);
  EXPECT_EQ(other->y(), otherAt.y());
  for (const RememberedPet& pet : tool.remembered.back()) EXPECT_FALSE(pet.hidden);

  // Hidden, then a full-screen window, then shown while it still covers them: still hidden.
  helper.setPetsHidden(true);
  helper.fullScreenChanged({QGuiApplication::primaryScreen()});
  helper.setPetsHidden(false);
  EXPECT_FALSE(panel->isVisible());
  helper.fullScreenChanged({});
  EXPECT_TRUE(panel->isVisible());
}

TEST_F(HelperTest, PetsRememberedHiddenComeBackHiddenUntilTheUserAsks) {
  const std::string a(64, 'a');
  RememberedPet pet = remembered(a, true, {200, 100});
  pet.hidden = true;
  helper.restore({pet});
  helper.applicationDidFinishLaunching();
  EXPECT_TRUE(libraryShown());           // nothing else of the application shows
  EXPECT_TRUE(tool.remembered.empty());  // the record stays as it is while they come
  EXPECT_EQ(statusText(), "");
  tool.finish(a, makeRole(a));
  ASSERT_TRUE(eventually([&] { return watch.pets.contains(a) && watch.pending == 0; }));
  EXPECT_FALSE(watch.pets.at(a)->isVisible());
  EXPECT_TRUE(helper.petsHidden());
  ASSERT_EQ(tool.remembered.size(), 1u);
  EXPECT_TRUE(tool.remembered.back().at(0).hidden);
  // A pet the user brings out brings the others with it.
  helper.load({"import", "/p/b.zip"});
  tool.finish("/p/b.zip", makeRole("00b"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  EXPECT_FALSE(helper.petsHidden());
  EXPECT_TRUE(watch.pets.at(a)->isVisible());
  EXPECT_TRUE(watch.pets.at("00b")->isVisible());
}

TEST_F(HelperTest, FailedListingLeavesThePickerEmptyAndShowDoesNothing) {
  tool.listing = std::vector<Entry>{{"Pip", "aa"}};
  show();
  tool.listing.reset();
  show();
  EXPECT_EQ(watch.picker->count(), 0);
  helper.selected();
  EXPECT_EQ(watch.pending, 0);
}

TEST_F(HelperTest, ShowLoadsTheSelectedEntryByHash) {
  tool.listing = std::vector<Entry>{{"Pip", "aa"}, {"Pip", "bb"}, {"Moss", "cc"}};
  show();
  // Sorted: Moss, then the two named Pip in the tool's order.
  watch.picker->setCurrentIndex(2);
  helper.selected();
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  EXPECT_EQ(tool.started(0), (Args{"saved", "bb"}));
}

TEST_F(HelperTest, FileChooserImportsOrDoesNothing) {
  helper.browse();  // cancelled
  EXPECT_EQ(watch.pending, 0);
  tool.chosen = "/packs/pip.zip";
  helper.browse();
  EXPECT_EQ(watch.pending, 1);
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  EXPECT_EQ(tool.started(0), (Args{"import", "/packs/pip.zip"}));
}

TEST_F(HelperTest, NothingOnScreenAfterLaunchShowsTheLibraryOnce) {
  helper.open({"/packs/pip.zip"});
  ASSERT_EQ(watch.pending, 1);
  ASSERT_TRUE(eventually([&] { return !helper.listing(); }));
  const int lists = tool.lists;
  helper.applicationDidFinishLaunching();
  EXPECT_EQ(tool.lists, lists);  // the load showed it already
}

TEST_F(HelperTest, OpenedItemsStartOneLoadEach) {
  const std::string pip = "wanderkin-desktop://add/pip/" + std::string(64, '0');
  const std::string moss = "wanderkin-desktop://add/moss/" + std::string(64, '1');
  helper.open(
      {pip, "WANDERKIN-DESKTOP://add/pip/" + std::string(64, '0'), "/p/a.ZIP", "/p/b.png", moss});
  EXPECT_EQ(watch.pending, 3);
  EXPECT_EQ(statusText(), "Loading");
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 3; }));
  std::set<Args> started{tool.started(0), tool.started(1), tool.started(2)};
  EXPECT_EQ(started, (std::set<Args>{{"link", pip}, {"import", "/p/a.ZIP"}, {"link", moss}}));
}

TEST_F(HelperTest, ALoadedPetStandsOnTheBottomAtItsHashAndTheLibraryHides) {
  helper.load({"import", "/p/pip.zip"});
  tool.finish("/p/pip.zip", makeRole("80" + std::string(62, 'a')));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  ASSERT_EQ(watch.pets.size(), 1u);
  QWidget* panel = watch.pets.begin()->second;
  EXPECT_EQ(panel->windowTitle(), QString::fromUtf8("Pip \u00b7 Wanderkin"));
  const Qt::WindowFlags flags = panel->windowFlags();
  for (Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::NoDropShadowWindowHint,
                              Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus}) {
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  }
  EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_FALSE(panel->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(panel->isVisible());
  PetView* pet = view(watch.pets.begin()->first);
  EXPECT_EQ(pet->parentWidget(), panel);
  EXPECT_EQ(pet->geometry(), QRect(QPoint(0, 0), panel->size()));
  EXPECT_EQ(panel->size(), QSize(96, 96));
  ASSERT_NE(pet->timer(), nullptr);
  EXPECT_EQ(pet->timer()->interval(), 40);

  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_NEAR(panel->x(), available.x() + available.width() * 0.40, 4);  // it may walk a step
  EXPECT_EQ(panel->y(), available.y() + available.height() - 96);

  EXPECT_FALSE(libraryShown());
  EXPECT_TRUE(watch.manager);  // hidden, not closed
  // The load is over, and the status line no longer says otherwise.
  show();
  EXPECT_EQ(statusText(), "");
}

TEST_F(HelperTest, TheLibraryHidesOnlyWhenTheLastLoadSucceeds) {
  helper.load({"import", "/p/a.zip"});
  helper.load({"import", "/p/b.zip"});
  EXPECT_EQ(watch.pending, 2);
  tool.finish("/p/a.zip", makeRole("00a"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 1; }));
  EXPECT_TRUE(libraryShown());
  EXPECT_EQ(statusText(), "Loading");  // the other one still is
  tool.finish("/p/b.zip", makeRole("ffb"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  EXPECT_FALSE(libraryShown());
  EXPECT_EQ(watch.pets.size(), 2u);
}

TEST_F(HelperTest, ACharacterOnScreenAlreadyGetsNoSecondWindow) {
  helper.load({"import", "/p/a.zip"});
  tool.finish("/p/a.zip", makeRole("00a"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  QWidget* first = watch.pets.at("00a");
  helper.load({"saved", "00a"});
  EXPECT_TRUE(libraryShown());
  tool.finish("00a", makeRole("00a", "Other name"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  EXPECT_EQ(watch.pets.size(), 1u);
  EXPECT_EQ(watch.pets.at("00a"), first);
  EXPECT_EQ(first->windowTitle(), QString::fromUtf8("Pip \u00b7 Wanderkin"));
  EXPECT_FALSE(libraryShown());
}

TEST_F(HelperTest, FailedLoadsShowLabelFiveAndWhyAndKeepRunning) {
  const auto failed = [&](const Args& load, std::optional<Role> role, const std::string& why) {
    helper.load(load);
    tool.finish(load.at(1), std::move(role), why);
    EXPECT_TRUE(eventually([&] { return watch.pending == 0; }));
    EXPECT_TRUE(libraryShown());
    const auto texts = failureTexts();
    EXPECT_EQ(statusText(), failedStatus());
    EXPECT_FALSE(texts.empty());
    if (texts.empty()) return std::pair<QString, QString>();
    QLabel* line = watch.manager->failureLines().front();
    EXPECT_EQ(line->accessibleDescription(), texts.front().second);
    EXPECT_TRUE(line->wordWrap());
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    return texts.front();
  };
  const std::string link = "wanderkin-desktop://add/pip/" + std::string(64, 'a');
  EXPECT_EQ(failed({"link", link}, std::nullopt, "download unavailable"),
            std::pair(QString::fromStdString(link + ": download unavailable"),
                      QString::fromStdString(link + ": download unavailable")));
  // A saved character is named as the library names it.
  tool.listing = std::vector<Entry>{{"Moss", "cc"}};
  show();
  EXPECT_EQ(failed({"saved", "cc"}, std::nullopt, "invalid character pack").first,
            "Moss: invalid character pack");
  // The tool's words are text, never markup.
  EXPECT_EQ(failed({"import", "/p/<b>x.zip"}, std::nullopt, "zip: <i>bad</i>").first,
            "<b>x.zip: zip: <i>bad</i>");
  // A long line wraps, whole, and the window grows to show it.
  const std::string longName = std::string(150, 'n') + ".zip";
  const auto [shown, whole] = failed({"import", "/p/" + longName}, std::nullopt, "refused");
  EXPECT_EQ(shown.toStdString(), longName + ": refused");
  QCoreApplication::processEvents();  // the window system's answer to the new size
  QLabel* line = watch.manager->failureLines().front();
  EXPECT_GE(line->height(), line->heightForWidth(line->width()));
  EXPECT_LE(watch.manager->width(), 428);  // wrapped, not widened

  // A role the view cannot show fails the same way.
  Role broken = makeRole("00c");
  broken.Images["a"] = "not a picture";
  EXPECT_EQ(failed({"import", "/p/c.zip"}, broken, "").first,
            "c.zip: its pictures cannot be shown");
  EXPECT_TRUE(watch.pets.empty());
  EXPECT_EQ(tool.terminated, 0);

  // The last few are listed, newest first; each can be dismissed.
  auto texts = failureTexts();
  ASSERT_EQ(texts.size(), Helper::kMaxFailures);
  EXPECT_EQ(texts[0].first, "c.zip: its pictures cannot be shown");
  EXPECT_EQ(texts[1].first.toStdString(), longName + ": refused");
  // Its dismiss button is drawn sharp at twice the size, as on a screen of two pixels a point.
  QToolButton* dismiss = watch.manager->dismissButtons()[1];
  EXPECT_EQ(dismiss->icon().pixmap(dismiss->iconSize(), 2.0).size(), dismiss->iconSize() * 2);
  dismiss->click();
  texts = failureTexts();
  ASSERT_EQ(texts.size(), Helper::kMaxFailures - 1);
  EXPECT_EQ(texts[1].first, "<b>x.zip: zip: <i>bad</i>");
  EXPECT_EQ(statusText(), "3 characters could not be loaded.");
  // In the user's language, by its plural rule.
  std::vector<std::string> polish = kTexts;
  polish.resize(kLastLabel + 1, "");
  polish[kFailedCount] = "%1 postać|%1 postacie|%1 postaci";
  setLabels(polish, "pl");
  watch.manager->dismissButtons()[0]->click();
  EXPECT_EQ(statusText(), "2 postacie");
  setLabels(kTexts);

  // The next load says it is loading, and its success clears them.
  helper.load({"import", "/p/d.zip"});
  EXPECT_EQ(statusText(), "Loading");
  tool.finish("/p/d.zip", makeRole("00d"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  show();
  EXPECT_EQ(statusText(), "");
  EXPECT_TRUE(failureTexts().empty());
}

// The tool's fixed texts, and a missing file, in the user's words; the tool's own in the tooltip.
TEST_F(HelperTest, ReasonsAreToldInTheUsersWords) {
  std::vector<std::string> texts = kTexts;
  texts.resize(kLastLabel + 1, "");
  texts[kNotALink] = "not a link of ours";
  texts[kInvalidPack] = "not a pack";
  texts[kDownloadUnavailable] = "no download";
  texts[kNotAZip] = "not a zip";
  texts[kDamagedZip] = "a damaged zip";
  texts[kNoSuchFile] = "no such file";
  setLabels(texts);
  const struct {
    Args load;
    std::string why;
    QString shown, tip;
  } cases[] = {
      {{"saved", "cc"}, "invalid character pack", "cc: not a pack", "cc: invalid character pack"},
      {{"link", "wanderkin-desktop://add/pip/" + std::string(64, 'a') + "/"},
       "download unavailable",
       QString::fromStdString("wanderkin-desktop://add/pip/" + std::string(64, 'a') +
                              "/: no download"),
       QString::fromStdString("wanderkin-desktop://add/pip/" + std::string(64, 'a') +
                              "/: download unavailable")},
      {{"import", "/p/n.zip"},
       "zip: not a valid zip file",
       "n.zip: not a zip",
       "n.zip: zip: not a valid zip file"},
      {{"import", "/p/n.zip"},
       "zip: checksum error",
       "n.zip: a damaged zip",
       "n.zip: zip: checksum error"},
      // The file is named once: the tool's words name its path again.
      {{"import", "/p/gone.zip"},
       "open /p/gone.zip: No such file or directory",
       "gone.zip: no such file",
       "gone.zip: open /p/gone.zip: No such file or directory"},
      {{"import", "/p/locked.zip"},
       "open /p/locked.zip: Permission denied",
       "locked.zip: Permission denied",
       "locked.zip: open /p/locked.zip: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tip.toStdString());
    helper.load(c.load);
    tool.finish(c.load.at(1), std::nullopt, c.why);
    ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
    ASSERT_FALSE(failureTexts().empty());
    EXPECT_EQ(failureTexts().front(), std::pair(c.shown, c.tip));
  }
  // A link of another shape is not run at all.
  for (const std::string& bad : std::vector<std::string>{
           "wanderkin-desktop://x", "wanderkin-desktop://add/pip/00",
           "wanderkin-desktop://add/Pip/" + std::string(64, 'a'),
           "wanderkin-desktop://add/-pip/" + std::string(64, 'a'),
           "wanderkin-desktop://add/pip/" + std::string(64, 'A'),
           "wanderkin-desktop://add/pip/" + std::string(64, 'a') + "//",
           "wanderkin-desktop://add/" + std::string(151, 'p') + "/" + std::string(64, 'a')}) {
    SCOPED_TRACE(bad);
    const size_t started = tool.startedCount();
    helper.load({"link", bad});
    EXPECT_EQ(watch.pending, 0);
    EXPECT_EQ(failureTexts().front(),
              std::pair(QString::fromStdString(bad + ": not a link of ours"),
                        QString::fromStdString(bad)));
    EXPECT_EQ(statusText(), failedStatus());
    EXPECT_EQ(tool.startedCount(), started);
  }
  setLabels(kTexts);
}

// Text from a pack, a file name, a link or the tool, wherever it is shown: never markup, and never
// a change of direction that runs on past it.
TEST_F(HelperTest, OutsideTextIsShownAsTheCharactersItHolds) {
  const struct {
    const char* name;
    std::string text;
    QString shown;
  } cases[] = {
      {"markup", "<h1><font color=red>Evil</font></h1><img src=/usr/share/icons/x.png>",
       "<h1><font color=red>Evil</font></h1><img src=/usr/share/icons/x.png>"},
      {"entities, without a tag", "Fish &amp; Chips &lt;3", "Fish &amp; Chips &lt;3"},
      {"a mnemonic", "&Quit", "&Quit"},
      // An override would turn the rest of the line around, the reason included ("gpj.zip"
      // shows as "piz.jpg"): it shows as the character that stands for what cannot be shown.
      {"right-to-left override", "Evil\u202Egpj.zip", QString::fromUtf8("Evil\uFFFDgpj.zip")},
      {"an isolate closed early", "a\u2069\u202Eb", QString::fromUtf8("a\uFFFD\uFFFDb")},
      {"a line break", "two\nlines", "two lines"},
      {"right-to-left letters stay", "\u05E9\u05DC\u05D5\u05DD",
       QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A character of the library, named so: in the picker, and in a failure.
    tool.listing = std::vector<Entry>{{c.text, "cc"}};
    show();
    ASSERT_EQ(watch.picker->count(), 1);
    EXPECT_EQ(watch.picker->itemText(0), c.shown);
    helper.load({"saved", "cc"});
    tool.finish("cc", std::nullopt, c.text);
    ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
    const QString failure = c.shown + ": " + c.shown;
    ASSERT_FALSE(failureTexts().empty());
    EXPECT_EQ(failureTexts().front(), std::pair(failure, failure));
    EXPECT_EQ(watch.manager->failureLines().front()->accessibleDescription(), failure);
    EXPECT_EQ(watch.manager->failureLines().front()->textFormat(), Qt::PlainText);

    // A file named so, as far as a file name can be.
    std::string name = c.text;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string file = "/p/" + name + ".zip";
    helper.load({"import", file});
    tool.finish(file, std::nullopt, "refused");
    ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
    EXPECT_EQ(failureTexts().front().second, QString(c.shown).replace('/', '_') + ".zip: refused");

    // A pet named so: its window's title.
    const std::string hash = "0" + std::to_string(&c - cases);
    helper.load({"import", "/p/pet.zip"});
    tool.finish("/p/pet.zip", makeRole(hash, c.text));
    ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
    ASSERT_TRUE(watch.pets.contains(hash));
    EXPECT_EQ(watch.pets.at(hash)->windowTitle(), c.shown + QString::fromUtf8(" \u00b7 Wanderkin"));
  }
}

TEST_F(HelperTest, WithoutASampleAnEmptyLibraryHasNothingToShow) {
  // No sample where none ships: nothing to pick, nothing to press.
  show();
  auto* show = watch.manager->showButton();
  ASSERT_EQ(show->text(), "Show");
  EXPECT_EQ(watch.picker->count(), 0);
  EXPECT_FALSE(show->isEnabled());
}

TEST(HelperFirstRun, TheSampleIsOfferedOnlyWhileTheLibraryIsEmpty) {
  setLabels({"Library", "Drop", "Choose", "Show", "Loading", "Failed", "Open", "Walk", "Rest",
             "Close", "Quit app", "Pip, the sample"});
  Tool tool;
  tool.sample = "/share/wanderkin/examples/pip.zip";
  Helper helper(tool.services());
  Watch watch(helper);
  const auto listed = [&] {
    helper.showLibrary();
    ASSERT_TRUE(eventually([&] { return !helper.listing(); }));
  };
  listed();
  auto* show = watch.manager->findChildren<QPushButton*>().at(1);
  ASSERT_EQ(watch.picker->count(), 1);
  EXPECT_EQ(watch.picker->itemText(0), "Pip, the sample");
  EXPECT_TRUE(show->isEnabled());
  helper.selected();
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  EXPECT_EQ(tool.started(0), (Args{"import", "/share/wanderkin/examples/pip.zip"}));

  // Once the library holds a character, the picker shows the library alone.
  tool.listing = std::vector<Entry>{{"Pip", "aa"}};
  listed();
  ASSERT_EQ(watch.picker->count(), 1);
  EXPECT_EQ(watch.picker->itemText(0), "Pip");
  helper.selected();
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 2; }));
  EXPECT_EQ(tool.started(1), (Args{"saved", "aa"}));
  // A listing that failed says nothing of an empty library.
  tool.listing.reset();
  listed();
  EXPECT_EQ(watch.picker->count(), 0);
  EXPECT_FALSE(show->isEnabled());
  tool.close();
  EXPECT_TRUE(eventually([&] { return watch.pending == 0 && !helper.listing(); }));
}

TEST_F(HelperTest, ClosingTheLastPetQuitsOnlyWithTheLibraryHidden) {
  helper.load({"import", "/p/a.zip"});
  tool.finish("/p/a.zip", makeRole("00a"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  helper.load({"import", "/p/b.zip"});
  tool.finish("/p/b.zip", makeRole("00b"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));

  view("00a")->closePet();
  EXPECT_EQ(watch.pets.size(), 1u);
  EXPECT_EQ(tool.terminated, 0);  // another pet is left

  show();  // e.g. from the pet's menu
  view("00b")->library();
  EXPECT_TRUE(libraryShown());
  QPointer<QWidget> panel = watch.pets.at("00b");
  view("00b")->closePet();
  EXPECT_EQ(tool.terminated, 0);  // the library window is shown
  EXPECT_TRUE(eventually([&] { return panel.isNull(); }));

  helper.load({"import", "/p/c.zip"});
  tool.finish("/p/c.zip", makeRole("00c"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  view("00c")->closePet();
  EXPECT_EQ(tool.terminated, 1);
}

TEST_F(HelperTest, ClosingTheLibraryQuitsOnlyWhenNothingIsLeft) {
  tool.listing = std::vector<Entry>{{"Ant", "01"}, {"Moss", "02"}};
  show();
  watch.picker->setCurrentIndex(1);
  helper.load({"import", "/p/a.zip"});
  watch.manager->close();
  EXPECT_FALSE(watch.manager);
  EXPECT_EQ(tool.terminated, 0);  // a load is in flight
  tool.finish("/p/a.zip", std::nullopt);
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  EXPECT_EQ(tool.terminated, 0);  // failures never quit
  EXPECT_FALSE(watch.manager);

  // Reopening builds a new window with an empty status line, its picker on the same choice.
  helper.reopen();
  ASSERT_TRUE(libraryShown());
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(watch.picker->currentText(), "Moss");
  ASSERT_TRUE(eventually([&] { return !helper.listing(); }));
  EXPECT_EQ(watch.picker->currentText(), "Moss");

  watch.manager->close();
  EXPECT_EQ(tool.terminated, 1);
}

TEST_F(HelperTest, OpenChoosesAFileAndTheTrayShowsNoShortcuts) {
  show();
  // The tray's items: no shortcuts; the quit item falls back to kClose where the texts have no
  // text of its own.
  EXPECT_TRUE(helper.showLibraryAction()->shortcut().isEmpty());
  EXPECT_TRUE(helper.quitAction()->shortcut().isEmpty());
  EXPECT_EQ(helper.showLibraryAction()->text(), "Open");
  EXPECT_EQ(helper.quitAction()->text(), "Quit");
  // The library window's keys.
  ASSERT_NE(helper.chooseKey(), nullptr);
  EXPECT_EQ(helper.chooseKey()->shortcut(), QKeySequence::Open);
  EXPECT_EQ(helper.quitKey()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(watch.manager->actions().contains(helper.chooseKey()));
  EXPECT_TRUE(watch.manager->actions().contains(helper.quitKey()));
  tool.chosen = "/packs/pip.zip";
  helper.chooseKey()->trigger();
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  EXPECT_EQ(tool.started(0), (Args{"import", "/packs/pip.zip"}));
  helper.quitKey()->trigger();
  EXPECT_EQ(tool.terminated, 1);
  helper.quitAction()->trigger();
  EXPECT_EQ(tool.terminated, 2);
}

TEST(HelperTray, QuitsWithItsOwnText) {
  setLabels({"Library", "Drop", "Choose", "Show", "Loading", "Failed", "Open", "Walk", "Rest",
             "Close", "Quit app"});
  Tool tool;
  Helper helper(tool.services());
  Watch watch(helper);
  EXPECT_EQ(helper.quitAction()->text(), "Quit app");
}

// The question before a removal: what it does, in a dialog wide enough for a sentence or two on
// a line, with two answers alike in look, Cancel the default.
TEST(RemoveQuestion, SaysWhatGoesAndDefaultsToCancel) {
  std::vector<std::string> texts = kTexts;
  texts.resize(kLastLabel + 1, "");
  texts[kRemoveQuestion] = "Remove %1 from your library?";
  texts[kRemoveOnScreen] = "Remove %1 from your library? Its pet leaves the screen too.";
  texts[kRemoveConfirm] = "Remove";
  setLabels(texts);
  // Also where the style gives a dialog's buttons pictures (KDE's way).
  struct Pictured : QProxyStyle {
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
      if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
      return QProxyStyle::styleHint(hint, option, widget, answer);
    }
  };
  const QString style = QApplication::style()->name();
  for (const bool pictured : {false, true}) {
    for (const bool onScreen : {false, true}) {
      SCOPED_TRACE(std::to_string(pictured) + std::to_string(onScreen));
      if (pictured) QApplication::setStyle(new Pictured);
      const std::unique_ptr<QMessageBox> box(removeQuestion(nullptr, "<b>Moss</b>", onScreen));
      EXPECT_EQ(box->text(), onScreen ? "Remove <b>Moss</b> from your library? Its pet leaves the "
                                        "screen too."
                                      : "Remove <b>Moss</b> from your library?");
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      const QList<QAbstractButton*> buttons = box->buttons();
      ASSERT_EQ(buttons.size(), 2);
      QAbstractButton* cancel = box->button(QMessageBox::Cancel);
      ASSERT_NE(cancel, nullptr);
      QAbstractButton* remove = buttons[0] == cancel ? buttons[1] : buttons[0];
      EXPECT_EQ(remove->text(), "Remove");
      EXPECT_EQ(box->buttonRole(remove), QMessageBox::DestructiveRole);
      EXPECT_EQ(box->defaultButton(), cancel);
      EXPECT_EQ(box->escapeButton(), cancel);
      EXPECT_EQ(remove->icon().isNull(), cancel->icon().isNull());
      EXPECT_EQ(cancel->icon().isNull(), !pictured);
      box->show();
      QCoreApplication::processEvents();
      // No column of words: the short question takes one line, the longer two at most.
      auto* question = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(question, nullptr);
      EXPECT_LE(question->height(), question->fontMetrics().lineSpacing() * (onScreen ? 2 : 1) + 8);
      EXPECT_GE(box->width(), box->fontMetrics().averageCharWidth() * 40);
      box->hide();
      if (pictured) QApplication::setStyle(QStyleFactory::create(style));
    }
  }
  setLabels(kTexts);
}

TEST(PackChooser, NamesItsFilterAndStartsInDownloads) {
  setLabels({"Library", "Drop", "Choose", "Show", "Loading", "Failed", "Open", "Walk", "Rest",
             "Close", "Quit app", "Pip", "Packs"});
  wanderkin::testing::TempDir home;
  const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.path() + "/config"));
  const QString root = QString::fromStdString(home.path());
  {
    const std::unique_ptr<QFileDialog> dialog(packChooser(nullptr));
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Packs (*.zip)"});
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->directory().absolutePath(), root);  // no downloads directory yet
  }
  QDir(root).mkdir("Downloads");
  EXPECT_EQ(std::unique_ptr<QFileDialog>(packChooser(nullptr))->directory().absolutePath(),
            root + "/Downloads");
  // The user's own name for it.
  QDir(root).mkpath("config");
  QDir(root).mkdir("Fetched");
  std::ofstream(home.path() + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(std::unique_ptr<QFileDialog>(packChooser(nullptr))->directory().absolutePath(),
            root + "/Fetched");
  qputenv("HOME", oldHome);
  if (oldConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", oldConfig);
  }
}

// A dialog is its parent's, and goes with it should the parent go while the dialog runs (in its
// own event loop): it then answers as if cancelled, and is deleted once.
TEST(HelperDialogs, GoWithAParentThatGoesWhileTheyRun) {
  setLabels(kTexts);
  const Helper::Services services = Helper::defaultServices();
  for (const bool chooser : {true, false}) {
    SCOPED_TRACE(chooser ? "chooser" : "question");
    QPointer<QWidget> parent = new QWidget;
    QTimer::singleShot(0, [parent] { parent->deleteLater(); });  // inside the dialog's loop
    const bool answered = chooser ? services.choosePack(parent).has_value()
                                  : services.confirmRemove(parent, "Moss", false);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(parent.isNull());
  }
}

TEST(HelperLifetime, ALoadFinishingAfterTheHelperIsGoneIsDropped) {
  setLabels(kTexts);
  Tool tool;
  {
    Helper helper(tool.services());
    Watch watch(helper);
    helper.load({"import", "/p/a.zip"});
    ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  }
  tool.finish("/p/a.zip", makeRole("00a"));
  ASSERT_TRUE(eventually([&] { return tool.returned == 1 && tool.lists == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(tool.terminated, 0);
}

TEST_F(HelperTest, AListingThatHangsHoldsUpNothing) {
  tool.holdListing(true);
  tool.listing = std::vector<Entry>{{"Pip", "aa"}};
  helper.applicationDidFinishLaunching();
  // The window is there at once, and what the user does goes on while the tool says nothing.
  EXPECT_TRUE(libraryShown());
  EXPECT_TRUE(helper.listing());
  EXPECT_EQ(watch.picker->count(), 0);
  helper.open({"/p/a.zip"});
  helper.reopen();
  helper.showLibrary();
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  tool.finish("/p/a.zip", makeRole("00a"));
  ASSERT_TRUE(eventually([&] { return watch.pets.contains("00a"); }));
  // The asks that came meanwhile are answered by one listing more, not one each.
  tool.holdListing(false);
  ASSERT_TRUE(eventually([&] { return !helper.listing(); }));
  EXPECT_EQ(tool.lists, 2);
  EXPECT_EQ(watch.picker->count(), 1);
}

TEST_F(HelperTest, AStormOfItemsStartsABoundedNumberOfLoads) {
  std::vector<std::string> items;
  for (int i = 0; i < 1000; ++i) items.push_back("/p/" + std::to_string(i) + ".zip");
  helper.open(items);
  EXPECT_EQ(watch.pending, static_cast<int64_t>(Helper::kMaxOpenedItems));
  ASSERT_TRUE(eventually([&] { return !helper.listing(); }));
  EXPECT_LE(tool.lists, 2);
}

// What the user has no window to see is the program entry's to say, word for word.
TEST_F(HelperTest, WhatNoWindowShowsIsReportedForTheEntry) {
  helper.open(std::vector<std::string>(Helper::kMaxOpenedItems + 1, "/p/a.zip"));
  tool.atLoginFails = "cannot write /c/wanderkin.desktop: Read-only file system";
  helper.startAtLoginAction()->trigger();
  tool.rememberFails = "mkdir /s: Permission denied";
  helper.rememberPets();
  EXPECT_EQ(watch.reported, (std::vector<std::string>{
                                "opening the first 64 of 65 items, ignoring the rest",
                                "cannot write /c/wanderkin.desktop: Read-only file system",
                                "cannot remember the pets: mkdir /s: Permission denied",
                            }));
}

TEST_F(HelperTest, ADropOnTheLibraryImportsThePath) {
  show();
  ASSERT_TRUE(drop(*watch.manager->findChild<DropView*>(), {QUrl::fromLocalFile("/d/p.zip")}));
  EXPECT_EQ(watch.pending, 1);
  ASSERT_TRUE(eventually([&] { return tool.startedCount() == 1; }));
  EXPECT_EQ(tool.started(0), (Args{"import", "/d/p.zip"}));
}

// Where a remembered pet stood: on the main screen, at `at`.
RememberedPet remembered(const std::string& hash, bool walking, QPoint at) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  return {hash, walking, screen->name().toStdString(),
          Box{area.x(), area.y(), area.width(), area.height()}, Point{at.x(), at.y()}};
}

TEST_F(HelperTest, RememberedPetsComeBackWhereTheyStoodAndAsTheyWere) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  RememberedPet elsewhere = remembered(c, true, {300, 40});
  elsewhere.screen = "a screen that is gone";
  helper.restore({remembered(a, false, {200, 100}), remembered(b, true, {50, 300}), elsewhere});
  helper.applicationDidFinishLaunching();
  EXPECT_EQ(watch.pending, 3);
  EXPECT_FALSE(watch.manager);  // no library window: loads are under way
  tool.finish(a, makeRole(a));
  tool.finish(b, makeRole(b));
  tool.finish(c, makeRole(c));
  ASSERT_TRUE(eventually([&] { return watch.pets.size() == 3 && watch.pending == 0; }));
  EXPECT_EQ(watch.pets.at(a)->pos(), QPoint(200, 100));
  EXPECT_FALSE(view(a)->walking());
  EXPECT_EQ(watch.pets.at(b)->y(), 300);
  EXPECT_TRUE(view(b)->walking());
  // On a screen that is gone: the main screen's bottom edge, as any new pet.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(watch.pets.at(c)->y(), available.bottom() + 1 - watch.pets.at(c)->height());
  EXPECT_FALSE(watch.manager);
  // Kept once all are back, never while some are still coming; a closed pet is gone from it.
  ASSERT_EQ(tool.remembered.size(), 1u);
  EXPECT_EQ(tool.remembered.back().size(), 3u);
  view(b)->closePet();
  ASSERT_EQ(tool.remembered.back().size(), 2u);
  EXPECT_EQ(tool.remembered.back()[0].Hash, a);
  EXPECT_FALSE(tool.remembered.back()[0].walking);
  EXPECT_EQ(tool.remembered.back()[0].position.x, 200);
}

TEST_F(HelperTest, AFailedRestoreSaysNothingUnlessNothingComesBack) {
  const std::string a(64, 'a'), b(64, 'b');
  helper.restore({remembered(a, true, {10, 10}), remembered(b, true, {20, 20})});
  helper.applicationDidFinishLaunching();
  tool.finish(a, std::nullopt, "invalid character pack");
  ASSERT_TRUE(eventually([&] { return watch.pending == 1; }));
  EXPECT_FALSE(watch.manager);
  EXPECT_EQ(statusText(), "");
  tool.finish(b, std::nullopt, "invalid character pack");
  // Nothing came back: the launch ends as one with nothing to open, and the record is emptied.
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  EXPECT_TRUE(libraryShown());
  EXPECT_EQ(statusText(), "");
  ASSERT_FALSE(tool.remembered.empty());
  EXPECT_TRUE(tool.remembered.back().empty());
}

TEST_F(HelperTest, StartAtLoginIsReadBackEachTime) {
  QAction* item = helper.startAtLoginAction();
  ASSERT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());  // off unless the user turns it on
  item->trigger();
  EXPECT_TRUE(tool.atLogin);
  EXPECT_TRUE(item->isChecked());
  tool.atLogin = false;  // the user removed the entry by hand
  helper.showLibrary();
  EXPECT_FALSE(item->isChecked());
  EXPECT_TRUE(watch.manager->actions().contains(item));
}

TEST_F(HelperTest, AFullScreenWindowHidesThePetsOfItsScreenAndTheyComeBackWhereTheyWere) {
  QWidget* panel = restingPetUnderAFullScreenWindow();
  ASSERT_NE(panel, nullptr);
  const QPoint at = hiddenAt;
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(view("00a")->paused());
  EXPECT_EQ(view("00a")->timer(), nullptr);  // its clock stands still
  helper.fullScreenChanged({});
  EXPECT_TRUE(panel->isVisible());
  // It walks on once the window manager is done with the window.
  EXPECT_TRUE(eventually([&] { return !view("00a")->paused(); }));
  EXPECT_NE(view("00a")->timer(), nullptr);
  EXPECT_EQ(panel->pos(), at);
}

TEST_F(HelperTest, PetsUnderAFullScreenWindowAreRememberedWhereTheyWentAndNewOnesStartHidden) {
  QWidget* panel = restingPetUnderAFullScreenWindow();
  ASSERT_NE(panel, nullptr);
  const QPoint at = hiddenAt;
  panel->move(at + QPoint(30, -20));  // as a window manager may move a window it does not show
  helper.rememberPets();
  ASSERT_EQ(tool.remembered.back().size(), 1u);
  EXPECT_EQ(tool.remembered.back()[0].position.x, at.x());
  EXPECT_EQ(tool.remembered.back()[0].position.y, at.y());

  // A pet that arrives meanwhile keeps out of sight too, and comes back with the others.
  helper.load({"import", "/p/b.zip"});
  tool.finish("/p/b.zip", makeRole("00b"));
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  EXPECT_FALSE(watch.pets.at("00b")->isVisible());
  EXPECT_TRUE(view("00b")->paused());
  helper.fullScreenChanged({});
  EXPECT_TRUE(watch.pets.at("00b")->isVisible());
  EXPECT_TRUE(eventually([&] { return !view("00b")->paused() && !view("00a")->paused(); }));
  EXPECT_EQ(panel->pos(), at);
}

}  // namespace
}  // namespace meadow
