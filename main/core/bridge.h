#pragma once

// The tool bridge: every pack operation of the application is one run of `kennel`, found beside
// the application's own executable. `readPack` runs it, waits for it, and decodes what it printed.
//
// Threads: every function here may be called on any thread, and on several at once; none keeps
// state between calls but the set of runs in flight, which endToolRuns ends. runTool and readPack
// block for as long as the tool runs (minutes, at worst): call them on a worker thread, never on
// the thread that draws the pets.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parallel.h"
#include "records.h"
#include "status.h"

namespace meadow {

// Why a run of the tool gave no record, as the user is told it: the tool's own words when it said
// any on standard error (the last line of at most the first 4 KiB it said, without the program's
// name in front, as plain text), else the bridge's account: the tool could not be started, was
// ended, exited with a status other than 0, or printed what is not the expected record.

// Decoding of the tool's standard output. Keys are matched exactly; unknown keys are ignored, but
// their values must still be JSON, inside fewer than 1024 arrays and objects; every field is
// required except Walk and Idle (missing or null: absent). Each Images value must be strict
// standard base64. Pure functions, safe on any thread.
//
// decodeEncodedRole keeps `output` in the result, whose image texts point into it. The parser reads
// a little past the end of its input: an output with 64 bytes of spare capacity (as runTool's has)
// is parsed where it lies; any other is copied once into one that has them, and that is kept.
wanderkin::Result<EncodedRole> decodeEncodedRole(std::shared_ptr<const std::string> output);
wanderkin::Result<std::vector<Entry>> decodeEntries(const std::string& json);

// What a pet's record is read with besides its tool (readPack<EncodedRole>, readStarted).
struct Reading {
  // The share of the loads' memory budget that the record is read into: every byte of it that is
  // used (and the room made ready ahead, when it is free) is taken from here before it is, and
  // given back as the record goes. The tool's time limit does not run while the read waits for it.
  // Null: nothing is counted.
  std::shared_ptr<Budget::Share> share;
  // Told of each image whose base64 text has arrived whole (ImageTexts), while the rest is still
  // read, on the reading thread: `text` lies inside `*record`, which stays where it is, and holds
  // the share, for as long as anyone holds it. Null: nobody is told.
  std::function<void(const std::shared_ptr<const std::string>& record, std::string_view text)>
      image;
  // Told once, on the reading thread, when the "Images" object has closed: no text comes after.
  std::function<void()> imagesDone;
};

// Finds the texts of a pet record's images while the record is still arriving. Fed the record so
// far each time more of it has come, it hands on each string value of the top-level "Images"
// object as soon as its closing quote is in, unless it holds an escape. Only a head start: what it
// finds may be any text of a malformed record, and the record's decoding still reads and checks
// everything.
class ImageTexts {
 public:
  // `record` is everything read so far, of which the part fed before is unchanged.
  void scan(std::string_view record, const std::function<void(std::string_view text)>& found);
  // Whether the top-level "Images" object has closed in what was scanned.
  bool imagesDone() const { return imagesDone_; }

