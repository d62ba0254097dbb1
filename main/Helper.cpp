#include "Helper.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "DropView.h"
#include "PetWindow.h"
#include "bridge.h"
#include "labels.h"
#include "plaintext.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "shell.h"

namespace meadow {
namespace {

QString textOf(size_t index) { return QString::fromStdString(labels()[index]); }
QString textOf(size_t index, std::string_view fallback) {
  return QString::fromStdString(label(index, fallback));
}

const QString kProduct = QStringLiteral("Wanderkin");
const QString kDot = QStringLiteral(" \u00B7 ");

constexpr int kLibraryWidth = 428;
constexpr int kLibraryHeight = 205;

// The library's controls, laid out with the origin at the lower left and y upwards, as the
// window's design gives them; Qt's origin is the top left.
QRect frame(int x, int y, int width, int height) {
  return QRect(x, kLibraryHeight - y - height, width, height);
}

}  // namespace

// A load's result off its thread: the character's hash, and the role made ready to show, or
// nothing when its images cannot be shown (which matters only if the character is not on screen
// yet).
struct Helper::Loaded {
  std::string hash;
  std::optional<Prepared> ready;
};

// A load as it reaches the main thread: what it tried (loadSubject) and how it went.
struct Helper::Finished {
  std::string subject;
  std::expected<Loaded, std::string> result;
  bool quiet = false;  // a remembered pet coming back: no window, no failure shown
};

struct Helper::Gate {
  std::mutex mutex;
  std::condition_variable idle;
  Helper* helper = nullptr;  // null once the Helper is gone
  int preparing = 0;         // loads decoding their images now
  // Set as the gate closes: decodes in flight stop at their next image, so that quitting is
  // never held up by a large pet.
  std::atomic<bool> closing = false;

  // Whether a load whose tool has answered should go on to decode its images: not once the Helper
  // is gone, so that no load thread is inside Qt's image code while the application ends. A
  // true answer must be followed by post().
  bool beginPreparing() {
    std::lock_guard lock(mutex);
    if (helper == nullptr) return false;
    ++preparing;
    return true;
  }

  // Hands a finished listing to the main thread.
  void postList(std::optional<std::vector<Entry>> entries) {
    auto result = std::make_shared<std::optional<std::vector<Entry>>>(std::move(entries));
    std::lock_guard lock(mutex);
    if (helper == nullptr) return;
    Helper* target = helper;
    QMetaObject::invokeMethod(
        target, [target, result] { target->listed(std::move(*result)); }, Qt::QueuedConnection);
  }

  // Hands a finished load to the main thread, in the order the runs finish.
  void post(Finished finished, bool prepared) {
    auto result = std::make_shared<Finished>(std::move(finished));
    std::lock_guard lock(mutex);
    if (prepared && --preparing == 0) idle.notify_all();
    if (helper == nullptr) return;
    Helper* target = helper;
    QMetaObject::invokeMethod(
        target, [target, result] { target->complete(std::move(*result)); }, Qt::QueuedConnection);
  }

