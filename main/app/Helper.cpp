#include "Helper.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "PetWindow.h"
#include "bridge.h"
#include "labels.h"
#include "plaintext.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "shell.h"
#include "ui.h"

namespace meadow {
namespace {

// The status line under several failures where the texts lack it, in English's plural forms.
constexpr std::string_view kFailedCountEnglish =
    "%1 character could not be loaded.|%1 characters could not be loaded.";

// Whether `link` is a character link: wanderkin-desktop://add/<slug>/<hash>, the slug 1 to 150
// lower-case letters, digits and "-" (not first), the hash 64 lower-case hexadecimal digits, and
// one "/" after it at most. The tool checks the same; knowing it here lets the failure say what
// is wrong with the link, which the tool's one pack error cannot.
bool isCharacterLink(std::string_view link) {
  constexpr std::string_view kStart = "wanderkin-desktop://add/";
  if (!link.starts_with(kStart)) return false;
  link.remove_prefix(kStart.size());
  if (link.ends_with('/')) link.remove_suffix(1);
  const auto slash = link.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view slug = link.substr(0, slash), hash = link.substr(slash + 1);
  const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (slug.empty() || slug.size() > 150 || !lowerOrDigit(slug.front())) return false;
  for (const char c : slug) {
    if (!lowerOrDigit(c) && c != '-') return false;
  }
  if (hash.size() != 64) return false;
  return std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What the tool's reason `why` for a failed load of `arguments` says, for the failure's line:
// without the file's path where the tool names it again (the line names the file already), and
// in the user's words where it is one of the tool's fixed texts.
QString readableReason(const std::vector<std::string>& arguments, std::string_view why) {
  // "open /path/pip.zip: No such file or directory" names the pack the line names already.
  if (arguments.size() == 2) {
    const std::string named = " " + arguments[1] + ": ";
    if (const auto at = why.find(named); at != std::string_view::npos && at < 16) {
      why.remove_prefix(at + named.size());
    }
  }
  if (why == "invalid character pack") return textOf(kInvalidPack, why);
  if (why == "download unavailable") return textOf(kDownloadUnavailable, why);
  if (why == "zip: not a valid zip file") return textOf(kNotAZip, why);
  if (why.starts_with("zip: ")) return textOf(kDamagedZip, why);
  // ENOENT's text where the tool runs, in the C locale (it sets none), whatever ours is.
  if (why == "No such file or directory") return textOf(kNoSuchFile, why);
  return plainText(std::string(why));
}

// How a person orders two names: runs of digits by their value (walker-2 before walker-10), the
// rest letter by letter, letter case aside. Negative, zero or positive, as for a comparison.
int naturalCompare(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      // Leading zeros count for nothing; then the longer run is the larger number.
      qsizetype ai = i, bj = j;
      while (ai < a.size() && a[ai] == u'0') ++ai;
      while (bj < b.size() && b[bj] == u'0') ++bj;
      qsizetype ae = ai, be = bj;
      while (ae < a.size() && a[ae].isDigit()) ++ae;
      while (be < b.size() && b[be].isDigit()) ++be;
      if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;
      for (qsizetype k = 0; k < ae - ai; ++k) {
        if (a[ai + k] != b[bj + k]) return a[ai + k] < b[bj + k] ? -1 : 1;
      }
      i = ae;
      j = be;
      continue;
    }
    const char32_t x = QChar::toCaseFolded(a[i].unicode()), y = QChar::toCaseFolded(b[j].unicode());
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The mark of a picker item whose character is on screen: a dot in the highlight colour, and in
// the highlighted text's on the list's highlighted row, where the other would not show. The
// others have an empty one of the same size while any is marked, so that every name starts at
// the same place.
QIcon onScreenMark(const QPalette& palette, bool drawn = true) {
  QIcon icon;
  for (const auto& [mode, role] : {std::pair(QIcon::Normal, QPalette::Highlight),
                                   std::pair(QIcon::Selected, QPalette::HighlightedText)}) {
    addDrawnPicture(
        icon, 12,
        [&, role = role](QPainter& painter) {
          painter.setBrush(palette.color(role));
          if (drawn) painter.drawEllipse(QRectF(2, 2, 8, 8));
        },
        mode);
  }
  return icon;
}

}  // namespace

// A load as it reaches the main thread: what it tried and how it went.
struct Helper::Finished {
  std::vector<std::string> arguments;  // what the tool was asked
  std::string name;                    // what it tried, as its failure names it (loadSubject)
  wanderkin::Result<LoadRunner::Loaded> result;
  // A remembered pet coming back (no window, no failure shown): its hash, the key in restoring_.
  // Empty for a load the user asked for.
  std::string restoring;
  bool quiet() const { return !restoring.empty(); }
};

Helper::Services Helper::defaultServices() {
  Services services;
  // Where kennel is cannot change while the application runs. Not finding it fails each run with
  // the reason, as a run that cannot start does.
  const auto tool = toolPath();
  services.role = [tool](const std::vector<std::string>& arguments,
                         const Reading& reading) -> wanderkin::Result<EncodedRole> {
    if (!tool) return wanderkin::fail(tool.error());
    return readPack<EncodedRole>(*tool, arguments, reading);
  };
  services.list = [tool]() -> wanderkin::Result<std::vector<Entry>> {
    if (!tool) return wanderkin::fail(tool.error());
    return readPack<std::vector<Entry>>(*tool, {"list"});
  };
  // A dialog is its parent's, which may go while it runs (exec's event loop): the dialog is only
  // watched here, and deleted after unless it went with its parent.
  services.choosePack = [](QWidget* parent) -> std::optional<std::string> {
    const QPointer<QFileDialog> dialog = packChooser(parent);
    const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
    const QStringList files = accepted ? dialog->selectedFiles() : QStringList();
    delete dialog;
    if (files.isEmpty()) return std::nullopt;
    return QFile::encodeName(files.front()).toStdString();
  };
  services.remove = [tool](const std::string& hash) -> wanderkin::Status {
    if (!tool) return wanderkin::fail(tool.error());
    // It prints nothing when it succeeds; any output is no concern of ours.
    auto ran = runTool(*tool, {"remove", hash});
    if (!ran) return wanderkin::fail(ran.error());
    return {};
  };
  services.confirmRemove = [](QWidget* parent, const QString& name, bool onScreen) {
    const QPointer<QMessageBox> box = removeQuestion(parent, name, onScreen);
    box->exec();
    const bool confirmed = box && box->clickedButton() != nullptr &&
                           box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
    delete box;
    return confirmed;
  };
  services.terminate = [] { QCoreApplication::quit(); };
  services.remember = [](const std::vector<RememberedPet>& pets) -> wanderkin::Status {
    auto path = state::path();
    if (!path) return wanderkin::fail(path.error());
    return state::save(*path, pets);
  };
  services.startsAtLogin = [] { return desktop::startsAtLogin(); };
  services.setStartsAtLogin = [](bool on) { return desktop::setStartsAtLogin(on); };
  if (auto resources = resourcesDirectory()) {
    const std::string sample = *resources + "/examples/pip.zip";
    if (QFileInfo(QFile::decodeName(sample.c_str())).isFile()) services.sample = sample;
  }
  return services;
}

QFileDialog* packChooser(QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  dialog->setWindowTitle(textOf(kChooserTitle, "Choose a character pack"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(textOf(kPackFilter, "Character packs") + QStringLiteral(" (*.zip)"));
  // Where a browser saves what it downloads; QStandardPaths reads the XDG user directories.
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  dialog->setDirectory(!downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads
                                                                            : QDir::homePath());
  return dialog;
}

QMessageBox* removeQuestion(QWidget* parent, const QString& name, bool onScreen) {
  const QString question =
      onScreen ? textOf(kRemoveOnScreen,
                        "Remove \u201c%1\u201d from your library? Its pet leaves the screen too.")
               : textOf(kRemoveQuestion, "Remove \u201c%1\u201d from your library?");
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Wanderkin"),
                              question.arg(name), QMessageBox::Cancel, parent);
  box->setTextFormat(Qt::PlainText);  // the name is the pack's, never markup
  QPushButton* remove =
      box->addButton(textOf(kRemoveConfirm, "Remove"), QMessageBox::DestructiveRole);
  QAbstractButton* cancel = box->button(QMessageBox::Cancel);
  box->setDefaultButton(QMessageBox::Cancel);
  box->setEscapeButton(cancel);
  // Where the style puts pictures on a dialog's buttons, Cancel has its own: Remove gets one too.
  if (!cancel->icon().isNull()) {
    remove->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete"),
                                     box->style()->standardIcon(QStyle::SP_TrashIcon)));
  }
  // Room for the question on one line where it is short, and for some sixty characters a line
  // where it is not: a message box is at most half as wide as a small screen, and would break a
  // short question into a column of words.
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (const int at = grid != nullptr && label != nullptr ? grid->indexOf(label) : -1; at >= 0) {
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    const QFontMetrics metrics = label->fontMetrics();
    int room = std::min(metrics.horizontalAdvance(label->text()) + metrics.averageCharWidth(),
                        metrics.averageCharWidth() * 60);
    if (const QScreen* screen = parent != nullptr ? parent->screen() : box->screen()) {
      room = std::min(room, screen->availableGeometry().width() * 3 / 5);
    }
    grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), column, 1, columns);
  }
  return box;
}

