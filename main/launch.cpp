// meadow: what the desktop starts for every link or pack the user opens. Most launches find the
// application running already and only hand it their items, so this first step is kept free of
// the window system and its libraries (loading them took 25 ms of a hand-over); only a launch
// that finds no running instance goes on to the application itself, meadow-desktop beside it,
// in the same process, which decides again under the start-up lock.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/handover.h"
#include "platform/platform.h"
#include "shell.h"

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
    std::fprintf(stderr, "meadow: %s\n", here.error().c_str());
    return 1;
  }
  const std::string application = *here + "/meadow-desktop";
  execv(application.c_str(), argv);
  std::fprintf(stderr, "meadow: cannot start %s: %s\n", application.c_str(), std::strerror(errno));
  return 1;
}