  // Closes the gate and waits for the loads that are decoding (they end in bounded time); loads
  // still waiting for their tool are left to find the gate closed.
  void close() {
    closing = true;
    std::unique_lock lock(mutex);
    helper = nullptr;
    idle.wait(lock, [this] { return preparing == 0; });
  }
};

Helper::Services Helper::defaultServices() {
  Services services;
  // Where kennel is cannot change while the application runs. Not finding it fails each run with
  // the reason, as a run that cannot start does.
  const auto tool = toolPath();
  services.role =
      [tool](const std::vector<std::string>& arguments) -> std::expected<EncodedRole, std::string> {
    if (!tool) return std::unexpected(tool.error().reason());
    auto role = readPack<EncodedRole>(*tool, arguments);
    if (!role) return std::unexpected(role.error().reason());
    return std::move(*role);
  };
  services.list = [tool]() -> std::optional<std::vector<Entry>> {
    if (!tool) return std::nullopt;
    auto entries = readPack<std::vector<Entry>>(*tool, {"list"});
    if (!entries) return std::nullopt;
    return std::move(*entries);
  };
  services.choosePack = [](QWidget* parent) -> std::optional<std::string> {
    const std::unique_ptr<QFileDialog> dialog = packChooser(parent);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFile::encodeName(files.front()).toStdString();
  };
  services.terminate = [] { QCoreApplication::quit(); };
  services.remember = [](const std::vector<RememberedPet>& pets) {
    auto path = state::path();
    auto saved = path ? state::save(*path, pets) : std::unexpected(path.error());
    if (!saved)
      std::fprintf(stderr, "meadow: cannot remember the pets: %s\n", saved.error().c_str());
  };
  services.startsAtLogin = [] { return desktop::startsAtLogin(); };
  services.setStartsAtLogin = [](bool on) {
    if (auto set = desktop::setStartsAtLogin(on); !set) {
      std::fprintf(stderr, "meadow: %s\n", set.error().c_str());
    }
  };
  if (auto resources = resourcesDirectory()) {
    const std::string sample = *resources + "/examples/pip.zip";
    if (QFileInfo(QFile::decodeName(sample.c_str())).isFile()) services.sample = sample;
  }
  return services;
}

std::unique_ptr<QFileDialog> packChooser(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(textOf(kPackFilter, "Character packs") + QStringLiteral(" (*.zip)"));
  // Where a browser saves what it downloads; QStandardPaths reads the XDG user directories.
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  dialog->setDirectory(!downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads
                                                                            : QDir::homePath());
  return dialog;
}

Helper::Helper(Services services)
    : status(std::make_unique<QLabel>()),
      reason(std::make_unique<QLabel>()),
      picker(std::make_unique<QComboBox>()),
      services_(std::move(services)),
      gate_(std::make_shared<Gate>()) {
  gate_->helper = this;
  showAction_ = new QAction(textOf(6), this);
  showAction_->setMenuRole(QAction::NoRole);
  connect(showAction_, &QAction::triggered, this, [this] { showLibrary(); });
  // Its own text: "close" (the pet's item) would not say that the whole application ends.
  quitAction_ = new QAction(textOf(kQuitApplication, labels()[9]), this);
  quitAction_->setMenuRole(QAction::QuitRole);
  connect(quitAction_, &QAction::triggered, this, [this] { services_.terminate(); });
  startAtLogin_ = new QAction(textOf(kStartAtLogin, "Start at login"), this);
  startAtLogin_->setCheckable(true);
  connect(startAtLogin_, &QAction::triggered, this, [this](bool on) {
    if (services_.setStartsAtLogin) services_.setStartsAtLogin(on);
    refreshStartAtLogin();
  });
  refreshStartAtLogin();
  if (desktop::shortcutsInMainMenu()) {
    showAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  } else {
    // "Open" chooses a file in every program here; a tray menu shows no shortcuts.
    chooseKey_ = new QAction(textOf(2), this);
    chooseKey_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(chooseKey_, &QAction::triggered, this, [this] { browse(); });
    quitKey_ = new QAction(textOf(kQuitApplication, labels()[9]), this);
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
  gate_->close();
  for (const QPointer<QWidget>& window : retired_) delete window.data();
}

void Helper::applicationDidFinishLaunching() {
  mainMenu_ = desktop::mainMenu(
      showAction_, startAtLogin_, quitAction_, [this] { reopen(); },
      [this] { refreshStartAtLogin(); });
  fullScreenWatch_ = desktop::watchFullScreen(
      [this](const std::vector<QScreen*>& covered) { fullScreenChanged(covered); });
  if (showsFirstWindow(pending, pets.empty())) showLibrary();
}

void Helper::refreshStartAtLogin() {
  // Read back every time: the user may have removed the entry by other means.
  startAtLogin_->setChecked(services_.startsAtLogin && services_.startsAtLogin());
}

void Helper::restore(const std::vector<RememberedPet>& remembered) {
  for (const RememberedPet& pet : remembered) {
    if (!restoring_.try_emplace(pet.Hash, pet).second) continue;
    startLoad({"saved", pet.Hash}, pet.Hash, true);
  }
}

void Helper::rememberPets() {
  // Not while remembered pets are still coming back: the record would lose them.
  if (!services_.remember || !restoring_.empty()) return;
  std::vector<RememberedPet> remembered;
  for (const auto& [hash, window] : pets) remembered.push_back(window->remembered());
  services_.remember(remembered);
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
    std::fprintf(stderr, "meadow: opening the first %zu of %zu items, ignoring the rest\n", taken,
                 items.size());
  }
  for (std::size_t i = 0; i < taken; ++i) {
    if (auto arguments = requestFor(items[i])) load(std::move(*arguments));
  }
}

void Helper::windowWillClose(QWidget* window) {
  if (window == nullptr || window != manager.get()) return;
  // The picker lives on into the next window; the status line stays, in no window, for loads
  // that complete meanwhile.
  picker->setParent(nullptr);
  status->setParent(nullptr);
  reason->setParent(nullptr);
  retire(std::move(manager));
  exitIfIdle();
}

bool Helper::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched == manager.get()) {
    windowWillClose(manager.get());
  }
  return QObject::eventFilter(watched, event);
}