Helper::Helper(Services services)
    : pickerItems_(new QStandardItemModel(this)), services_(std::move(services)), runner_(this) {
  showAction_ = new QAction(textOf(kShowLibrary), this);
  showAction_->setMenuRole(QAction::NoRole);
  connect(showAction_, &QAction::triggered, this, [this] { showLibrary(); });
  // Its own text: "close" (the pet's item) would not say that the whole application ends.
  quitAction_ = new QAction(textOf(kQuitApplication, labels()[kClose]), this);
  quitAction_->setMenuRole(QAction::QuitRole);
  connect(quitAction_, &QAction::triggered, this, [this] { services_.terminate(); });
  startAtLogin_ = new QAction(textOf(kStartAtLogin, "Start at login"), this);
  startAtLogin_->setCheckable(true);
  connect(startAtLogin_, &QAction::triggered, this, [this](bool on) {
    if (services_.setStartsAtLogin) {
      if (auto set = services_.setStartsAtLogin(on); !set) emit reported(set.error().message());
    }
    refreshStartAtLogin();
  });
  refreshStartAtLogin();
  hidePets_ = new QAction(textOf(kHidePets, "Hide pets"), this);
  connect(hidePets_, &QAction::triggered, this, [this] { setPetsHidden(!petsHidden_); });
  if (desktop::shortcutsInMainMenu()) {
    showAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  } else {
    // "Open" chooses a file in every program here; a tray menu shows no shortcuts.
    chooseKey_ = new QAction(textOf(kChoosePack), this);
    chooseKey_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(chooseKey_, &QAction::triggered, this, [this] { browse(); });
    quitKey_ = new QAction(textOf(kQuitApplication, labels()[kClose]), this);
    quitKey_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitKey_, &QAction::triggered, this, [this] { services_.terminate(); });
  }
  // A pet left on a screen that went away comes back to the main one; the list of screens is
  // only up to date once the removal has been handled.
  connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen* gone) {
    // The pets that stood on it, noted before Qt moves their windows to another screen; a window
    // manager may pull them partly onto a remaining screen first, which does not make them stand
    // anywhere.
    std::vector<std::string> stranded;
    for (const auto& [hash, window] : pets) {
      if (window->screen() == gone) stranded.push_back(hash);
    }
    QTimer::singleShot(0, this, [this, stranded] { rehomePets(stranded); });
  });
}

