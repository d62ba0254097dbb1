/*
 * Turns the remembered pets into a small JSON text and back, and keeps that text in a per-user
 * file. save encodes the list and hands it to replaceFile, which makes the directories and goes
 * through a temporary file and a rename, so that a reader meets the old content or the new. load
 * reads under a size limit and decodes. Both directions hold to the same rules on count, bytes,
 * hashes and duplicates, so a rule changed on one side needs its match on the other. Failures come
 * back as values: a message when writing, an empty optional when reading.
 */
#include "state.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>

#include "text.h"

namespace meadow {
namespace {

// The caller hands over the error number, so that calls made after the failure cannot change what
// is reported. Gives texts like "unlink /a/b: Is a directory".
std::string osError(std::string_view operation, std::string_view path, int errnum) {
  std::string message;
  message.append(operation).append(" ").append(path).append(": ").append(std::strerror(errnum));
  return message;
}

// `directory` joined with `tail`, without doubling a slash that `directory` ends with.
std::string joinPath(std::string_view directory, std::string_view tail) {
  while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
  std::string joined(directory);
  // "/" alone keeps its slash and gets no second one: "/cfg//" with "x" gives "/cfg/x", and "/"
  // with "x" gives "/x".
  if (joined != "/") joined += '/';
  return joined.append(tail);
}

// Writes `text` as a JSON string with its quotes. Bytes from 0x80 up pass through unchanged, so
// the caller must have checked that the text is UTF-8, as encode does.
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass for
    // control characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out.append("\\u00").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    } else {
      out += c;
    }
  }
  out += '"';
}

// The fields of `object` named in `names`, in that order: each of the first `required` must be
// there exactly once, the others at most once, and no other may be, so that nothing in the file
// is read two ways or passed over. A missing optional field is left default-made: look it up by
// name before reading it.
template <std::size_t N>
std::optional<std::array<simdjson::dom::element, N>> fields(
    simdjson::dom::element element, const std::array<std::string_view, N>& names,
    std::size_t required = N) {
  simdjson::dom::object object;
  if (element.get_object().get(object)) return std::nullopt;
  std::array<simdjson::dom::element, N> values;
  std::array<bool, N> seen{};
  for (const auto [key, value] : object) {
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    // i == N means that no name matched, so the key is unknown; a name seen before is a duplicate.
    // Either refuses the whole object.
    if (i == N || seen[i]) return std::nullopt;
    seen[i] = true;
    values[i] = value;
  }
  // Names past `required` are not checked here, which is what lets a pet come without its sixth
  // field, Hidden.
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return std::nullopt;
  }
  return values;
}