void Helper::buildLibrary() {
  auto window = std::make_unique<QWidget>(
      nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  window->setWindowTitle(kProduct + kDot + textOf(0));
  window->setFixedSize(kLibraryWidth, kLibraryHeight);
  window->installEventFilter(this);
  // Its own menu (a right click anywhere on it) holds its keys and "Start at login", which its
  // layout has no room for; the tray's menu has it too.
  for (QAction* item : {chooseKey_, startAtLogin_, quitKey_}) {
    if (item != nullptr) window->addAction(item);
  }
  window->setContextMenuPolicy(Qt::ActionsContextMenu);

  auto* drop = new DropView(window.get());
  drop->setGeometry(0, 0, kLibraryWidth, kLibraryHeight);
  drop->onDrop = [self = QPointer<Helper>(this)](const std::string& path) {
    if (self) self->load({"import", path});
  };

  auto* intro = new QLabel(textOf(1), drop);
  intro->setWordWrap(true);
  intro->setGeometry(frame(16, 140, 396, 50));

  auto* browseButton = new QPushButton(textOf(2), drop);
  browseButton->setGeometry(frame(14, 100, 400, 31));
  connect(browseButton, &QPushButton::clicked, this, [this] { browse(); });

  picker->setParent(drop);
  picker->setGeometry(frame(14, 58, 230, 32));
  picker->show();

  auto* selectedButton = new QPushButton(textOf(3), drop);
  selectedButton->setGeometry(frame(248, 58, 164, 32));
  selectedButton->setEnabled(picker->count() > 0);
  connect(selectedButton, &QPushButton::clicked, this, [this] { selected(); });
  showButton_ = selectedButton;

  // The status line's room holds a second line: what failed and why.
  status = std::make_unique<QLabel>(drop);
  status->setWordWrap(true);
  status->setTextFormat(Qt::PlainText);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status->setGeometry(frame(16, 30, 396, 22));
  reason = std::make_unique<QLabel>(drop);
  reason->setTextFormat(Qt::PlainText);  // the tool's words and file names, never markup
  reason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  reason->setGeometry(frame(16, 4, 396, 24));

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    window->move(available.center() - QPoint(kLibraryWidth / 2, kLibraryHeight / 2));
  }
  manager = std::move(window);
}

void Helper::showLibrary() {
  if (!manager) buildLibrary();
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
  try {
    std::thread([gate = gate_, list = services_.list] { gate->postList(list()); }).detach();
  } catch (const std::system_error&) {
    listed(std::nullopt);
  }
}

void Helper::listed(std::optional<std::vector<Entry>> listing) {
  listing_ = false;
  // The choice stays on the character it was on, wherever the new listing puts it.
  const int current = picker->currentIndex();
  const std::string chosen =
      !sampleOffered && current >= 0 && static_cast<size_t>(current) < entries.size()
          ? entries[current].Hash
          : std::string();
  entries = listing ? std::move(*listing) : std::vector<Entry>{};
  picker->clear();
  for (const Entry& entry : entries) picker->addItem(plainText(entry.Name));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!chosen.empty() && entries[i].Hash == chosen) picker->setCurrentIndex(static_cast<int>(i));
  }
  // A first run leads somewhere: to the character that ships with the program.
  sampleOffered = listing && entries.empty() && !services_.sample.empty();
  if (sampleOffered) picker->addItem(textOf(kSampleCharacter, "Pip"));
  if (showButton_) showButton_->setEnabled(picker->count() > 0);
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
  const int i = picker->currentIndex();
  if (sampleOffered && i == 0) return load({"import", services_.sample});
  if (i >= 0 && static_cast<size_t>(i) < entries.size()) load({"saved", entries[i].Hash});
}

void Helper::load(std::vector<std::string> arguments) {
  std::string name;
  if (arguments.size() == 2 && arguments[0] == "saved") {
    for (const Entry& entry : entries) {
      if (entry.Hash == arguments[1]) name = entry.Name;
    }
  }
  std::string subject = loadSubject(arguments, name);
  startLoad(std::move(arguments), std::move(subject), false);
}