Helper::~Helper() {
  runner_.close();
  // The window first: its picker shows the Helper's items.
  manager.reset();
  for (const QPointer<QWidget>& window : retired_) delete window.data();
}

void Helper::applicationDidFinishLaunching() {
  mainMenu_ = desktop::mainMenu(
      showAction_, startAtLogin_, hidePets_, quitAction_, [this] { reopen(); },
      [this] { refreshStartAtLogin(); });
  fullScreenWatch_ = desktop::watchFullScreen(
      [this](const std::vector<QScreen*>& covered) { fullScreenChanged(covered); });
  // Pets that come back hidden show nothing of the application: its window says it runs.
  if (showsFirstWindow(pending, pets.empty()) || petsHidden_) showLibrary();
}

void Helper::refreshStartAtLogin() {
  // Read back every time: the user may have removed the entry by other means.
  startAtLogin_->setChecked(services_.startsAtLogin && services_.startsAtLogin());
}

void Helper::restore(const std::vector<RememberedPet>& remembered) {
  for (const RememberedPet& pet : remembered) {
    if (!restoring_.try_emplace(pet.Hash, pet).second) continue;
    startLoad({"saved", pet.Hash}, {}, pet.Hash);
  }
  // The user hid them last time: they come back hidden, all of them. (Once they are on their
  // way: the record is not rewritten while they come.)
  if (std::any_of(remembered.begin(), remembered.end(),
                  [](const RememberedPet& pet) { return pet.hidden; })) {
    setPetsHidden(true);
  }
}

