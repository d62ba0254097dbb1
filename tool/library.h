#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace kennel {

// The character library directory a run uses, and what a person at a terminal should hear about
// it: that an earlier library was moved there, or why it could not be. The process entry shows
// the notice only on a terminal (the application reads standard error as a run's failure).
struct Library {
  std::string directory;
  std::string notice;  // empty when there is nothing to say
};

// The character library directory, created with its missing parents (mode 0700). Where it lives
// is the platform's choice, one file each: on Linux $XDG_DATA_HOME/<app id>/characters (an
// XDG_DATA_HOME that is empty or not absolute is ignored) or else
// <HOME>/.local/share/<app id>/characters, into which a library at the old place,
// <HOME>/Library/Application Support/<app id>/characters, is moved (moveLibrary); on macOS
// <HOME>/Library/Application Support/<app id>/characters. Fails with "$HOME is not defined" when
// HOME is needed and unset or empty, or with the operating system's error.
Result<Library> library();

// How a library is moved; tests put a failing one in its place.
using RenameCall = int (*)(const char* from, const char* to);

// Settles where the library lives when it may still be at `old` and belongs at `fresh`. When `old`
// is a directory it is moved to `fresh` in one rename (after `fresh`'s parents are made), which
// replaces only a missing or empty `fresh`; an empty `old` is simply removed. Then the `shells`,
// the directories made only to hold `old` (innermost first), are removed where they are left
// empty. When the move fails in any way (another file system, a `fresh` that holds files, a
// failed mkdir) `old` stays where it is, whole, and is the library. Nothing is copied, so nothing
// is lost or found twice; runs that start at once agree, as one rename wins and the others then
// find `old` gone. The directory returned exists; the notice says what happened, when anything did.
Result<Library> moveLibrary(const std::string& old, const std::string& fresh,
                            const std::vector<std::string>& shells, RenameCall rename);

}  // namespace kennel
