#include "bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base64.h"
#include "io.h"
#include "parallel.h"
#include "platform/platform.h"
#include "threads.h"

extern char** environ;

namespace meadow {
namespace {

// --- Decoding, on demand for both records: a pet's images are nearly all of its bytes, and are
// checked straight out of the tool's output instead of being copied as strings first. ---

using wanderkin::Error;
using wanderkin::fail;
using wanderkin::Result;
using wanderkin::Status;

std::unexpected<Error> fail(std::string message) { return fail(Error(std::move(message))); }

std::string jsonError(simdjson::error_code error) {
  return std::string("not JSON: ") + simdjson::error_message(error);
}

// Fails naming the first of `keys` whose flag is still false.
template <std::size_t N>
Status complete(const bool (&seen)[N], const char* const (&keys)[N], std::string_view what) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return fail(std::string(what) + " has no key " + keys[i]);
  }
  return {};
}

namespace od = simdjson::ondemand;

// Walks a value the record has no field for, so that malformed JSON there still fails the record:
// an on-demand parser checks only what it is asked to read. Nesting is bounded as a parser of the
// whole document bounds it (a value inside 1024 arrays and objects is too deep), which also
// bounds this recursion.
simdjson::error_code check(od::value value) {
  if (value.current_depth() > static_cast<int32_t>(simdjson::DEFAULT_MAX_DEPTH)) {
    return simdjson::DEPTH_ERROR;
  }
  od::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case od::json_type::array: {
      od::array items;
      if (auto error = value.get_array().get(items)) return error;
      for (auto item : items) {
        od::value element;
        if (auto error = item.get(element)) return error;
        if (auto error = check(element)) return error;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::object: {
      od::object fields;
      if (auto error = value.get_object().get(fields)) return error;
      for (auto field : fields) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return error;
        od::value item;
        if (auto error = field.value().get(item)) return error;
        if (auto error = check(item)) return error;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::number:
      return value.get_number().error();
    case od::json_type::string:
      return value.get_string().error();
    case od::json_type::boolean:
      return value.get_bool().error();
    case od::json_type::null: {
      bool null = false;
      if (auto error = value.is_null().get(null)) return error;
      return null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

Result<std::string> string(od::value value, std::string_view key) {
  std::string_view text;
  if (value.get_string().get(text)) return fail(std::string(key) + " is not a string");
  return std::string(text);
}

// Only an integer literal that fits 64 signed bits: 40.0, 4e1 and 2^63 are refused.
Result<int64_t> integer(od::value value, std::string_view key) {
  int64_t result;
  if (value.get_int64().get(result)) return fail(std::string(key) + " is not a 64-bit integer");
  return result;
}

Result<double> number(od::value value, std::string_view key) {
  double result;
  if (value.get_double().get(result)) return fail(std::string(key) + " is not a number");
  return result;
}

// Reads the members of an object in order, handing each to `read`, which answers whether the key
// is one of ours; every other member's value is checked and dropped.
template <class Read>
Status fieldsOf(od::value value, std::string_view what, Read read) {
  od::object fields;
  if (value.get_object().get(fields)) return fail(std::string(what) + " is not an object");
  for (auto field : fields) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return fail(jsonError(error));
    od::value item;
    if (auto error = field.value().get(item)) return fail(jsonError(error));
    const Result<bool> known = read(key, item);
    if (!known) return std::unexpected(known.error());
    if (!*known) {
      if (auto error = check(item)) return fail(jsonError(error));
    }
  }
  return {};
}

// The same for an object that must have each of `keys`: `read` marks those it has met in `seen`.
template <std::size_t N, class Read>
Status fieldsOf(od::value value, std::string_view what, const char* const (&keys)[N],
                bool (&seen)[N], Read read) {
  if (auto done = fieldsOf(value, what, read); !done) return done;
  return complete(seen, keys, what);
}

// Stores a decoded member or passes its error on; true: the key was one of ours.
template <class T>
Result<bool> store(Result<T> decoded, T& target, bool* seen = nullptr) {
  if (!decoded) return std::unexpected(decoded.error());
  target = std::move(*decoded);
  if (seen != nullptr) *seen = true;
  return true;
}

Result<Frame> decodeFrame(od::value value) {
  static constexpr const char* kKeys[] = {"Image", "Width", "Height", "X", "Y", "Step", "Ticks"};
  bool seen[7] = {};
  Frame frame;
  const auto read = [&](std::string_view key, od::value item) -> Result<bool> {
    if (key == "Image") return store(string(item, key), frame.Image, &seen[0]);
    if (key == "Width") return store(number(item, key), frame.Width, &seen[1]);
    if (key == "Height") return store(number(item, key), frame.Height, &seen[2]);
    if (key == "X") return store(number(item, key), frame.X, &seen[3]);
    if (key == "Y") return store(number(item, key), frame.Y, &seen[4]);
    if (key == "Step") return store(number(item, key), frame.Step, &seen[5]);
    if (key == "Ticks") return store(integer(item, key), frame.Ticks, &seen[6]);
    return false;
  };
  if (auto done = fieldsOf(value, "a frame", kKeys, seen, read); !done) {
    return std::unexpected(done.error());
  }
  return frame;
}

// Missing and null are both absent.
Result<std::optional<std::vector<Frame>>> decodeFrames(od::value value, std::string_view key) {
  bool null = false;
  if (value.is_null().get(null) == simdjson::SUCCESS && null) return std::nullopt;
  od::array items;
  if (value.get_array().get(items)) return fail(std::string(key) + " is not an array");
  std::vector<Frame> frames;
  for (auto item : items) {
    od::value element;
    if (auto error = item.get(element)) return fail(jsonError(error));
    auto frame = decodeFrame(element);
    if (!frame) return fail(std::string(key) + ": " + frame.error().message());
    frames.push_back(std::move(*frame));
  }
  return frames;
}

// An image's base64 text, still to be decoded: a view into the record or into the parser's copy
// of an escaped string, both alive as long as the parse.
Result<std::string_view> imageText(od::value value, std::string_view key) {
  // The token as it stands in the output, quotes and trailing white space included. Base64 needs
  // no escapes, so without a backslash the text between the quotes is the string itself.
  std::string_view token = value.raw_json_token();
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
    return fail("the image " + std::string(key) + " is not a string");
  }
  std::string_view text = token.substr(1, token.size() - 2);
  if (text.find('\\') != std::string_view::npos && value.get_string().get(text)) {
    return fail("the image " + std::string(key) + " is not a string");
  }
  return text;
}

// The images are checked once the object is read, side by side: a typical record carries 17 MB
// of base64. A key given twice keeps its last image, but every image must be base64. Texts that
// stand in `record` as they are are only checked, and kept there for the caller (`kept`); the
// others, unescaped by the parser into memory of its own, are decoded and returned.
Result<std::map<std::string, Bytes>> decodeImages(
    od::value value, std::string_view record,
    std::vector<std::pair<std::string, std::string_view>>& kept) {
  struct Pending {
    std::string key;
    std::string_view text;
    bool inRecord = false;  // the view points into the record, not the parser's copy
    Bytes bytes;
    bool decoded = false;
  };
  std::vector<Pending> pending;
  const auto read = [&](std::string_view key, od::value item) -> Result<bool> {
    auto text = imageText(item, key);
    if (!text) return std::unexpected(text.error());
    const bool inRecord = text->data() >= record.data() &&
                          text->data() + text->size() <= record.data() + record.size();
    pending.push_back({std::string(key), *text, inRecord, {}, false});
    return true;
  };
  if (auto done = fieldsOf(value, "Images", read); !done) return std::unexpected(done.error());
  shareWork(pending.size(), [&](std::size_t i) {
    Pending& image = pending[i];
    image.decoded = image.inRecord ? wanderkin::isBase64(image.text)
                                   : wanderkin::decodeBase64(image.text, image.bytes);
    return true;  // on, so that a failure names the first bad image
  });
  std::map<std::string, Bytes> images;
  std::map<std::string, std::string_view> texts;
  for (Pending& image : pending) {
    if (!image.decoded) return fail("the image " + image.key + " is not base64");
    if (image.inRecord) {
      images.erase(image.key);
      texts.insert_or_assign(std::move(image.key), image.text);
    } else {
      texts.erase(image.key);
      images.insert_or_assign(std::move(image.key), std::move(image.bytes));
    }
  }
  kept.assign(texts.begin(), texts.end());
  return images;
}

// Starts reading `input`, which has the parser's padding after it. The parser is made ready for
// a level more than check() lets a value have: in debug builds it counts every level it enters.
simdjson::error_code start(od::parser& parser, od::document& document,
                           simdjson::padded_string_view input) {
  if (auto error = parser.allocate(input.length(), simdjson::DEFAULT_MAX_DEPTH + 1)) return error;
  return parser.iterate(input).get(document);
}

// Whether `document`, its value read, has nothing after it.
bool ends(od::document& document) {
  return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// The role in `json`, which has the parser's padding after it; its images' texts are kept in
// `json` where they can be (see EncodedRole).
Result<Role> roleFrom(const std::string& json,
                      std::vector<std::pair<std::string, std::string_view>>& kept) {
  od::parser parser;
  od::document document;
  if (auto error = start(parser, document, simdjson::padded_string_view(json))) {
    return fail(jsonError(error));
  }
  od::value root;
  if (auto error = document.get_value().get(root)) return fail(jsonError(error));

  static constexpr const char* kKeys[] = {"Name", "Hash", "Tick", "Images"};
  bool seen[4] = {};
  Role role;
  const auto read = [&](std::string_view key, od::value item) -> Result<bool> {
    if (key == "Name") return store(string(item, key), role.Name, &seen[0]);
    if (key == "Hash") return store(string(item, key), role.Hash, &seen[1]);
    if (key == "Tick") return store(integer(item, key), role.Tick, &seen[2]);
    if (key == "Images") return store(decodeImages(item, json, kept), role.Images, &seen[3]);
    if (key == "Walk") return store(decodeFrames(item, key), role.Walk);
    if (key == "Idle") return store(decodeFrames(item, key), role.Idle);
    return false;
  };
  if (auto done = fieldsOf(root, "the pet record", read); !done) {
    return std::unexpected(done.error());
  }
  if (!ends(document)) return fail("more than one JSON value");
  if (auto whole = complete(seen, kKeys, "the pet record"); !whole) {
    return std::unexpected(whole.error());
  }
  return role;
}

// --- The entry list: small; copied first when it lacks the parser's padding. ---

Result<Entry> decodeEntry(od::value value) {
  static constexpr const char* kKeys[] = {"Name", "Hash"};
  bool seen[2] = {};
  Entry entry;
  const auto read = [&](std::string_view key, od::value item) -> Result<bool> {
    if (key == "Name") return store(string(item, key), entry.Name, &seen[0]);
    if (key == "Hash") return store(string(item, key), entry.Hash, &seen[1]);
    return false;
  };
  if (auto done = fieldsOf(value, "an entry", kKeys, seen, read); !done) {
    return std::unexpected(done.error());
  }
  return entry;
}

Result<std::vector<Entry>> entriesFrom(const std::string& json) {
  simdjson::padded_string copy;
  simdjson::padded_string_view input(json);
  if (json.capacity() < json.size() + simdjson::SIMDJSON_PADDING) {
    copy = simdjson::padded_string(json);
    input = copy;
  }
  od::parser parser;
  od::document document;
  if (auto error = start(parser, document, input)) return fail(jsonError(error));
  od::array items;
  // Asked of the document itself, so that a lone scalar is a value that is not a list.
  if (auto error = document.get_array().get(items)) {
    return fail(error == simdjson::INCORRECT_TYPE ? "the list is not an array" : jsonError(error));
  }
  std::vector<Entry> entries;
  for (auto item : items) {
    od::value element;
    if (auto error = item.get(element)) return fail(jsonError(error));
    auto entry = decodeEntry(element);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  if (!ends(document)) return fail("more than one JSON value");
  return entries;
}

// --- Running the tool. ---

using Clock = std::chrono::steady_clock;

// A run's failure as the user is told it: the tool's own words when it said any (the last line
// with anything on it, as the tool ends with its message, without control characters), else
// `message`, the bridge's account of the run.
std::unexpected<Error> failure(std::string message, std::string_view said = {}) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
    said.remove_suffix(1);
  }
  if (const auto newline = said.find_last_of('\n'); newline != std::string_view::npos) {
    said.remove_prefix(newline + 1);
  }
  std::string line;
  for (const char c : said) {
    line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;  // no control characters
  }
  return fail(line.empty() ? std::move(message) : std::move(line));
}

std::string errorText(int error) { return std::strerror(error); }

// The longest output taken from the tool. Its largest pet record is well under 128 MiB (32 MiB of
// images as base64, frames from at most 8 MiB of character description); anything longer is not
// one, and is not held in memory.
constexpr std::size_t kMaxOutput = std::size_t{256} << 20;

// The most kept of what the tool says on standard error: its messages are one line.
constexpr std::size_t kMaxSaid = 4096;

// The most read of standard error. kennel writes one message there, a line of at most a few KiB
// (one naming a long path); a run that writes more than a thousand times that is stuck, as one
// that writes too much output is, and is not left to keep a core busy draining it until its time
// runs out.
constexpr std::size_t kMaxErrorOutput = std::size_t{4} << 20;

// One start at a time. A pipe is made close-on-exec only a moment after it is made; a tool
// started in that moment on another thread would inherit its write end, and keep the read of
// that run from ever seeing its end.
Mutex startLock;

// The process groups of the runs in flight, so that the application's end can end them too.
// A run leaves the set before it is reaped: while in it, its group id cannot name another.
Mutex runsLock;
std::set<pid_t> runs GUARDED_BY(runsLock);

// setToolErrorSink's: set before any run, then only read.
std::function<void(std::string_view)> toolErrorSink;

// kennel starts no process of its own: once it has ended, whatever still holds its output open
// is a leftover of some other program, given this long to let go.
constexpr auto kHeldOpen = std::chrono::seconds(1);

// Room made ready for a pet's record: a typical character's is 17 MB, and the tool works for tens
// of milliseconds before it writes, while the room is made ready.
constexpr std::size_t kRecordRoom = std::size_t{16} << 20;

// The piece in which a record's memory is taken from its share as it is read: a widened pipe holds
// as much, so that each read takes what the pipe has.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// What a run of the tool wrote on its two streams, and how reading them ended.
struct ToolOutput {
  // All of standard output, with room after it for the parser; shared, for a record, with whoever
  // is told of its images as they come (Reading::image).
  std::shared_ptr<std::string> output;
  std::string error;           // the first kMaxSaid bytes of standard error
  std::size_t errorBytes = 0;  // all that was read of standard error
  bool tooLong = false;
  bool saidTooMuch = false;  // more than kMaxErrorOutput on standard error
  int readError = 0;
  bool overran = false;   // the time limit passed
  bool heldOpen = false;  // the tool had ended, and something else kept its output open

  bool stuck() const { return overran || heldOpen || tooLong || saidTooMuch; }
};

struct Pipe {
  wanderkin::Descriptor readEnd;
  wanderkin::Descriptor writeEnd;
};

// A pipe whose ends close on exec, or the errno of the failure. Only under startLock.
std::expected<Pipe, int> makePipe() REQUIRES(startLock) {
  int ends[2];
  if (pipe(ends) != 0) return std::unexpected(errno);
  Pipe made{wanderkin::Descriptor(ends[0]), wanderkin::Descriptor(ends[1])};
  for (const int end : ends) {
    if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(errno);
  }
  return made;
}

// Starts `argv` at `tool` with its standard output on `out` and its error on `err`; input,
// environment and directory are inherited. The child leads a process group of its own, so that a
// stuck run can be ended with whatever it started. 0, or the error number.
int spawn(pid_t& child, const std::string& tool, char* const argv[], int out, int err)
    REQUIRES(startLock) {
  posix_spawn_file_actions_t actions;
  int result = posix_spawn_file_actions_init(&actions);
  if (result != 0) return result;
  posix_spawnattr_t attributes;
  result = posix_spawnattr_init(&attributes);
  if (result == 0) {
    result = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (result == 0) result = posix_spawnattr_setpgroup(&attributes, 0);
    if (result == 0) result = posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (result == 0) result = posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (result == 0) {
      result = posix_spawn(&child, tool.c_str(), &actions, &attributes, argv, environ);
    }
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Whether process `child` has ended, leaving it unreaped: its id, and that of its process group,
// stay taken until it is waited for, so that signalling the group can never reach a stranger.
bool ended(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// Room for the longest output at once, so that growing never copies what was read nor touches
// fresh memory twice (a typical record is 17 MB), nor moves it; untouched room costs no memory.
// Where it cannot be had, the buffer grows as it fills, and moves: false.
bool makeRoom(std::string& output, std::size_t expected) {
  try {
    output.reserve(kMaxOutput + 1 + simdjson::SIMDJSON_PADDING);
    // Reading into memory that is not yet backed pays for every page inside the copy, which
    // made the read of a typical record 30 ms slower.
    if (expected > 0) prefault(output.data(), std::min(expected, output.capacity()));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A child started with its standard output and error on pipes, not yet one of `runs`.
struct Spawned {
  pid_t child = -1;
  wanderkin::Descriptor out;
  wanderkin::Descriptor err;
};

// One run of the tool, from its start to its reaping: the child, which leads a process group of
// its own and is one of `runs` until it is reaped, and the read ends of its standard output and
// error. Destroyed unreaped (on a way out nobody planned, such as running out of memory), it
// ends the child's group and reaps it; its descriptors close themselves.
class ToolRun {
 public:
  static Result<ToolRun> start(const std::string& tool, const std::vector<std::string>& arguments);
  // Takes over a child that spawnTool started, here or before this process's exec.
  static ToolRun adopt(Spawned spawned);
  ToolRun(ToolRun&& other) noexcept
      : child_(std::exchange(other.child_, -1)),
        out_(std::move(other.out_)),
        err_(std::move(other.err_)) {}
  ToolRun& operator=(ToolRun&&) = delete;
  ~ToolRun();

  // Reads standard output and standard error side by side until both end, so that the tool never
  // stalls on a full pipe whichever it writes to; then closes both, and waits for the child to
  // end. `expected` bytes of room for standard output are made ready at once, as a record arrives
  // at full speed only into memory ready for it. Reading stops at `deadline`, after kMaxOutput
  // bytes of output or kMaxErrorOutput of error, or kHeldOpen after the child has ended with
  // either stream still open; the wait stops at `deadline`. reap then ends its process group.
  // The memory of a `reading`'s record is taken from its share (the room made ready only when it
  // is free), in pieces of kChunk as the output comes; the time spent waiting for it is added to
  // the deadline and to any letting go, as the tool only waits on its pipe meanwhile. Its images
  // are looked for (ImageTexts) as they come.
  ToolOutput read(std::size_t expected, Clock::time_point deadline,
                  const Reading* reading = nullptr);

  // Leaves `runs`, ending the child's process group first when it is `stuck`; copies what it
  // `said` to our standard error, and waits for it. Its wait status, or the errno of the wait.
  std::expected<int, int> reap(bool stuck, std::string_view said);

 private:
  ToolRun(pid_t child, wanderkin::Descriptor out, wanderkin::Descriptor err)
      : child_(child), out_(std::move(out)), err_(std::move(err)) {}
  void leave(bool stuck);
  void readSaid(ToolOutput& result);
  void readOutput(ToolOutput& result, std::size_t& used, std::size_t most);

  pid_t child_ = -1;  // -1 once reaped
  wanderkin::Descriptor out_;
  wanderkin::Descriptor err_;
};

Result<Spawned> spawnTool(const std::string& tool, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  MutexLock lock(startLock);
  auto out = makePipe();
  if (!out) {
    return failure("cannot create a pipe: " + errorText(out.error()));
  }
  auto err = makePipe();
  if (!err) {
    return failure("cannot create a pipe: " + errorText(err.error()));
  }
  widenPipe(out->readEnd.get());
  pid_t child = -1;
  const int result = spawn(child, tool, argv.data(), out->writeEnd.get(), err->writeEnd.get());
  // The child has its own copies now; with ours closed, each stream ends when the child's does.
  out->writeEnd.reset();
  err->writeEnd.reset();
  if (result != 0) {
    return failure("cannot run " + tool + ": " + errorText(result));
  }
  return Spawned{child, std::move(out->readEnd), std::move(err->readEnd)};
}

Result<ToolRun> ToolRun::start(const std::string& tool, const std::vector<std::string>& arguments) {
  auto spawned = spawnTool(tool, arguments);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  return adopt(std::move(*spawned));
}

ToolRun ToolRun::adopt(Spawned spawned) {
  ToolRun run(spawned.child, std::move(spawned.out), std::move(spawned.err));
  {
    MutexLock runsGuard(runsLock);
    runs.insert(spawned.child);
  }
  return run;
}

ToolRun::~ToolRun() {
  if (child_ < 0) return;
  out_.reset();
  err_.reset();
  leave(true);
  int status = 0;
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
}

void ToolRun::leave(bool stuck) {
  MutexLock lock(runsLock);
  runs.erase(child_);
  // The child is not reaped yet, so its group is still ours to signal.
  if (stuck) kill(-child_, SIGKILL);
}

// One read of standard error; past kMaxSaid it is only counted. At its end the stream is closed.
void ToolRun::readSaid(ToolOutput& result) {
  char chunk[4096];
  const ssize_t count = ::read(err_.get(), chunk, sizeof chunk);
  if (count > 0) {
    std::string& said = result.error;
    const std::size_t room = kMaxSaid - std::min(kMaxSaid, said.size());
    said.append(chunk, std::min(room, static_cast<std::size_t>(count)));
    result.errorBytes += static_cast<std::size_t>(count);
  } else if (count == 0 || errno != EINTR) {
    err_.reset();
  }
}

// One read of at most `most` bytes of standard output into result.output after the `used` bytes
// read so far, grown first when less than a chunk of room is left. At its end the stream is
// closed.
void ToolRun::readOutput(ToolOutput& result, std::size_t& used, std::size_t most) {
  std::string& output = *result.output;
  if (output.size() - used < kChunk) {
    // Grown without clearing: every byte below `used` comes from the pipe.
    const std::size_t grown =
        std::min(std::max(output.size() * 2, used + kChunk + simdjson::SIMDJSON_PADDING),
                 kMaxOutput + 1 + simdjson::SIMDJSON_PADDING);
    output.resize_and_overwrite(grown, [](char*, std::size_t size) { return size; });
  }
  const ssize_t count = ::read(out_.get(), output.data() + used,
                               std::min({output.size() - used, kMaxOutput + 1 - used, most}));
  if (count > 0) {
    used += static_cast<std::size_t>(count);
  } else if (count == 0) {
    out_.reset();
  } else if (errno != EINTR) {
    result.readError = errno;
    out_.reset();
  }
}

ToolOutput ToolRun::read(std::size_t expected, Clock::time_point deadline, const Reading* reading) {
  Budget::Share* const share =
      reading != nullptr && reading->share != nullptr ? reading->share.get() : nullptr;
  ToolOutput result;
  // Its memory goes back to the share only as the last holder of the output lets go of it.
  result.output = share == nullptr
                      ? std::make_shared<std::string>()
                      : std::shared_ptr<std::string>(
                            new std::string, [held = reading->share](std::string* text) mutable {
                              delete text;
                              held.reset();
                            });
  // The room ahead only when it is free: fifty loads side by side would hold 16 MiB each.
  const bool ahead = expected > 0 && (share == nullptr || share->tryTake(expected));
  const bool fixed = makeRoom(*result.output, ahead ? expected : 0);
  std::size_t charged = ahead ? expected : 0;  // of the output's memory, what the share gave
  std::size_t used = 0;
  // Texts may be handed out only where they stay: in room made once, never moved by growing.
  ImageTexts texts;
  const bool scanning = fixed && reading != nullptr && reading->image;
  const auto found = [&](std::string_view text) { reading->image(result.output, text); };
  std::optional<Clock::time_point> letGo;  // when a holder of the ended tool's streams must
  while (out_ || err_) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      result.overran = true;
      break;
    }
    if (!letGo && ended(child_)) letGo = now + kHeldOpen;
    if (letGo && now >= *letGo) {
      result.heldOpen = true;
      break;
    }
    // Awake at least once a second, to see whether the tool has ended. A closed stream is -1,
    // which poll passes over.
    const Clock::time_point until = std::min({deadline, letGo.value_or(now + kHeldOpen)});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::max<int64_t>(wait.count(), 1))) < 0) {
      if (errno == EINTR) continue;
      result.readError = errno;
      break;
    }
    if (err_ && fds[1].revents != 0) {
      readSaid(result);
      if (result.errorBytes > kMaxErrorOutput) {
        result.saidTooMuch = true;
        break;
      }
    }
    if (!out_ || fds[0].revents == 0) continue;
    if (used > kMaxOutput) {
      result.tooLong = true;
      break;
    }
    if (share != nullptr && used + kChunk > charged) {
      const Clock::time_point asked = Clock::now();
      share->take(kChunk);
      charged += kChunk;
      const Clock::duration waited = Clock::now() - asked;
      deadline += waited;
      if (letGo) *letGo += waited;
    }
    readOutput(result, used, share != nullptr ? charged - used : kMaxOutput + 1);
    if (scanning && !texts.imagesDone()) {
      texts.scan(std::string_view(result.output->data(), used), found);
      if (texts.imagesDone() && reading->imagesDone) reading->imagesDone();
    }
  }
  // Closed now, so that a tool still writing there ends instead of blocking.
  out_.reset();
  err_.reset();
  // The tool ends with its streams; one that lives on without them is stuck all the same once its
  // time is up. Looked at often at first, as it has nearly always ended by now.
  for (auto pause = std::chrono::microseconds(50); !result.stuck() && !ended(child_);
       pause = std::min(pause * 2, std::chrono::microseconds(100'000))) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      result.overran = true;
      break;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
  }
  result.output->resize(used);  // keeps the capacity, and with it the room for the parser's padding
  return result;
}

std::expected<int, int> ToolRun::reap(bool stuck, std::string_view said) {
  leave(stuck);
  // What the tool says on its error stream is also the application's to show, as it was when
  // the stream was inherited.
  if (!said.empty() && toolErrorSink) toolErrorSink(said);
  const pid_t child = std::exchange(child_, -1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

// What a run came to, from how reading its streams ended and its wait status (or the errno of
// the wait).
Result<std::shared_ptr<std::string>> verdict(const std::string& tool,
                                             std::chrono::milliseconds limit, ToolOutput streams,
                                             std::expected<int, int> status) {
  std::string said = std::move(streams.error);
  if (!status) {
    return failure("cannot wait for " + tool + ": " + errorText(status.error()), said);
  }
  if (streams.overran) {
    return failure(tool + " ran for longer than " +
                       std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) +
                       " s and was ended",
                   said);
  }
  if (streams.heldOpen) {
    return failure("the output of " + tool + " was held open after it ended", said);
  }
  if (streams.tooLong) {
    return failure("the output of " + tool + " is longer than " + std::to_string(kMaxOutput), said);
  }
  if (streams.saidTooMuch) {
    return failure(
        "the error output of " + tool + " is longer than " + std::to_string(kMaxErrorOutput), said);
  }
  if (!WIFEXITED(*status)) {
    return failure(tool + " ended by signal " + std::to_string(WTERMSIG(*status)), said);
  }
  if (WEXITSTATUS(*status) != 0) {
    return failure(tool + " exited with status " + std::to_string(WEXITSTATUS(*status)), said);
  }
  if (streams.readError != 0) {
    return failure("cannot read the output of " + tool + ": " + errorText(streams.readError), said);
  }
  return std::move(streams.output);
}

// Reads `run` to its end and reaps it: the whole output, or why there is none.
Result<std::shared_ptr<std::string>> finish(ToolRun& run, const std::string& tool,
                                            std::size_t expected, std::chrono::milliseconds limit,
                                            Clock::time_point deadline,
                                            const Reading* reading = nullptr) {
  ToolOutput streams = run.read(expected, deadline, reading);
  const auto status = run.reap(streams.stuck(), streams.error);
  return verdict(tool, limit, std::move(streams), status);
}

// Runs the tool with `reading` and decodes its output with `decode`, which takes the output
// over.
template <class T, class Decode>
Result<T> readWith(const std::string& tool, const std::vector<std::string>& arguments,
                   Decode decode, std::size_t expected, const Reading* reading) {
  const auto deadline = Clock::now() + kToolTimeLimit;
  auto run = ToolRun::start(tool, arguments);
  if (!run) return std::unexpected(std::move(run.error()));
  auto output = finish(*run, tool, expected, kToolTimeLimit, deadline, reading);
  if (!output) return std::unexpected(output.error());
  auto decoded = decode(std::move(*output));  // read with room after it for the parser
  if (!decoded) return fail(decoded.error());
  return std::move(*decoded);
}

Result<EncodedRole> decodeRecord(std::shared_ptr<std::string> output) {
  return decodeEncodedRole(std::move(output));
}

Result<std::vector<Entry>> decodeList(const std::shared_ptr<std::string>& output) {
  return entriesFrom(*output);
}

// Whether `child` is a child of this process that leads a process group of its own, as every run
// startRun made does: ending its group then ends it, so that waiting for it has an end.
bool ourRun(pid_t child) {
  siginfo_t info{};
  return child > 0 &&
         waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         getpgid(child) == child;
}

bool isPipe(int fd) {
  struct stat info {};
  return fd > STDERR_FILENO && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

void ImageTexts::scan(std::string_view record,
                      const std::function<void(std::string_view text)>& found) {
  const char* const data = record.data();
  const std::size_t end = record.size();
  while (!done_ && at_ < end) {
    if (inString_) {
      // Base64 has no quote and no backslash: the closing quote is one search away.
      const void* quote = std::memchr(data + at_, '"', end - at_);
      if (quote == nullptr) {
        at_ = end;
        return;
      }
      const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
      std::size_t slashes = 0;
      while (close - slashes > stringStart_ && data[close - slashes - 1] == '\\') ++slashes;
      at_ = close + 1;
      if (slashes % 2 != 0) continue;  // an escaped quote: the string goes on
      inString_ = false;
      const std::string_view text(data + stringStart_, close - stringStart_);
      if (depth_ == 1 && object_[1] && keyNext_[1]) {
        imagesKey_ = text == "Images";
      } else if (depth_ == 2 && inImages_ && !keyNext_[2] &&
                 text.find('\\') == std::string_view::npos) {
        found(text);
      }
      continue;
    }
    const char c = data[at_++];
    switch (c) {
      case '"':
        inString_ = true;
        stringStart_ = at_;
        break;
      case ':':
        if (depth_ <= 2) keyNext_[depth_] = false;
        break;
      case ',':
        if (depth_ <= 2 && object_[depth_]) keyNext_[depth_] = true;
        break;
      case '{':
      case '[':
        ++depth_;
        if (depth_ <= 2) {
          object_[depth_] = c == '{';
          keyNext_[depth_] = c == '{';
        }
        if (depth_ == 2) inImages_ = c == '{' && object_[1] && imagesKey_ && !keyNext_[1];
        break;
      case '}':
      case ']':
        if (depth_ == 2 && inImages_) {
          inImages_ = false;
          imagesDone_ = true;
        }
        if (--depth_ <= 0) done_ = true;  // the root has closed, or never opened
        break;
      default:
        break;
    }
  }
}

Result<EncodedRole> decodeEncodedRole(std::shared_ptr<const std::string> output) {
  if (output == nullptr) output = std::make_shared<const std::string>();
  if (output->capacity() < output->size() + simdjson::SIMDJSON_PADDING) {
    std::string roomy;
    roomy.reserve(output->size() + simdjson::SIMDJSON_PADDING);
    roomy.assign(*output);
    // Moved, the text keeps its place in memory, and with it its room.
    output = std::make_shared<const std::string>(std::move(roomy));
  }
  EncodedRole encoded;
  encoded.output = std::move(output);
  auto role = roleFrom(*encoded.output, encoded.images);
  if (!role) return std::unexpected(role.error());
  encoded.role = std::move(*role);
  return encoded;
}

Result<std::vector<Entry>> decodeEntries(const std::string& json) { return entriesFrom(json); }

Result<std::string> runTool(const std::string& tool, const std::vector<std::string>& arguments,
                            std::size_t expected, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto run = ToolRun::start(tool, arguments);
  if (!run) return std::unexpected(std::move(run.error()));
  auto output = finish(*run, tool, expected, limit, deadline);
  if (!output) return std::unexpected(std::move(output.error()));
  return std::move(**output);
}

Result<StartedRun> startRun(const std::string& tool, const std::vector<std::string>& arguments) {
  auto spawned = spawnTool(tool, arguments);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  return StartedRun{spawned->child, spawned->out.release(), spawned->err.release()};
}

std::string handDown(const std::vector<std::optional<StartedRun>>& started) {
  std::string text;
  for (const auto& run : started) {
    if (!text.empty()) text += ' ';
    if (!run || fcntl(run->out, F_SETFD, 0) != 0 || fcntl(run->err, F_SETFD, 0) != 0) {
      text += '-';
      continue;
    }
    text += std::to_string(run->child) + ':' + std::to_string(run->out) + ':' +
            std::to_string(run->err);
  }
  return text;
}

std::vector<std::optional<StartedRun>> adoptRuns(std::string_view text) {
  std::vector<std::optional<StartedRun>> adopted;
  // Children and descriptors already adopted, as the values they are used as: each is ended or
  // closed only once.
  std::set<pid_t> children;
  std::set<int> descriptors;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view entry = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    const char* at = entry.data();
    const char* const end = entry.data() + entry.size();
    // Read wide and taken only when it fits `T` exactly, so that no number wraps around to
    // another run's.
    const auto number = [&]<class T>(T& value) {
      long long wide = 0;
      const auto [next, error] = std::from_chars(at, end, wide);
      if (error != std::errc() || wide < 0 || wide > std::numeric_limits<T>::max()) return false;
      value = static_cast<T>(wide);
      at = next;
      return true;
    };
    const auto colon = [&] { return at != end && *at++ == ':'; };
    pid_t child = -1;
    int out = -1, err = -1;
    const bool read =
        number(child) && colon() && number(out) && colon() && number(err) && at == end;
    if (!read || out == err || children.contains(child) || descriptors.contains(out) ||
        descriptors.contains(err) || !ourRun(child) || !isPipe(out) || !isPipe(err)) {
      adopted.emplace_back();
      continue;
    }
    children.insert(child);
    descriptors.insert({out, err});
    const StartedRun run{child, out, err};
    fcntl(run.out, F_SETFD, FD_CLOEXEC);
    fcntl(run.err, F_SETFD, FD_CLOEXEC);
    adopted.push_back(run);
  }
  return adopted;
}

Result<EncodedRole> readStarted(const std::string& tool, StartedRun started,
                                const Reading& reading) {
  const auto deadline = Clock::now() + kToolTimeLimit;
  ToolRun run =
      ToolRun::adopt({static_cast<pid_t>(started.child), wanderkin::Descriptor(started.out),
                      wanderkin::Descriptor(started.err)});
  auto output = finish(run, tool, kRecordRoom, kToolTimeLimit, deadline, &reading);
  if (!output) return std::unexpected(output.error());
  auto decoded = decodeRecord(std::move(*output));
  if (!decoded) return fail(decoded.error());
  return std::move(*decoded);
}

std::vector<std::optional<StartedRun>> startRuns(
    const std::string& tool, const std::vector<std::vector<std::string>>& requests) {
  std::vector<std::optional<StartedRun>> started;
  started.reserve(requests.size());
  for (const auto& request : requests) {
    auto run = startRun(tool, request);
    started.push_back(run ? std::optional(*run) : std::nullopt);
  }
  return started;
}

void endStarted(StartedRun started) {
  const auto child = static_cast<pid_t>(started.child);
  // Still unreaped, so its group is ours to signal.
  kill(-child, SIGKILL);
  const wanderkin::Descriptor out(started.out), err(started.err);
  // Its end is the kernel's to finish: the caller may be the thread that draws the pets.
  try {
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

void setToolErrorSink(std::function<void(std::string_view said)> sink) {
  toolErrorSink = std::move(sink);
}

void endToolRuns() {
  MutexLock lock(runsLock);
  for (const pid_t group : runs) kill(-group, SIGKILL);
}

Result<std::string> toolPath() {
  auto directory = executableDirectory();
  if (!directory) return fail(directory.error());
  return *directory + "/kennel";
}

template <>
Result<EncodedRole> readPack<EncodedRole>(const std::string& tool,
                                          const std::vector<std::string>& arguments,
                                          const Reading& reading) {
  return readWith<EncodedRole>(tool, arguments, decodeRecord, kRecordRoom, &reading);
}

template <>
Result<std::vector<Entry>> readPack<std::vector<Entry>>(const std::string& tool,
                                                        const std::vector<std::string>& arguments,
                                                        const Reading&) {
  return readWith<std::vector<Entry>>(tool, arguments, decodeList, 0, nullptr);
}

}  // namespace meadow
