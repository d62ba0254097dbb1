// meadow: the desktop application. It hands what it was asked to open to a running instance if
// there is one; otherwise it loads its texts, creates the Helper and runs the event loop. The
// loads of its own items begin before any of that: their tool runs are started by the launcher
// (or here, when started without it) and read from the start, each on a thread of its own.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Helper.h"
#include "LoadRunner.h"
#include "bridge.h"
#include "labels.h"
#include "platform/desktop.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "settings.h"
#include "shell.h"
#include "state.h"

namespace {

// The icon drawn for the application, from the installed (or built) hicolor theme beside our
// resources; the desktop's theme when those files are missing.
QIcon applicationIcon(const std::string& resources) {
  QIcon icon;
  const QDir hicolor(QString::fromStdString(resources) + "/../icons/hicolor");
  for (int size : {32, 64, 128, 256}) {
    const QString file = hicolor.filePath(QStringLiteral("%1x%1/apps/wanderkin.png").arg(size));
    if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
  }
  return icon.isNull() ? QIcon::fromTheme(QStringLiteral("wanderkin")) : icon;
}

// Prints the usage or the version on standard output and ends, before anything of the desktop
// is needed (there may be no display at all).
[[noreturn]] void usage(int argc, char** argv, bool help) {
  // An application object without the desktop, so that the usage names the program as called.
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("meadow"));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(wanderkin::settings::kVersion));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Wanderkin: animated pets that walk along the bottom of the desktop."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(
      QStringLiteral("items"),
      QStringLiteral("wanderkin-desktop: links and character packs (.zip) to open"),
      QStringLiteral("[LINK|PACK.zip...]"));
  if (help) parser.showHelp(0);
  parser.showVersion();
}

// The session's end (SIGTERM, SIGHUP) and Ctrl+C end the application as its quit item does, so
// that it remembers its pets: the handler only writes a byte, which the event loop reads.
int quitSignals[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(quitSignals[1], &byte, 1);
}

std::unique_ptr<QSocketNotifier> quitOnSignals() {
  if (pipe(quitSignals) != 0) return nullptr;
  for (const int fd : quitSignals) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  auto notifier = std::make_unique<QSocketNotifier>(quitSignals[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
  return notifier;
}

// The texts in the user's language: ours (labels.json in `resources`), and Qt's own for its
// standard dialogs (the file chooser) where Qt has them, through `qtTexts`, which must outlive
// the application's windows. Fails when ours cannot be read.
std::expected<void, std::string> loadTexts(const std::string& resources, QTranslator& qtTexts) {
  std::vector<std::string> languages;
  for (const QString& language : QLocale::system().uiLanguages()) {
    languages.push_back(language.toStdString());
  }
  std::string chosen;
  auto texts = meadow::loadLabels(resources + "/labels.json", languages, &chosen);
  if (!texts) return std::unexpected(texts.error());
  meadow::setLabels(std::move(*texts), std::move(chosen));
  if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&qtTexts);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // What this launch was asked to open, made absolute here: a running instance has another
  // working directory. Options (Qt's own among them) are not items.
  std::error_code error;
  const meadow::CommandLine line =
      meadow::readCommandLine(argc, argv, std::filesystem::current_path(error).string());
  if (line.help || line.version) usage(argc, argv, line.help);
  for (const std::string& message : line.ignored) {
    std::fprintf(stderr, "meadow: %s\n", message.c_str());
  }
  const std::vector<std::string>& items = line.items;

  const auto requests = meadow::startedLoads(items);
  auto passed = meadow::handedDown(requests);
  std::vector<std::optional<meadow::StartedRun>> runs =
      passed.value_or(std::vector<std::optional<meadow::StartedRun>>(requests.size()));
  // Qt's -platform outranks its variable, and the way pets take follows from either.
  if (!line.platform.empty()) setenv("QT_QPA_PLATFORM", line.platform.c_str(), 1);
  auto ready = meadow::desktop::prepareProcess();
  if (!ready) {
    meadow::endRuns(runs);
    std::fprintf(stderr, "meadow: %s\n", ready.error().c_str());
    return 1;
  }
  if (!ready->empty()) std::fprintf(stderr, "meadow: %s\n", ready->c_str());
  meadow::Instance instance;
  if (instance.handOver(items)) {
    // Another launch became the application after the launcher looked: these runs are its.
    meadow::endRuns(runs);
    return 0;
  }
  const auto tool = meadow::toolPath();
  // Started without the launcher: the runs start here, before the application is built.
  if (!passed && tool) runs = meadow::startRuns(*tool, requests);
  // Leaked, as its reading threads may outlive main's end, which does not wait for them.
  auto* started = new meadow::AdoptedRuns;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i]) started->read(requests[i], tool.value_or("kennel"), *runs[i]);
  }

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // only exitIfIdle and the quit item end it
  QApplication::setApplicationName(QStringLiteral("Wanderkin"));
  QApplication::setDesktopFileName(QStringLiteral("wanderkin"));

  const auto resources = meadow::resourcesDirectory();
  if (!resources) {
    meadow::endToolRuns();
    std::fprintf(stderr, "meadow: %s\n", resources.error().c_str());
    return 1;
  }
  QTranslator qtTexts;
  if (auto loaded = loadTexts(*resources, qtTexts); !loaded) {
    meadow::endToolRuns();
    std::fprintf(stderr, "meadow: %s\n", loaded.error().c_str());
    return 1;
  }
  QApplication::setWindowIcon(applicationIcon(*resources));

  meadow::Helper::Services services = meadow::Helper::defaultServices();
  services.role = started->before(std::move(services.role));
  meadow::Helper helper(std::move(services));
  const auto quitWatch = quitOnSignals();
  auto opened = [&helper](std::vector<std::string> later) {
    if (later.empty()) {
      helper.reopen();
    } else {
      helper.open(later);
    }
  };
  if (auto listening = instance.listen(opened); !listening) {
    std::fprintf(stderr, "meadow: running without a single instance: %s\n",
                 listening.error().c_str());
  }
  const auto openEvents = meadow::desktop::openEvents(opened);
  // The loads of this launch's own items start before the first-window step, which then shows
  // nothing more. A launch with none brings back the pets of the last run.
  helper.open(items);
  if (items.empty()) {
    const auto path = meadow::state::path();
    if (auto remembered = path ? meadow::state::load(*path) : std::nullopt) {
      helper.restore(*remembered);
    }
  }
  QTimer::singleShot(0, &helper, [&helper] { helper.applicationDidFinishLaunching(); });
  const int status = app.exec();
  // Where the pets stand as the application ends, for the next start.
  helper.rememberPets();
  // A load or listing still waiting for the tool is not waited for, nor left running.
  meadow::endToolRuns();
  instance.close();
  return status;
}
