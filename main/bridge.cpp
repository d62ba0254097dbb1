/*
 * Runs the tool as a child process, collects its standard output and decodes that JSON into a Role
 * or a list of Entry. readPack goes through readWith, which gets the executable from toolPath, the
 * text from runTool and the value from roleFrom or entriesFrom; decodeRole and decodeEntries enter
 * at that last step with text the caller already holds. The decoders fail with plain strings, to
 * which readWith adds the kind of failure. The one piece of state shared between calls is the
 * overridden tool path, kept behind its mutex.
 */
#include "bridge.h"

#include <fcntl.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

extern char** environ;

namespace meadow {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// The unexpected converts to an expected of whatever value type the caller returns, so one helper
// serves every decoder.
std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// Returns a copy: the view simdjson gives points into the parser's memory, which goes when
// roleFrom or entriesFrom returns.
std::expected<std::string, std::string> string(element value, std::string_view key) {
  std::string_view text;
  if (value.get_string().get(text)) return fail(std::string(key) + " is not a string");
  return std::string(text);
}

std::expected<int64_t, std::string> integer(element value, std::string_view key) {
  // Only an integer literal: simdjson types 1.0 and 1e3 as doubles, and values past the signed
  // range as unsigned.
  if (value.type() != element_type::INT64) {
    return fail(std::string(key) + " is not a 64-bit integer");
  }
  // This conversion would throw on a value of another type; the check above rules that out.
  return int64_t(value.get_int64());
}

// Takes integer literals too, converted: a Width of 64 is read as 64.0.
std::expected<double, std::string> number(element value, std::string_view key) {
  double result;
  if (value.get_double().get(result)) return fail(std::string(key) + " is not a number");
  return result;
}

// The object is only a view into the parsed document, so it must not outlive the parser.
std::expected<object, std::string> record(element value, std::string_view what) {
  object result;
  if (value.get_object().get(result)) return fail(std::string(what) + " is not an object");
  return result;
}

// Fails naming the first of `keys` whose flag is still false.
template <std::size_t N>
std::expected<void, std::string> complete(const bool (&seen)[N], const char* const (&keys)[N],
                                          std::string_view what) {
  // Flags and names are paired by index, and the shared N makes arrays of different lengths a
  // compile error. A frame lacking both Y and Ticks is reported as "a frame has no key Y", the
  // earlier of the two.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return fail(std::string(what) + " has no key " + keys[i]);
  }
  return {};
}

// Keys may come in any order and unknown ones are ignored, but all seven known ones must be
// present. The slot passed to assign must be the key's index in kKeys, otherwise complete names
// the wrong key.
std::expected<Frame, std::string> decodeFrame(element value) {
  auto fields = record(value, "a frame");
  if (!fields) return std::unexpected(fields.error());
  static constexpr const char* kKeys[] = {"Image", "Width", "Height", "X", "Y", "Step", "Ticks"};
  bool seen[7] = {};
  Frame frame;
  // A key that occurs twice is decoded twice, and the later value stays.
  for (auto [key, field] : *fields) {
    std::expected<void, std::string> done;
    auto assign = [&](int slot, auto decoded, auto& target) {
      if (!decoded) {
        done = std::unexpected(decoded.error());
      } else {
        target = std::move(*decoded);
        seen[slot] = true;
      }
    };
    if (key == "Image") {
      assign(0, string(field, key), frame.Image);
    } else if (key == "Width") {
      assign(1, number(field, key), frame.Width);
    } else if (key == "Height") {
      assign(2, number(field, key), frame.Height);
    } else if (key == "X") {
      assign(3, number(field, key), frame.X);
    } else if (key == "Y") {
      assign(4, number(field, key), frame.Y);
    } else if (key == "Step") {
      assign(5, number(field, key), frame.Step);
    } else if (key == "Ticks") {
      // Unlike the measures above, Ticks must be written as an integer: 3 passes, 3.0 fails.
      assign(6, integer(field, key), frame.Ticks);
    }
    if (!done) return std::unexpected(done.error());
  }
  if (auto whole = complete(seen, kKeys, "a frame"); !whole) return std::unexpected(whole.error());
  return frame;
}

