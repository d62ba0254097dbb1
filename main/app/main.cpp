// meadow: the desktop application. It hands what it was asked to open to a running instance if
// there is one; otherwise it loads its texts, creates the Helper and runs the event loop. The
// loads of its own items begin before any of that: their tool runs are started by the launcher
// (or here, when started without it) and read from the start, each on a thread of its own.

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Helper.h"
#include "LoadRunner.h"
#include "bridge.h"
#include "io.h"
#include "platform/desktop.h"
#include "platform/instance.h"
#include "shell.h"
#include "startup.h"

namespace {

void report(const std::string& message) { std::fprintf(stderr, "meadow: %s\n", message.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // What kennel says reaches our standard error, as if it had the stream itself.
  meadow::setToolErrorSink(
      [](std::string_view said) { wanderkin::writeAll(STDERR_FILENO, said.data(), said.size()); });
  // What this launch was asked to open, made absolute here: a running instance has another
  // working directory. Options (Qt's own among them) are not items.
  std::error_code error;
  const meadow::CommandLine line =
      meadow::readCommandLine(argc, argv, std::filesystem::current_path(error).string());
  if (line.help || line.version) meadow::usage(argc, argv, line.help);
  for (const std::string& message : line.ignored) report(message);
  meadow::FirstRuns runs(line.items);

  // Qt's -platform outranks its variable, and the way pets take follows from either.
  if (!line.platform.empty()) setenv("QT_QPA_PLATFORM", line.platform.c_str(), 1);
  meadow::desktop::setReporter(report);
  auto ready = meadow::desktop::prepareProcess();
  if (!ready) {
    runs.end();
    report(ready.error().message());
    return 1;
  }
  if (!ready->empty()) report(*ready);
  meadow::Instance instance;
  if (instance.handOver(line.items)) {
    // Another launch became the application after the launcher looked: these runs are its.
    runs.end();
    return 0;
  }
  meadow::AdoptedRuns& started = runs.read();

  QApplication app(argc, argv);
  QTranslator qtTexts;
  if (auto prepared = meadow::prepareApplication(qtTexts); !prepared) {
    meadow::endToolRuns();
    report(prepared.error().message());
    return 1;
  }
  meadow::Helper::Services services = meadow::Helper::defaultServices();
  services.role = started.before(std::move(services.role));
  meadow::Helper helper(std::move(services));
  QObject::connect(&helper, &meadow::Helper::reported, &helper, report);
  const auto quitWatch = meadow::quitOnSignals();
  const auto opened = [&helper](std::vector<std::string> later) {
    later.empty() ? helper.reopen() : helper.open(later);
  };
  if (auto listening = instance.listen(opened); !listening) {
    report("running without a single instance: " + listening.error().message());
  }
  const auto openEvents = meadow::desktop::openEvents(opened);
  // The loads of this launch's own items start before the first-window step, which then shows
  // nothing more. A launch with none brings back the pets of the last run.
  helper.open(line.items);
  if (line.items.empty()) meadow::restoreLastRun(helper);
  QTimer::singleShot(0, &helper, [&helper] { helper.applicationDidFinishLaunching(); });
  const int status = app.exec();
  // Where the pets stand as the application ends, for the next start.
  helper.rememberPets();
  // A load or listing still waiting for the tool is not waited for, nor left running.
  meadow::endToolRuns();
  instance.close();
  return status;
}
