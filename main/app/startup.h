#pragma once

// The steps of the application's start that need Qt, in the order main() takes them: the usage
// (before any desktop), the application object made ready (its names, texts and icon), the quit
// signals, and the pets of the last run. None writes to standard error: failures are returned to
// the entry point.

#include <QSocketNotifier>
#include <memory>
#include <string>

#include "status.h"

class QTranslator;

namespace meadow {

class Helper;

// Prints the usage or the version on standard output and ends, before anything of the desktop
// is needed (there may be no display at all).
[[noreturn]] void usage(int argc, char** argv, bool help);

// Makes the application object ready: it ends only by exitIfIdle and the quit item, has its names
// and icon, and the texts in the user's language: ours (labels.json among the resources), and
// Qt's own for its standard dialogs (the file chooser) where Qt has them, through `qtTexts`, which
// must outlive the application's windows. Fails when the resources or our texts cannot be read.
wanderkin::Status prepareApplication(QTranslator& qtTexts);

// The session's end (SIGTERM, SIGHUP) and Ctrl+C end the application as its quit item does, so
// that it remembers its pets, while the returned watch lives; null when it cannot be had.
std::unique_ptr<QSocketNotifier> quitOnSignals();

// Brings back the pets of the last run, for a launch with nothing to open.
void restoreLastRun(Helper& helper);

}  // namespace meadow