void Helper::rememberPets() {
  // Not while remembered pets are still coming back: the record would lose them.
  if (!services_.remember || !restoring_.empty()) return;
  std::vector<RememberedPet> remembered;
  for (const auto& [hash, window] : pets) remembered.push_back(window->remembered());
  for (RememberedPet& pet : remembered) pet.hidden = petsHidden_;
  if (auto saved = services_.remember(remembered); !saved) {
    emit reported("cannot remember the pets: " + saved.error().message());
  }
}

void Helper::setPetsHidden(bool hidden) {
  if (hidden != petsHidden_) {
    petsHidden_ = hidden;
    for (const auto& [hash, window] : pets) {
      if (hidden) {
        window->hideByUser(window->position());
      } else {
        window->showByUser();
      }
    }
  }
  hidePets_->setText(hidden ? textOf(kShowPets, "Show pets") : textOf(kHidePets, "Hide pets"));
  rememberPets();
}

void Helper::fullScreenChanged(const std::vector<QScreen*>& covered) {
  fullScreen_ = covered;
  for (const auto& [hash, window] : pets) {
    const bool hide = coveredByFullScreen(window->screen());
    if (hide == window->hiddenForFullScreen()) continue;
    if (hide) {
      window->hideForFullScreen(window->position());
    } else {
      window->reappear();
    }
  }
}

bool Helper::coveredByFullScreen(const QScreen* screen) const {
  return std::find(fullScreen_.begin(), fullScreen_.end(), screen) != fullScreen_.end();
}

void Helper::reopen() { showLibrary(); }

void Helper::open(const std::vector<std::string>& items) {
  // One launch opens a few things at once; a message asking for thousands is not a person's,
  // and would start as many tools side by side.
  const std::size_t taken = std::min(items.size(), kMaxOpenedItems);
  if (taken < items.size()) {
    emit reported("opening the first " + std::to_string(taken) + " of " +
                  std::to_string(items.size()) + " items, ignoring the rest");
  }
  for (std::size_t i = 0; i < taken; ++i) {
    if (auto arguments = requestFor(items[i])) load(std::move(*arguments));
  }
}

void Helper::windowWillClose(QWidget* window) {
  if (window == nullptr || window != manager.get()) return;
  // The picker's items and choice live on into the next window, which starts with an empty status
  // line.
  retire(std::move(manager));
  emit libraryWindowChanged(nullptr);
  failures.clear();
  exitIfIdle();
}

void Helper::buildLibrary() {
  LibraryWindow::Menu menu;
  menu.choose = chooseKey_;
  menu.startAtLogin = startAtLogin_;
  menu.hidePets = hidePets_;
  menu.quit = quitKey_ != nullptr ? quitKey_ : quitAction_;
  auto window = std::make_unique<LibraryWindow>(pickerItems_, menu);
  const auto self = QPointer<Helper>(this);
  LibraryWindow* built = window.get();
  window->onDrop = [self](const std::string& path) {
    if (self) self->load({"import", path});
  };
  window->onBrowse = [this] { browse(); };
  window->onShow = [this] { selected(); };
  window->onRemove = [this] { removeSelected(); };
  window->onDismiss = [this](std::size_t row) {
    if (row < failures.size()) failures.erase(failures.begin() + static_cast<std::ptrdiff_t>(row));
    refreshFailures();
    refreshStatus();
  };
  window->onClose = [this, built] { windowWillClose(built); };
  QComboBox* picker = built->picker();
  if (chosen_ >= 0 && chosen_ < picker->count()) picker->setCurrentIndex(chosen_);
  chosen_ = picker->currentIndex();
  // A window on its way out still shows the items: only the current one's choice counts.
  connect(picker, &QComboBox::currentIndexChanged, built, [this, built](int row) {
    if (manager.get() != built) return;
    chosen_ = row;
    refreshMarks();
  });
  manager = std::move(window);
  emit libraryWindowChanged(built);
  refreshMarks();
  focusPicker_ = true;
  // The keyboard starts where the user most likely goes: a saved character, else a pack file.
  if (picker->count() > 0) {
    picker->setFocus();
  } else {
    manager->chooseButton()->setFocus();
  }
}