// Missing and null are both absent.
std::expected<std::optional<std::vector<Frame>>, std::string> decodeFrames(element value,
                                                                           std::string_view key) {
  // An empty array is not the same as absent: it gives a present, empty vector.
  if (value.is_null()) return std::nullopt;
  simdjson::dom::array items;
  if (value.get_array().get(items)) return fail(std::string(key) + " is not an array");
  std::vector<Frame> frames;
  frames.reserve(items.size());
  for (element item : items) {
    auto frame = decodeFrame(item);
    if (!frame)
      return std::unexpected(key.empty() ? frame.error() : std::string(key) + ": " + frame.error());
    // One bad frame fails the whole list, its message prefixed with the key, as in "Walk: Width is
    // not a number".
    frames.push_back(std::move(*frame));
  }
  return frames;
}

// Images are decoded to bytes here, so one with bad base64 fails the whole record instead of
// surfacing later.
std::expected<std::map<std::string, Bytes>, std::string> decodeImages(element value) {
  auto fields = record(value, "Images");
  if (!fields) return std::unexpected(fields.error());
  std::map<std::string, Bytes> images;
  for (auto [key, field] : *fields) {
    std::string_view text;
    if (field.get_string().get(text))
      return fail("the image " + std::string(key) + " is not a string");
    Bytes bytes;
    if (!decodeBase64(text, bytes)) return fail("the image " + std::string(key) + " is not base64");
    images.insert_or_assign(std::string(key), std::move(bytes));
  }
  return images;
}

// simdjson reads a little past the end of its input; `padded` says the buffer has room for that,
// which spares a copy of a large record.
std::expected<element, std::string> parse(simdjson::dom::parser& parser, std::string_view json,
                                          bool padded) {
  element root;
  // The third argument lets simdjson copy the input into a padded buffer of its own. It is false
  // only for a buffer that already has the room, as reading past the end of any other would be out
  // of bounds.
  if (auto error = parser.parse(json.data(), json.size(), !padded).get(root)) {
    return fail(std::string("not JSON: ") + simdjson::error_message(error));
  }
  return root;
}

// The parser is local and owns what the elements refer to, so everything kept in the Role is
// copied out before returning.
std::expected<Role, std::string> roleFrom(std::string_view json, bool padded) {
  simdjson::dom::parser parser;
  auto root = parse(parser, json, padded);
  if (!root) return std::unexpected(root.error());
  auto fields = record(*root, "the pet record");
  if (!fields) return std::unexpected(fields.error());

  static constexpr const char* kKeys[] = {"Name", "Hash", "Tick", "Images"};
  bool seen[4] = {};
  Role role;
  for (auto [key, field] : *fields) {
    std::expected<void, std::string> done;
    auto assign = [&](int slot, auto decoded, auto& target) {
      if (!decoded) {
        done = std::unexpected(decoded.error());
      } else {
        target = std::move(*decoded);
        // Slot -1 marks a key that may be absent: Walk and Idle set no flag, so complete does not
        // ask for them. A malformed value there still fails the record.
        if (slot >= 0) seen[slot] = true;
      }
    };
    if (key == "Name") {
      assign(0, string(field, key), role.Name);
    } else if (key == "Hash") {
      assign(1, string(field, key), role.Hash);
    } else if (key == "Tick") {
      assign(2, integer(field, key), role.Tick);
    } else if (key == "Images") {
      assign(3, decodeImages(field), role.Images);
    } else if (key == "Walk") {
      assign(-1, decodeFrames(field, key), role.Walk);
    } else if (key == "Idle") {
      assign(-1, decodeFrames(field, key), role.Idle);
    }
    if (!done) return std::unexpected(done.error());
  }
  if (auto whole = complete(seen, kKeys, "the pet record"); !whole) {
    return std::unexpected(whole.error());
  }
  return role;
}