 private:
  std::size_t at_ = 0;  // where the next scan begins
  int depth_ = 0;       // arrays and objects open here
  bool inString_ = false;
  std::size_t stringStart_ = 0;
  // For the root (1) and what it holds (2): whether that is an object, and whether a key is next.
  bool object_[3] = {};
  bool keyNext_[3] = {};
  bool imagesKey_ = false;  // the root's current key is "Images"
  bool inImages_ = false;   // the object at depth 2 is the value of "Images"
  bool imagesDone_ = false;
  bool done_ = false;  // the root has closed, or the text cannot be a record
};

// How long a run of the tool may take before it counts as stuck and is ended: longer than kennel
// itself ever runs. Its longest honest run is a link asking both hosts of the pack service, each
// within a time limit of 180 s, and then checking and storing the largest pack (seconds): about
// six minutes. A run is never cut short for being slow within that.
inline constexpr std::chrono::milliseconds kToolTimeLimit = std::chrono::minutes(10);

// Runs `tool` with `arguments` (no shell): its standard output and error are piped and read side
// by side, everything else is inherited. What it says on standard error is kept for the failure
// and handed to the tool's error sink (setToolErrorSink). Returns the whole output when the tool
// exits with status 0, with room for the parser after it. `expected` bytes of room are made ready
// while the tool starts, so that reading that much runs at full speed. A run that takes longer than
// `limit`, writes more than a record can be (256 MiB) on standard output or more than 4 MiB on
// standard error, or leaves either stream open after it has ended, is stuck: it is ended with its
// whole process group, and fails. Every way out closes the pipes and reaps the child. Blocks until
// the tool has exited or been ended.
wanderkin::Result<std::string> runTool(const std::string& tool,
                                       const std::vector<std::string>& arguments,
                                       std::size_t expected = 0,
                                       std::chrono::milliseconds limit = kToolTimeLimit);

// Where what each run of the tool says on standard error goes as well, once the run has ended:
// the program's entry passes it on to its own standard error, as if the stream were inherited.
// Called on the run's thread, so it must be safe on any; set once, before the first run. Until
// then it goes nowhere but into the failures.
void setToolErrorSink(std::function<void(std::string_view said)> sink);

// Ends every run of the tool still in flight, with its process group: for the application's
// end, which does not wait for them. Their reads then fail as a stuck run's do. Never blocks
// for long: it only signals.
void endToolRuns();

// Where `kennel` is: beside the running executable. The answer does not change while the
// application runs, so callers compute it once.
wanderkin::Result<std::string> toolPath();

// A run of the tool started by one program and read by the program it then becomes (exec): the
// launcher starts the loads of its own items this way, so that the tool works while the
// application's libraries load and its window system starts. The child leads a process group of
// its own, as runTool's does; `out` and `err` are the read ends of its standard output and error.
struct StartedRun {
  long child = -1;
  int out = -1;
  int err = -1;
};

// Starts `tool` with `arguments` as runTool does, but returns at once; the child is not yet one
// of the runs that endToolRuns ends (reading it makes it one). Nothing stays open or running on a
// failure.
wanderkin::Result<StartedRun> startRun(const std::string& tool,
                                       const std::vector<std::string>& arguments);

// Starts one run for each of `requests` (a launch's own loads), in order; a run that cannot start
// leaves its place empty, for its load to run the tool again and report why.
std::vector<std::optional<StartedRun>> startRuns(
    const std::string& tool, const std::vector<std::vector<std::string>>& requests);

// The started runs of a launch as one line of text for the environment of the exec, their read
// ends made to survive it; a run that did not start is a "-". adoptRuns is the other side: it
// keeps only what names, each at most once, a child of this process that leads its own process
// group (as every started run does) and two pipes, leaving the other places empty, and makes the
// descriptors close on exec again, so that no later child inherits them. A number that is not
// exactly a pid_t or a descriptor names nothing.
std::string handDown(const std::vector<std::optional<StartedRun>>& runs);
std::vector<std::optional<StartedRun>> adoptRuns(std::string_view text);

// Reads a started run to its end and decodes its record, as readPack<EncodedRole> does with a run
// of its own; `tool` names it in failures. The run is one of those endToolRuns ends while it is
// read, and its descriptors are closed and its child reaped on every way out.
wanderkin::Result<EncodedRole> readStarted(const std::string& tool, StartedRun run,
                                           const Reading& reading = {});

// Ends a started run that nobody will read, with its process group, closes its descriptors and
// reaps it on a thread of its own, so that the caller never waits for it (one that cannot be
// given a thread stays unreaped until this process ends).
void endStarted(StartedRun run);

// Runs `tool` (see toolPath) with `arguments` and decodes its output as a T: EncodedRole for
// `saved`, `import` and `link`, read with `reading`, std::vector<Entry> for `list`, which takes
// no reading. Each call owns its child process, pipes, buffer and decoder; it blocks as runTool
// does (and, for a record, while its reading waits for memory).
template <class T>
wanderkin::Result<T> readPack(const std::string& tool, const std::vector<std::string>& arguments,
                              const Reading& reading = {});

template <>
wanderkin::Result<std::vector<Entry>> readPack<std::vector<Entry>>(
    const std::string& tool, const std::vector<std::string>& arguments, const Reading& reading);
template <>
wanderkin::Result<EncodedRole> readPack<EncodedRole>(const std::string& tool,
                                                     const std::vector<std::string>& arguments,
                                                     const Reading& reading);

}  // namespace meadow