std::optional<int> integer(simdjson::dom::element element) {
  // Only an integer literal: 1.0 and 1e2 are doubles to the parser and refused.
  int64_t value = 0;
  // The range is checked before the cast narrows the value: 2147483648 fits int64_t but not a
  // 32-bit int, and is refused. `value` is looked at only once the parser has delivered it.
  if (element.get_int64().get(value) || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// One entry of the list, or nothing if any part of it is missing, unknown, of the wrong type or
// out of range. Fields are picked by their index in the name lists below, so reordering a list
// means changing the indexes too.
std::optional<RememberedPet> decodePet(simdjson::dom::element element) {
  const auto pet = fields(
      element, std::array<std::string_view, 6>{"Hash", "Walking", "Screen", "X", "Y", "Hidden"}, 5);
  if (!pet) return std::nullopt;
  const auto screen =
      fields((*pet)[2], std::array<std::string_view, 5>{"Name", "X", "Y", "Width", "Height"});
  if (!screen) return std::nullopt;
  RememberedPet out;
  // Views into text the parser in decode owns; they hold only as long as that parser does.
  std::string_view hash, name;
  if ((*pet)[0].get_string().get(hash) || !wanderkin::isHash(hash)) return std::nullopt;
  if ((*pet)[1].get_bool().get(out.walking)) return std::nullopt;
  // Absent, as in every file from before the field: shown.
  simdjson::dom::element hidden;
  // Two outcomes are told apart here: a failed lookup means the field is absent and out.hidden
  // keeps its default, while a field that is there but no boolean refuses the pet.
  if (!element.get_object().at_key("Hidden").get(hidden) && hidden.get_bool().get(out.hidden)) {
    return std::nullopt;
  }
  if ((*screen)[0].get_string().get(name)) return std::nullopt;
  int* const numbers[] = {&out.screenGeometry.x,     &out.screenGeometry.y,
                          &out.screenGeometry.width, &out.screenGeometry.height,
                          &out.position.x,           &out.position.y};
  // Runs parallel to `numbers`: entry i here is stored through pointer i there. The first four
  // come from the screen, whose index 0 is its name, the last two from the pet itself.
  const simdjson::dom::element sources[] = {(*screen)[1], (*screen)[2], (*screen)[3],
                                            (*screen)[4], (*pet)[3],    (*pet)[4]};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const auto value = integer(sources[i]);
    if (!value) return std::nullopt;
    *numbers[i] = *value;
  }
  // Zero is allowed, as in encode; only negative sizes are refused.
  if (out.screenGeometry.width < 0 || out.screenGeometry.height < 0) return std::nullopt;
  out.Hash = hash;
  out.screen = name;
  return out;
}

// Random enough that concurrent writers never pick one name for long; O_EXCL settles any tie.
std::string randomSuffix() {
  uint64_t n = 0;
  if (getentropy(&n, sizeof n) != 0) {
    static uint64_t counter = 0;
    // Used only when the system gives no random bytes. The process id keeps two processes that
    // read the same clock value apart.
    n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32) ^ ++counter;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (auto& c : suffix) {
    // Sixteen digits of four bits use up all 64 bits, lowest first: 0x2f gives "f2" and then
    // fourteen zeros.
    c = kHex[n & 15];
    n >>= 4;
  }
  return suffix;
}

// Creates `directory` and what is missing above it, each with mode 0700; what exists stays as it
// is, and a symbolic link to a directory counts as one.
std::expected<void, std::string> makeDirectories(const std::string& directory) {
  // Tries the full path first, so that an existing parent costs a single call. With only /a there,
  // /a/b/c fails with ENOENT, the recursion makes /a/b, and the second mkdir makes c.
  if (mkdir(directory.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const auto slash = directory.find_last_of('/');
    // Ends the recursion: a name without a slash, or one directly below the root, has no parent
    // left to make.
    if (slash != std::string::npos && slash > 0) {
      if (auto made = makeDirectories(directory.substr(0, slash)); !made) return made;
      if (mkdir(directory.c_str(), 0700) == 0) return {};
      error = errno;
    }
  }
  struct stat info {};
  // Also reached when another process made the directory between the two attempts, which counts as
  // success. stat follows links; if it fails, as on a link to nothing, EEXIST is what gets
  // reported.
  if (error == EEXIST && stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    error = ENOTDIR;
  }
  return std::unexpected(osError("mkdir", directory, error));
}

// A temporary file that is removed, and its descriptor closed, unless it was renamed.
class Temporary {
 public:
  // The members say what is left to undo: write resets fd_ once it has closed it, and rename
  // clears path_ once the file has its final name.
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }

  // Meant to be followed by write and then rename, once each. The file is made in the directory of
  // its final name, since a rename cannot cross file systems. For pets.json it is called
  // ".pets.json." and sixteen digits.
  std::expected<void, std::string> create(const std::string& directory, std::string_view stem) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string candidate = joinPath(directory, "." + std::string(stem) + "." + randomSuffix());
      fd_ = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        // Set only after the open succeeded, so that the destructor never removes a file that
        // somebody else made under a candidate name.
        path_ = std::move(candidate);
        return {};
      }
      // Only a name already taken is worth another try; a missing permission or a full disk would
      // fail the same way again.
      if (errno != EEXIST) return std::unexpected(osError("open", candidate, errno));
    }
    return std::unexpected(osError("open", joinPath(directory, "." + std::string(stem)), EEXIST));
  }

  std::expected<void, std::string> write(std::string_view content) {
    while (!content.empty()) {
      // A write may take only part of the data, so the loop drops what was taken and goes on with
      // the rest.
      const ssize_t n = ::write(fd_, content.data(), content.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(osError("write", path_, errno));
      content.remove_prefix(static_cast<std::size_t>(n));
    }
    // On disk before the rename, so that a crash leaves the old file or the new, never an empty.
    if (fsync(fd_) != 0) return std::unexpected(osError("fsync", path_, errno));
    const int closed = ::close(fd_);
    fd_ = -1;  // released even when close reports an error: never closed twice
    // A close can report a write that failed late. path_ is still set, so the temporary file is
    // removed and the old file stays.
    if (closed != 0) return std::unexpected(osError("close", path_, errno));
    return {};
  }

  std::expected<void, std::string> rename(const std::string& final) {
    if (::rename(path_.c_str(), final.c_str()) != 0) {
      return std::unexpected(osError("rename", path_ + " " + final, errno));
    }
    path_.clear();
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

// Puts `content` at `path` as a new file with mode 0600, whatever mode the old one had. A symbolic
// link at `path` is itself replaced, not the file it leads to. On any error returned here the old
// file is still in place.
std::expected<void, std::string> replaceFile(const std::string& path, std::string_view content) {
  const auto slash = path.find_last_of('/');
  // The first test also guards the second: without any slash `slash` is npos, and adding one would
  // wrap to 0. "/" and "/a/" are refused for having no file name.
  if (!path.starts_with('/') || slash + 1 == path.size()) {
    return std::unexpected("cannot write " + path + ": not an absolute path to a file");
  }
  // For "/pets.json" the slash is at 0 and the part before it empty, so the root is named
  // outright.
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  if (auto made = makeDirectories(directory); !made) return made;
  Temporary temporary;
  if (auto created = temporary.create(directory, path.substr(slash + 1)); !created) return created;
  if (auto written = temporary.write(content); !written) return written;
  if (auto renamed = temporary.rename(path); !renamed) return renamed;
  // The rename itself reaches the disk with the directory; a failure here loses nothing written.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
  return {};
}

// Reads a whole regular file of at most `limit` bytes. Every failure gives the same empty result,
// a missing file included. With `ownOnly`, a file of another user or a symbolic link as the last
// part of the path is refused too.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit, bool ownOnly) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the check for a regular
  // file then turns it away.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor rather than the path, so that the file checked is the file read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (ownOnly && info.st_uid != geteuid()) return std::nullopt;
  if (static_cast<uint64_t>(info.st_size) > limit) return std::nullopt;
  // One byte past the limit tells a file that grew since fstat.
  std::string content(limit + 1, '\0');
  std::size_t count = 0;
  while (count < content.size()) {
    const ssize_t n = read(fd, content.data() + count, content.size() - count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  // With a limit of 100 the buffer holds 101 bytes, so a count of 101 shows that the file is too
  // long.
  if (count > limit) return std::nullopt;
  content.resize(count);
  return content;
}

namespace state {

std::expected<std::string, std::string> encode(const std::vector<RememberedPet>& pets) {
  if (pets.size() > kMaxRememberedPets) {
    return std::unexpected("cannot keep " + std::to_string(pets.size()) + " pets: at most " +
                           std::to_string(kMaxRememberedPets) + " are kept");
  }
  // Views into `pets`, which outlives the set.
  std::set<std::string_view> hashes;
  std::string out = "{\"Version\":" + std::to_string(kVersion) + ",\"Pets\":[";
  for (const RememberedPet& pet : pets) {
    // The hash goes into the text without escaping, which only this check makes correct.
    if (!wanderkin::isHash(pet.Hash)) {
      return std::unexpected(
          std::string("cannot keep a pet whose hash is not 64 lower-case "
                      "hexadecimal digits"));
    }
    if (!hashes.insert(pet.Hash).second) {
      return std::unexpected("cannot keep the pet " + pet.Hash + " twice");
    }
    if (!simdjson::validate_utf8(pet.screen.data(), pet.screen.size())) {
      return std::unexpected("cannot keep the pet " + pet.Hash +
                             ": its screen's name is not UTF-8");
    }
    if (pet.screenGeometry.width < 0 || pet.screenGeometry.height < 0) {
      return std::unexpected("cannot keep the pet " + pet.Hash +
                             ": its screen has a negative size");
    }
    // The hash was inserted just above, so a size of 1 marks the first pet, which takes no comma.
    // Each pet gets a line of its own.
    out.append(hashes.size() == 1 ? "\n" : ",\n").append("{\"Hash\":\"").append(pet.Hash);
    out.append("\",\"Walking\":").append(pet.walking ? "true" : "false");
    out.append(",\"Screen\":{\"Name\":");
    appendString(out, pet.screen);
    const Box& box = pet.screenGeometry;
    out.append(",\"X\":").append(std::to_string(box.x));
    out.append(",\"Y\":").append(std::to_string(box.y));
    out.append(",\"Width\":").append(std::to_string(box.width));
    out.append(",\"Height\":").append(std::to_string(box.height));
    out.append("},\"X\":").append(std::to_string(pet.position.x));
    out.append(",\"Y\":").append(std::to_string(pet.position.y));
    // Written only when true: a pet that is shown has just the five fields that decodePet
    // requires.
    out.append(pet.hidden ? ",\"Hidden\":true}" : "}");
  }
  out.append(pets.empty() ? "]}\n" : "\n]}\n");
  // The same limit that load and decode apply; a longer text could be written but not read back.
  if (out.size() > kMaxBytes) {
    return std::unexpected("cannot keep these pets: they take more than " +
                           std::to_string(kMaxBytes) + " bytes");
  }
  return out;
}

// All or nothing: one bad pet, a repeated hash or another version refuses the whole content, so
// callers never see part of a list.
std::optional<std::vector<RememberedPet>> decode(std::string_view content) {
  if (content.size() > kMaxBytes) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(content.data(), content.size()).get(root)) return std::nullopt;
  const auto top = fields(root, std::array<std::string_view, 2>{"Version", "Pets"});
  if (!top) return std::nullopt;
  int64_t version = 0;
  if ((*top)[0].get_int64().get(version) || version != kVersion) return std::nullopt;
  simdjson::dom::array list;
  if ((*top)[1].get_array().get(list) || list.size() > kMaxRememberedPets) return std::nullopt;
  std::vector<RememberedPet> pets;
  // Holds copies, unlike the set in encode, because each pet is moved into the list after its
  // check.
  std::set<std::string> hashes;
  for (const simdjson::dom::element item : list) {
    auto pet = decodePet(item);
    if (!pet || !hashes.insert(pet->Hash).second) return std::nullopt;
    pets.push_back(std::move(*pet));
  }
  return pets;
}

std::expected<std::string, std::string> xdgPath(std::string_view xdgStateHome,
                                                std::string_view home) {
  // Relative values are invalid by the XDG rules and ignored, as every desktop does.
  if (xdgStateHome.starts_with('/')) return joinPath(xdgStateHome, "wanderkin/pets.json");
  // Reached when XDG_STATE_HOME is empty or relative; HOME must be absolute as well.
  if (home.starts_with('/')) return joinPath(home, ".local/state/wanderkin/pets.json");
  return std::unexpected(
      std::string("no place to keep the pets: neither XDG_STATE_HOME nor HOME is an absolute "
                  "path"));
}

std::expected<std::string, std::string> macPath(std::string_view home, std::string_view appId) {
  if (!home.starts_with('/')) {
    return std::unexpected(std::string("no place to keep the pets: HOME is not an absolute path"));
  }
  return joinPath(home, "Library/Application Support/" + std::string(appId) + "/pets.json");
}

std::expected<void, std::string> save(const std::string& path,
                                      const std::vector<RememberedPet>& pets) {
  // No pets means no file, so a later load gives nothing rather than an empty list. A file already
  // missing is no error.
  if (pets.empty()) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(osError("unlink", path, errno));
    }
    return {};
  }
  const auto content = encode(pets);
  // Encoding comes before the disk is touched, so a refused list leaves the last saved one as it
  // was.
  if (!content) return std::unexpected(content.error());
  return replaceFile(path, *content);
}

// An empty optional stands for a missing file as well as for one that was refused; the caller
// cannot tell them apart.
std::optional<std::vector<RememberedPet>> load(const std::string& path) {
  const auto content = readSmallFile(path, kMaxBytes, /*ownOnly=*/true);
  if (!content) return std::nullopt;
  return decode(*content);
}

}  // namespace state
}  // namespace meadow
