#include "startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <optional>
#include <vector>

#include "Helper.h"
#include "labels.h"
#include "platform/platform.h"
#include "settings.h"
#include "state.h"

namespace meadow {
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

// The texts in the user's language: ours (labels.json in `resources`), and Qt's own for its
// standard dialogs (the file chooser) where Qt has them, through `qtTexts`, which must outlive
// the application's windows. Fails when ours cannot be read.
wanderkin::Status loadTexts(const std::string& resources, QTranslator& qtTexts) {
  std::vector<std::string> languages;
  for (const QString& language : QLocale::system().uiLanguages()) {
    languages.push_back(language.toStdString());
  }
  std::string chosen;
  auto texts = loadLabels(resources + "/labels.json", languages, &chosen);
  if (!texts) return wanderkin::fail(texts.error());
  setLabels(std::move(*texts), std::move(chosen));
  if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&qtTexts);
  }
  return {};
}

// The quit signals' handler only writes a byte, which the event loop reads.
int quitSignals[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(quitSignals[1], &byte, 1);
}

}  // namespace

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

wanderkin::Status prepareApplication(QTranslator& qtTexts) {
  QApplication::setQuitOnLastWindowClosed(false);  // only exitIfIdle and the quit item end it
  QApplication::setApplicationName(QStringLiteral("Wanderkin"));
  QApplication::setDesktopFileName(QStringLiteral("wanderkin"));
  const auto resources = resourcesDirectory();
  if (!resources) return wanderkin::fail(resources.error());
  if (auto loaded = loadTexts(*resources, qtTexts); !loaded) return loaded;
  QApplication::setWindowIcon(applicationIcon(*resources));
  return {};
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

void restoreLastRun(Helper& helper) {
  const auto path = state::path();
  if (auto remembered = path ? state::load(*path) : std::nullopt) helper.restore(*remembered);
}

}  // namespace meadow
