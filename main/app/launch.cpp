// meadow: what the desktop starts for every link or pack the user opens. Most launches find the
// application running already and only hand it their items, so this first step is kept free of
// the window system and its libraries (loading them took 25 ms of a hand-over); only a launch
// that finds no running instance goes on to the application itself, meadow-desktop beside it,
// in the same process, which decides again under the start-up lock. Such a launch starts the tool
// for its own items first, so that the tool works while the application's libraries load (20 ms
// and more), and hands the runs down across the exec.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "platform/handover.h"
#include "platform/platform.h"
#include "shell.h"

extern char** environ;

namespace {

// This process's environment for the application, with the runs started for it.
std::vector<std::string> environmentWith(const std::string& runs) {
  const std::string name = std::string(meadow::kStartedRunsVariable) + "=";
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with(name)) variables.emplace_back(*variable);
  }
  if (!runs.empty()) variables.push_back(name + runs);
  return variables;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const meadow::CommandLine line =
      meadow::readCommandLine(argc, argv, std::filesystem::current_path(error).string());
  // Usage and version are the application's to print, and never a hand-over. What the launch
  // ignores is reported by whichever process ends up with it, once.
  if (!line.help && !line.version) {
    if (auto directory = meadow::instanceDirectory();
        directory && meadow::handOverTo(*directory, line.items)) {
      for (const std::string& message : line.ignored) {
        std::fprintf(stderr, "meadow: %s\n", message.c_str());
      }
      return 0;
    }
  }
  const auto here = meadow::executableDirectory();
  if (!here) {
    std::fprintf(stderr, "meadow: %s\n", here.error().message().c_str());
    return 1;
  }
  const std::string application = *here + "/meadow-desktop";
  // A run that cannot start here is started again by the application, which reports its failure.
  std::vector<std::optional<meadow::StartedRun>> started;
  if (!line.help && !line.version) {
    started = meadow::startRuns(*here + "/kennel", meadow::startedLoads(line.items));
  }
  std::vector<std::string> variables = environmentWith(meadow::handDown(started));
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  execve(application.c_str(), argv, environment.data());
  const int failed = errno;
  for (const auto& run : started) {
    if (run) meadow::endStarted(*run);
  }
  std::fprintf(stderr, "meadow: cannot start %s: %s\n", application.c_str(), std::strerror(failed));
  return 1;
}