void Helper::showLibrary() {
  if (!manager) {
    buildLibrary();
  } else if (!manager->isVisible()) {
    // Shown again, it starts at the picker again: wherever the keyboard went while it was hidden
    // (a window manager's late focus moves it on from a hidden picker, and past buttons that a
    // listing greys out) is nowhere the user put it.
    focusPicker_ = true;
  }
  refreshStartAtLogin();
  refreshList();
  if (manager) {
    manager->setWindowState(manager->windowState() & ~Qt::WindowMinimized);
    manager->show();
    manager->raise();
    manager->activateWindow();
  }
}

void Helper::refreshList() {
  // The main thread never waits for the tool: the picker shows what the latest finished listing
  // gave, and the asks that come while one runs are answered by one more after it.
  if (listing_) {
    relist_ = true;
    return;
  }
  if (!services_.list) return;
  listing_ = true;
  const auto started = runner_.run([this, list = services_.list]() -> std::function<void()> {
    auto entries = std::make_shared<wanderkin::Result<std::vector<Entry>>>(list());
    return [this, entries] { listed(std::move(*entries)); };
  });
  if (!started) listed(wanderkin::fail(started.error()));
}

void Helper::listed(wanderkin::Result<std::vector<Entry>> listing) {
  listing_ = false;
  if (listing) {
    // As a person sorts names: walker-2 before walker-10, Moss beside moss; names alike in
    // that order keep the tool's order of bytes, and then of hashes, so that it never changes.
    // (QCollator's numeric mode needs ICU, which Qt may be built without.)
    std::vector<std::pair<QString, Entry>> keyed;
    keyed.reserve(listing->size());
    for (Entry& entry : *listing) keyed.emplace_back(plainText(entry.Name), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      const int order = naturalCompare(a.first, b.first);
      if (order != 0) return order < 0;
      if (a.second.Name != b.second.Name) return a.second.Name < b.second.Name;
      return a.second.Hash < b.second.Hash;
    });
    listing->clear();
    for (auto& [name, entry] : keyed) listing->push_back(std::move(entry));
  }
  // The choice stays on the character it was on, wherever the new listing puts it.
  const int current = chosen_;
  const std::string chosen =
      !sampleOffered && current >= 0 && static_cast<size_t>(current) < entries.size()
          ? entries[current].Hash
          : std::string();
  entries = listing ? std::move(*listing) : std::vector<Entry>{};
  pickerItems_->clear();
  for (const Entry& entry : entries)
    pickerItems_->appendRow(new QStandardItem(plainText(entry.Name)));
  // A first run leads somewhere: to the character that ships with the program.
  sampleOffered = listing && entries.empty() && !services_.sample.empty();
  if (sampleOffered) pickerItems_->appendRow(new QStandardItem(textOf(kSampleCharacter, "Pip")));
  int row = pickerItems_->rowCount() > 0 ? 0 : -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!chosen.empty() && entries[i].Hash == chosen) row = static_cast<int>(i);
  }
  chosen_ = row;
  if (manager) {
    QComboBox* picker = manager->picker();
    picker->setCurrentIndex(row);
    manager->pickerChanged();
    manager->setShowEnabled(picker->count() > 0);
    // A new window's first listing: with characters to show, the keyboard starts at the picker,
    // where Enter shows the chosen one.
    if (focusPicker_ && picker->count() > 0) picker->setFocus();
    focusPicker_ = false;
  }
  refreshMarks();
  if (relist_) {
    relist_ = false;
    refreshList();
  }
}

void Helper::browse() {
  if (!services_.choosePack) return;
  if (auto path = services_.choosePack(manager.get())) load({"import", std::move(*path)});
}

void Helper::selected() {
  const int i = chosen_;
  if (sampleOffered && i == 0) return load({"import", services_.sample});
  if (i >= 0 && static_cast<size_t>(i) < entries.size()) load({"saved", entries[i].Hash});
}

void Helper::removeSelected() {
  const int i = chosen_;
  if (sampleOffered || i < 0 || static_cast<size_t>(i) >= entries.size()) return;
  const Entry entry = entries[i];
  if (!services_.remove || !services_.confirmRemove ||
      !services_.confirmRemove(manager.get(), plainText(entry.Name), pets.contains(entry.Hash))) {
    return;
  }
  // The keyboard goes back to the picker, for the next character: Remove may be about to go
  // grey (the library's last one), and the picker is where the window starts anyway.
  if (manager) manager->picker()->setFocus();
  const auto started =
      runner_.run([this, remove = services_.remove, entry]() -> std::function<void()> {
        return
            [this, entry, result = remove(entry.Hash)] { removed(entry.Hash, entry.Name, result); };
      });
  if (!started) removed(entry.Hash, entry.Name, wanderkin::fail(started.error()));
}