void Helper::startLoad(std::vector<std::string> arguments, std::string subject, bool quiet) {
  ++pending;
  // A thread per load, not a pool: a tool that never ends holds up only its own load. The images
  // are decoded there too, at the size the screens need.
  const double pixelRatio = qApp->devicePixelRatio();
  try {
    std::thread([gate = gate_, role = services_.role, arguments = std::move(arguments), subject,
                 pixelRatio, quiet]() mutable {
      std::expected<EncodedRole, std::string> made =
          role ? role(arguments) : std::unexpected(std::string("no tool"));
      if (!made) {
        return gate->post({std::move(subject), std::unexpected(made.error()), quiet}, false);
      }
      if (!gate->beginPreparing()) return;
      Loaded loaded{made->role.Hash, std::nullopt};
      if (auto prepared = prepare(std::move(*made), pixelRatio, &gate->closing)) {
        loaded.ready = std::move(*prepared);
      }
      gate->post({std::move(subject), std::move(loaded), quiet}, true);
    }).detach();
  } catch (const std::system_error& error) {
    // No thread to run it on: the load fails like any other.
    gate_->post({std::move(subject), std::unexpected(std::string(error.what())), quiet}, false);
  }
  // Shown once the load is under way, as building the window takes a while on a first load; the
  // load's end reaches this thread only after it.
  if (!quiet) {
    showLibrary();
    clearStatus();
    status->setText(textOf(4));
  }
}

void Helper::showFailure(const std::string& text) {
  status->setText(textOf(5));
  const QString whole = plainText(text);
  // One line; a long file name or link gives way in its middle, so that the reason stays.
  QString shown = whole;
  const QFontMetrics metrics(reason->font());
  const int width = reason->width();
  if (metrics.horizontalAdvance(shown) > width) {
    const qsizetype colon = whole.lastIndexOf(QStringLiteral(": "));
    const QString why = colon < 0 ? QString() : whole.mid(colon);
    const int room = width - metrics.horizontalAdvance(why);
    shown = room > width / 4 ? metrics.elidedText(whole.left(colon), Qt::ElideMiddle, room) + why
                             : metrics.elidedText(whole, Qt::ElideRight, width);
  }
  reason->setText(shown);
  for (QLabel* line : {status.get(), reason.get()}) {
    line->setToolTip(plainToolTip(whole));
    line->setAccessibleDescription(whole);
  }
}

void Helper::clearStatus() {
  for (QLabel* line : {status.get(), reason.get()}) {
    line->clear();
    line->setToolTip(QString());
    line->setAccessibleDescription(QString());
  }
}

void Helper::complete(Finished finished) {
  --pending;
  Loaded* loaded = finished.result ? &*finished.result : nullptr;
  const bool onScreen = loaded != nullptr && pets.contains(loaded->hash);
  // A remembered pet's load is over, however it went.
  std::optional<RememberedPet> remembered;
  if (finished.quiet) {
    if (auto node = restoring_.extract(finished.subject)) remembered = std::move(node.mapped());
  }
  switch (completion(loaded != nullptr, onScreen)) {
    case Completion::failed:
      return loadFailed(finished, finished.result.error());
    case Completion::front:
      pets.at(loaded->hash)->raise();
      break;
    case Completion::build:
      if (!loaded->ready) return loadFailed(finished, "its pictures cannot be shown");
      addPet(std::move(*loaded->ready), remembered);
      break;
  }
  if (finished.quiet) return;
  if (clearsStatus(pending)) clearStatus();
  if (hidesLibrary(pending, manager != nullptr)) manager->hide();
}

void Helper::loadFailed(const Finished& finished, const std::string& why) {
  if (!finished.quiet) return showFailure(finished.subject + ": " + why);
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
  const auto self = QPointer<Helper>(this);
  pet->onLibrary = [self] {
    if (self) self->showLibrary();
  };
  pet->onClose = [self, hash = window->hash()] {
    if (self) self->closePet(hash);
  };
  pet->onChanged = [self] {
    if (self) self->rememberPets();
  };
  PetWindow* shown = window.get();
  pets[shown->hash()] = std::move(window);
  shown->appear();
  // Just shown: it stands where it was put, which the window system may not have heard yet.
  if (coveredByFullScreen(shown->screen())) shown->hideForFullScreen(shown->pos());
  rememberPets();
}

void Helper::closePet(const std::string& hash) {
  auto node = pets.extract(hash);
  if (!node.empty()) {
    node.mapped()->close();
    retire(std::move(node.mapped()));
  }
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
