#pragma once

// The tool bridge: every pack operation of the application is one run of `kennel`, found beside
// the application's own executable. `readPack` runs it, waits for it, and decodes what it printed.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "records.h"

namespace meadow {

// Why a run of the tool gave no record. Callers tell failure from success, and show the user
// `reason()`; the kind is there for tests and diagnosis.
struct ReadFailure {
  enum class Kind {
    launch,      // the tool could not be started (missing, not executable, no pipe)
    unreadable,  // the tool exited with a status other than 0 (PackError::unreadable)
    decode,      // the tool succeeded but its output is not the expected record
  };
  Kind kind = Kind::launch;
  std::string message;
  std::string said;  // what the tool wrote on standard error, at most 4 KiB of it

  // The tool's own words when it said any (its message, without the program's name in front),
  // else `message`; one line, as plain text.
  std::string reason() const;
};

// Decoding of the tool's standard output. Keys are matched exactly; unknown keys are ignored;
// every field is required except Walk and Idle (missing or null: absent). Each Images value must
// be strict standard base64. Pure functions, safe on any thread. A `json` with 64 bytes of spare
// capacity is parsed where it lies; any other is copied first.
std::expected<Role, std::string> decodeRole(const std::string& json);
std::expected<std::vector<Entry>, std::string> decodeEntries(const std::string& json);

// How long a run of the tool may take before it counts as stuck and is ended: longer than kennel
// itself ever runs. Its longest honest run is a link asking both hosts of the pack service, each
// within a time limit of 180 s, and then checking and storing the largest pack (seconds): about
// six minutes. A run is never cut short for being slow within that.
inline constexpr std::chrono::milliseconds kToolTimeLimit = std::chrono::minutes(10);

// Runs `tool` with `arguments` (no shell): its standard output and error are piped and read side
// by side, everything else is inherited. What it says on standard error is kept for the failure
// and copied to ours. Returns the whole output when the tool exits with status 0. `expected` bytes
// of room are made ready while the tool starts, so that reading that much runs at full speed.
// A run that takes longer than `limit`, writes more than a record can be (256 MiB), or leaves its
// output open after it has ended, is stuck: it is ended with its whole process group, and fails.
std::expected<std::string, ReadFailure> runTool(const std::string& tool,
                                                const std::vector<std::string>& arguments,
                                                std::size_t expected = 0,
                                                std::chrono::milliseconds limit = kToolTimeLimit);

// Ends every run of the tool still in flight, with its process group: for the application's
// end, which does not wait for them. Their reads then fail as a stuck run's do.
void endToolRuns();

// Where `kennel` is: beside the running executable, unless a test has chosen another program.
std::expected<std::string, ReadFailure> toolPath();

// Makes every later readPack run `path` instead (empty: back to the default). For tests; call it
// while no readPack is in flight.
void overrideToolPath(std::string path);

// Runs the tool with `arguments` and decodes its output as a T: Role for `saved`, `import` and
// `link`, std::vector<Entry> for `list`. Blocks until the tool has exited. Safe to call from
// several threads at once: each call owns its child process, pipe, buffer and decoder.
template <class T>
std::expected<T, ReadFailure> readPack(const std::vector<std::string>& arguments);

template <>
std::expected<Role, ReadFailure> readPack<Role>(const std::vector<std::string>& arguments);
template <>
std::expected<std::vector<Entry>, ReadFailure> readPack<std::vector<Entry>>(
    const std::vector<std::string>& arguments);
template <>
std::expected<EncodedRole, ReadFailure> readPack<EncodedRole>(
    const std::vector<std::string>& arguments);

}  // namespace meadow