void Helper::removed(const std::string& hash, const std::string& name, wanderkin::Status result) {
  if (!result) {
    showFailure({"remove", hash}, name, result.error().message());
    return;
  }
  // Gone from the library, it leaves the screen too: it could not come back after a restart.
  if (pets.contains(hash)) closePet(hash);
  refreshList();
}

void Helper::load(std::vector<std::string> arguments) {
  if (arguments.size() == 2 && arguments[0] == "link" && !isCharacterLink(arguments[1])) {
    // Not worth a run of the tool, whose one answer would be "invalid character pack".
    showLibrary();
    failures.insert(failures.begin(),
                    {plainText(arguments[1]) + QStringLiteral(": ") + textOf(kNotALink),
                     plainText(arguments[1])});
    if (failures.size() > kMaxFailures) failures.resize(kMaxFailures);
    refreshFailures();
    refreshStatus();
    return;
  }
  std::string name;
  if (arguments.size() == 2 && arguments[0] == "saved") {
    for (const Entry& entry : entries) {
      if (entry.Hash == arguments[1]) name = entry.Name;
    }
  }
  std::string shown = loadSubject(arguments, name);
  startLoad(std::move(arguments), std::move(shown), {});
}

void Helper::startLoad(std::vector<std::string> arguments, std::string name,
                       std::string restoring) {
  const bool quiet = !restoring.empty();
  ++pending;
  emit pendingChanged(pending);
  // The images are decoded on the load's thread too, at the size the screens need.
  auto finish = [this, arguments, name,
                 restoring](wanderkin::Result<LoadRunner::Loaded> result) mutable {
    complete({std::move(arguments), std::move(name), std::move(result), std::move(restoring)});
  };
  runner_.load(services_.role, std::move(arguments), qApp->devicePixelRatio(), std::move(finish));
  // Shown once the load is under way, as building the window takes a while on a first load; the
  // load's end reaches this thread only after it.
  if (!quiet) {
    showLibrary();
    refreshStatus();
  }
}

void Helper::showFailure(const std::vector<std::string>& arguments, const std::string& name,
                         const std::string& why) {
  const QString named = plainText(name);
  failures.insert(failures.begin(), {named + QStringLiteral(": ") + readableReason(arguments, why),
                                     named + QStringLiteral(": ") + plainText(why)});
  if (failures.size() > kMaxFailures) failures.resize(kMaxFailures);
  refreshFailures();
  refreshStatus();
}

void Helper::refreshStatus() {
  if (!manager) return;
  // Loading while a load the user started is under way; else whether the last ones failed.
  const bool loading = pending > static_cast<int64_t>(restoring_.size());
  const auto count = failures.size();
  manager->setStatus(
      loading      ? textOf(kLoading)
      : count == 0 ? QString()
      : count == 1
          ? textOf(kLoadFailed)
          : QString::fromStdString(plural(kFailedCount, count, kFailedCountEnglish)).arg(count));
}

void Helper::refreshFailures() {
  if (manager) manager->setFailures(failures);
}

void Helper::refreshMarks() {
  const QPalette palette =
      manager ? manager->picker()->palette() : QApplication::palette("QComboBox");
  const QIcon mark = onScreenMark(palette);
  const QIcon none = onScreenMark(palette, false);
  const QString onScreen = textOf(kOnScreen, "on screen");
  const auto marked = [&](int i) {
    return !sampleOffered && static_cast<size_t>(i) < entries.size() &&
           pets.contains(entries[i].Hash);
  };
  // The names start at the edge while none is marked.
  bool any = false;
  for (int i = 0; i < pickerItems_->rowCount() && !any; ++i) any = marked(i);
  for (int i = 0; i < pickerItems_->rowCount(); ++i) {
    const bool shown = marked(i);
    QStandardItem* item = pickerItems_->item(i);
    item->setIcon(shown ? mark : any ? none : QIcon());
    item->setData(shown ? onScreen : QVariant(), Qt::ToolTipRole);
    item->setData(shown ? item->text() + QStringLiteral(", ") + onScreen : QVariant(),
                  Qt::AccessibleTextRole);
  }
  if (manager) {
    const int i = chosen_;
    manager->setRemoveEnabled(!sampleOffered && i >= 0 && static_cast<size_t>(i) < entries.size() &&
                              static_cast<bool>(services_.remove));
  }
}

