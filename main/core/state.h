#pragma once

// The pets on screen when meadow last ended, kept in a small file of the user's so that the next
// start with nothing to open brings them back. Only meadow writes the file; one that another user
// owns, or that cannot be read whole as ours, is ignored whole, so a bad file costs the pets of one
// run and never a crash or a hang.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell.h"
#include "status.h"

namespace meadow {

// One pet as it stood when the application ended.
struct RememberedPet {
  std::string Hash;     // the character's hash: 64 lower-case hexadecimal digits
  bool walking = true;  // walking, else resting
  std::string screen;   // the name of the screen it stood on, as Qt gives it (UTF-8)
  Box screenGeometry;   // that screen's geometry then, in points: a restart compares it
  Point position;       // the top-left corner of the pet's window, in points
  bool hidden = false;  // hidden by the user ("Hide pets"): it comes back hidden
};

// More pets than this do not fit on any screen; a file with more is not ours.
inline constexpr std::size_t kMaxRememberedPets = 256;

namespace state {

// The file: {"Version":1,"Pets":[{"Hash":"…","Walking":true,"Screen":{"Name":"…","X":0,"Y":0,
// "Width":1920,"Height":1080},"X":200,"Y":1000,"Hidden":true},…]}, every field required but a
// pet's "Hidden" (written only when true; files from before it have none), no other field, all
// numbers integers that fit an int, no size negative. A change of the format takes a new Version,
// which this reader ignores whole.
inline constexpr int kVersion = 1;

// The most of the file that is read. A pet takes at most about 235 bytes besides its screen's
// name, so the most pets that are kept fit with names of up to 280 bytes; encode refuses more than
// this, so everything save writes, load reads. Reading no further keeps a huge file from filling
// memory.
inline constexpr std::size_t kMaxBytes = 128 * 1024;

// The file's content for `pets`, or why they cannot be kept: more than kMaxRememberedPets, a hash
// that is not 64 lower-case hexadecimal digits, a hash twice, a screen name that is not UTF-8, a
// screen of negative size, or more than kMaxBytes in all. A pet on no screen keeps an empty name
// and geometry, which no screen matches at the next start.
wanderkin::Result<std::string> encode(const std::vector<RememberedPet>& pets);

// The pets in `content`, in the order written; nothing unless it is all of the format above and
// what encode accepts.
std::optional<std::vector<RememberedPet>> decode(std::string_view content);

// Where the file lives on Linux and other XDG desktops: $XDG_STATE_HOME/wanderkin/pets.json when
// XDG_STATE_HOME is an absolute path, else $HOME/.local/state/wanderkin/pets.json. The arguments
// are the variables' values (empty when unset). A message when neither is absolute.
wanderkin::Result<std::string> xdgPath(std::string_view xdgStateHome, std::string_view home);
// Where it lives on macOS: $HOME/Library/Application Support/<appId>/pets.json.
wanderkin::Result<std::string> macPath(std::string_view home, std::string_view appId);
// This platform's choice, from the environment. Defined in the platform's file.
wanderkin::Result<std::string> path();

// Keeps `pets` at `path`, replacing what was there in one step (replaceFile). No pets removes the
// file, as nothing to bring back is the same as never having run, and a missing file is fine. A
// set that encode refuses, or any failure, is a message and leaves the old file as it was.
wanderkin::Status save(const std::string& path, const std::vector<RememberedPet>& pets);

// The pets kept at `path`; nothing when there is no file, or it is not a regular file of the
// running user's (a symbolic link is not followed), holds more than kMaxBytes, or does not decode.
// Never blocks, whatever the path names.
std::optional<std::vector<RememberedPet>> load(const std::string& path);

}  // namespace state

// Gives the file at `path` the content `content` in one step: written to a new temporary file
// (mode 0600, a random name beginning with a dot) in the same directory, flushed to the disk, then
// renamed onto `path` (wanderkin::TemporaryFile; flushed, as the pets to bring back have no other
// record: the rule is in files.h), which a symbolic link there does not redirect. Missing
// directories on the way are created with mode 0700. On failure the message says what failed and
// where; the temporary file is gone and `path` is as it was.
wanderkin::Status replaceFile(const std::string& path, std::string_view content);

// The content of the regular file at `path` when it has at most `limit` bytes; nothing when it is
// missing, anything but a regular file, larger, or cannot be read. Opening never blocks (a FIFO or
// a device is refused, not waited for). With `ownOnly`, a symbolic link is not followed and only a
// file that the running user owns is read.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit, bool ownOnly);

}  // namespace meadow