// Entries keep the order of the array, and repeated ones are kept. A single bad entry fails the
// whole list.
std::expected<std::vector<Entry>, std::string> entriesFrom(std::string_view json, bool padded) {
  simdjson::dom::parser parser;
  auto root = parse(parser, json, padded);
  if (!root) return std::unexpected(root.error());
  simdjson::dom::array items;
  if (root->get_array().get(items)) return fail("the list is not an array");
  std::vector<Entry> entries;
  for (element item : items) {
    auto fields = record(item, "an entry");
    if (!fields) return std::unexpected(fields.error());
    static constexpr const char* kKeys[] = {"Name", "Hash"};
    bool seen[2] = {};
    Entry entry;
    for (auto [key, field] : *fields) {
      // Other keys are passed over before their type is looked at, so they may hold anything.
      if (key != "Name" && key != "Hash") continue;
      auto text = string(field, key);
      if (!text) return std::unexpected(text.error());
      (key == "Name" ? entry.Name : entry.Hash) = std::move(*text);
      seen[key == "Name" ? 0 : 1] = true;
    }
    if (auto whole = complete(seen, kKeys, "an entry"); !whole) {
      return std::unexpected(whole.error());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::unexpected<ReadFailure> failure(ReadFailure::Kind kind, std::string message) {
  return std::unexpected(ReadFailure{kind, std::move(message)});
}

std::string errorText(int error) { return std::strerror(error); }

// Guards `overridden`, as tools may be run from several threads at once.
std::mutex overrideLock;
// Empty means no override.
std::string overridden;

// Runs the tool and decodes its output with `decode` (data, length, padded).
template <class T, class Decode>
std::expected<T, ReadFailure> readWith(const std::vector<std::string>& arguments, Decode decode) {
  auto tool = toolPath();
  if (!tool) return std::unexpected(tool.error());
  auto output = runTool(*tool, arguments);
  if (!output) return std::unexpected(output.error());
  // runTool leaves room after the output for the parser's padding.
  const bool padded = output->capacity() >= output->size() + simdjson::SIMDJSON_PADDING;
  // The view borrows from `output`, which lives until the decoder has copied what it needs. Should
  // the spare capacity ever be missing, `padded` is false and parsing costs a copy but stays
  // correct.
  auto decoded = decode(std::string_view(*output), padded);
  if (!decoded) return failure(ReadFailure::Kind::decode, decoded.error());
  return std::move(*decoded);
}

}  // namespace

// Nothing is known of the room behind the caller's text, hence false.
std::expected<Role, std::string> decodeRole(std::string_view json) { return roleFrom(json, false); }

std::expected<std::vector<Entry>, std::string> decodeEntries(std::string_view json) {
  return entriesFrom(json, false);
}

std::expected<std::string, ReadFailure> runTool(const std::string& tool,
                                                const std::vector<std::string>& arguments) {
  // Close-on-exec from the start, so that a tool started at the same time on another thread does
  // not inherit our write end and keep our read from ever seeing its end.
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return failure(ReadFailure::Kind::launch, "cannot create a pipe: " + errorText(errno));
  }
  const int readEnd = pipeEnds[0];
  const int writeEnd = pipeEnds[1];
  widenPipe(readEnd);

  // The pointers borrow from `tool` and `arguments`, which outlive the spawn. With two arguments
  // the array has four entries: the tool's path, both arguments and the closing null.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Only standard output is connected; input, error, environment and directory are inherited.
  posix_spawn_file_actions_t actions;
  // The posix_spawn family returns its error number and need not set errno, so `result` carries it
  // through to the message below.
  int result = posix_spawn_file_actions_init(&actions);
  pid_t child = -1;
  if (result == 0) {
    // The duplicate on standard output does not inherit close-on-exec, so the tool keeps it while
    // both original pipe ends close at its exec.
    result = posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
    if (result == 0) {
      result = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Our copy must go before reading: while it is open, the read below would never see the end of
  // the output. It is closed on the failure path too.
  close(writeEnd);
  if (result != 0) {
    close(readEnd);
    return failure(ReadFailure::Kind::launch, "cannot run " + tool + ": " + errorText(result));
  }

  // Read to the end first, then wait: a large record would otherwise fill the pipe and stall the
  // tool forever.
  std::string output;
  // Bytes below `used` are output; those from there up to output.size() are free room, not yet
  // data.
  std::size_t used = 0;
  int readError = 0;
  for (;;) {
    constexpr std::size_t kChunk = 1 << 20;
    // Each read has at least 1 MiB of room. The first pass grows from 0 to 1 MiB plus the padding;
    // once a read leaves less than 1 MiB free, the size doubles, which keeps the copying in
    // proportion to the output. As the end is also met with 1 MiB free, the parser's padding
    // always fits behind a complete output.
    if (output.size() - used < kChunk) {
      // Grown without clearing: every byte below `used` comes from the pipe.
      const std::size_t grown =
          std::max(output.size() * 2, used + kChunk + simdjson::SIMDJSON_PADDING);
      output.resize_and_overwrite(grown, [](char*, std::size_t size) { return size; });
    }
    const ssize_t count = read(readEnd, output.data() + used, output.size() - used);
    if (count > 0) {
      used += static_cast<std::size_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      // Kept rather than returned at once, because the child still has to be waited for.
      readError = errno;
      break;
    }
  }
  close(readEnd);  // before waiting: a tool still writing then ends instead of blocking

  int status = 0;
  // Also reaps the child, which would otherwise stay behind as a zombie. A signal that interrupts
  // the wait only repeats it.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return failure(ReadFailure::Kind::unreadable,
                     "cannot wait for " + tool + ": " + errorText(errno));
    }
  }
  // How the tool ended is judged before any read error, and output from a tool that failed is
  // dropped even if it looks complete.
  if (!WIFEXITED(status)) {
    return failure(ReadFailure::Kind::unreadable,
                   tool + " ended by signal " + std::to_string(WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) != 0) {
    return failure(ReadFailure::Kind::unreadable,
                   tool + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  // Reached only when the tool itself exited with 0.
  if (readError != 0) {
    return failure(ReadFailure::Kind::decode,
                   "cannot read the output of " + tool + ": " + errorText(readError));
  }
  output.resize(used);  // keeps the capacity, and with it the room for the parser's padding
  return output;
}

std::expected<std::string, ReadFailure> toolPath() {
  {
    std::lock_guard lock(overrideLock);
    // Copied while the lock is held, so a later override does not disturb a run already under way.
    if (!overridden.empty()) return overridden;
  }
  auto directory = executableDirectory();
  if (!directory) return failure(ReadFailure::Kind::launch, directory.error());
  // Whether the file exists is not checked here; a missing tool shows up as a launch failure from
  // runTool.
  return *directory + "/kennel";
}

// Applies to later toolPath calls; an empty path brings back the tool beside the executable.
void overrideToolPath(std::string path) {
  std::lock_guard lock(overrideLock);
  overridden = std::move(path);
}

// The two specialisations differ only in the decoder they hand to readWith, whose signature of
// text and `padded` a decoder for another type would have to share.
template <>
std::expected<Role, ReadFailure> readPack<Role>(const std::vector<std::string>& arguments) {
  return readWith<Role>(arguments, roleFrom);
}

template <>
std::expected<std::vector<Entry>, ReadFailure> readPack<std::vector<Entry>>(
    const std::vector<std::string>& arguments) {
  return readWith<std::vector<Entry>>(arguments, entriesFrom);
}

}  // namespace meadow