void Helper::complete(Finished finished) {
  --pending;
  emit pendingChanged(pending);
  LoadRunner::Loaded* loaded = finished.result ? &*finished.result : nullptr;
  const bool onScreen = loaded != nullptr && pets.contains(loaded->hash);
  // A remembered pet's load is over, however it went.
  std::optional<RememberedPet> remembered;
  if (finished.quiet()) {
    if (auto node = restoring_.extract(finished.restoring)) remembered = std::move(node.mapped());
  }
  // The user asked for a pet: hidden ones come back with it.
  const auto unhide = [&] {
    if (!finished.quiet() && petsHidden_) setPetsHidden(false);
  };
  switch (completion(loaded != nullptr, onScreen)) {
    case Completion::failed:
      return loadFailed(finished, finished.result.error().message());
    case Completion::front:
      unhide();
      pets.at(loaded->hash)->raise();
      break;
    case Completion::build:
      if (!loaded->ready) return loadFailed(finished, loaded->ready.error().message());
      unhide();
      addPet(std::move(*loaded->ready), remembered);
      break;
  }
  if (finished.quiet()) return;
  failures.clear();
  refreshFailures();
  refreshStatus();
  if (hidesLibrary(pending, manager != nullptr)) manager->hide();
}

void Helper::loadFailed(const Finished& finished, const std::string& why) {
  if (!finished.quiet()) {
    showFailure(finished.arguments, finished.name, why);
    return;
  }
  // A remembered pet that does not come back is forgotten, without a word, and when none came
  // back the launch ends as one with nothing to open does.
  rememberPets();
  if (showsFirstWindow(pending, pets.empty()) && !manager) showLibrary();
}

void Helper::addPet(Prepared prepared, const std::optional<RememberedPet>& remembered) {
  auto window = std::make_unique<PetWindow>(std::move(prepared));
  const bool placed = remembered && window->placeRemembered(*remembered);
  if (!placed) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      window->place(desktop::availableArea(screen));
    }
  }
  PetView* pet = window->view();
  if (remembered && !remembered->walking) pet->rest();
  connect(pet, &PetView::onLibrary, this, [this] { showLibrary(); });
  connect(pet, &PetView::onClose, this, [this, hash = window->hash()] { closePet(hash); });
  connect(pet, &PetView::onChanged, this, [this] { rememberPets(); });
  PetWindow* shown = window.get();
  pets[shown->hash()] = std::move(window);
  emit petAdded(shown);
  // Hidden from the start, it is never mapped until it shows again, where it was put.
  if (coveredByFullScreen(shown->screen())) shown->hideForFullScreen(shown->pos());
  if (petsHidden_) shown->hideByUser(shown->pos());
  shown->appear();
  refreshMarks();
  rememberPets();
}

void Helper::closePet(const std::string& hash) {
  auto node = pets.extract(hash);
  if (!node.empty()) {
    node.mapped()->close();
    retire(std::move(node.mapped()));
    emit petClosed(hash);
  }
  refreshMarks();
  rememberPets();
  exitIfIdle();
}

void Helper::exitIfIdle() {
  if (idle(pending, pets.empty(), manager && manager->isVisible())) services_.terminate();
}

void Helper::retire(std::unique_ptr<QWidget> window) {
  // The window's own event, or its view's menu action in a nested event loop, may be what called
  // us: Qt deletes it once control is back where that started. What is left at the end goes with
  // the Helper.
  std::erase_if(retired_, [](const QPointer<QWidget>& w) { return w.isNull(); });
  retired_.emplace_back(window.get());
  window.release()->deleteLater();
}

void Helper::rehomePets(const std::vector<std::string>& stranded) {
  QScreen* main = QGuiApplication::primaryScreen();
  if (main == nullptr) return;
  for (auto& [hash, window] : pets) {
    const bool wasThere = std::find(stranded.begin(), stranded.end(), hash) != stranded.end();
    if (wasThere || window->offScreen()) window->place(desktop::availableArea(main));
  }
}

}  // namespace meadow
