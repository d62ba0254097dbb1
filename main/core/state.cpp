/*
 * Turns the list of pets into JSON text by hand and reads it back with simdjson, giving up on the
 * whole text as soon as one part of it is not as expected. Saving runs encode, which checks each
 * pet while it builds the text, then replaceFile, which goes through a temporary file. Loading
 * runs readSmallFile, then decode, which hands each list item to decodePet. Both directions apply
 * the same rules to a pet, so a new field or limit has to go into encode and decodePet together,
 * or a saved file would be refused at the next start.
 */
#include "state.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <set>

#include "files.h"
#include "io.h"
#include "text.h"

namespace meadow {

using wanderkin::Error;
using wanderkin::fail;

namespace {

// Bytes from 0x80 up are copied unchanged, so `text` must already be valid UTF-8; encode checks
// that before calling.
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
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
  // Tells a field that was met from one left default-made, which the values alone cannot show.
  std::array<bool, N> seen{};
  for (const auto [key, value] : object) {
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    // The search ran to N for an unknown name; a name already seen is a duplicate key, which the
    // parser itself lets through.
    if (i == N || seen[i]) return std::nullopt;
    seen[i] = true;
    values[i] = value;
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return std::nullopt;
  }
  return values;
}

std::optional<int> integer(simdjson::dom::element element) {
  // Only an integer literal: 1.0 and 1e2 are doubles to the parser and refused.
  int64_t value = 0;
  // The range is tested on the 64-bit value, before the cast could change it: 2147483648 is
  // refused instead of turning negative.
  if (element.get_int64().get(value) || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<RememberedPet> decodePet(simdjson::dom::element element) {
  // The values come back in the order of these names, not of the file, so the indices below follow
  // this list. The 5 leaves only the last name, "Hidden", optional.
  const auto pet = fields(
      element, std::array<std::string_view, 6>{"Hash", "Walking", "Screen", "X", "Y", "Hidden"}, 5);
  if (!pet) return std::nullopt;
  const auto screen =
      fields((*pet)[2], std::array<std::string_view, 5>{"Name", "X", "Y", "Width", "Height"});
  if (!screen) return std::nullopt;
  RememberedPet out;
  std::string_view hash, name;
  if ((*pet)[0].get_string().get(hash) || !wanderkin::isHash(hash)) return std::nullopt;
  if ((*pet)[1].get_bool().get(out.walking)) return std::nullopt;
  // Absent, as in every file from before the field: shown.
  simdjson::dom::element hidden;
  // Two outcomes are told apart here: a failed lookup means the field is absent and skips the
  // second test, while a field that is there but not a boolean refuses the pet.
  if (!element.get_object().at_key("Hidden").get(hidden) && hidden.get_bool().get(out.hidden)) {
    return std::nullopt;
  }
  if ((*screen)[0].get_string().get(name)) return std::nullopt;
  int* const numbers[] = {&out.screenGeometry.x,     &out.screenGeometry.y,
                          &out.screenGeometry.width, &out.screenGeometry.height,
                          &out.position.x,           &out.position.y};
  // Paired by position with `numbers` above, so the two lists must keep the same order.
  const simdjson::dom::element sources[] = {(*screen)[1], (*screen)[2], (*screen)[3],
                                            (*screen)[4], (*pet)[3],    (*pet)[4]};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const auto value = integer(sources[i]);
    if (!value) return std::nullopt;
    *numbers[i] = *value;
  }
  if (out.screenGeometry.width < 0 || out.screenGeometry.height < 0) return std::nullopt;
  // Both views point into the parser's memory, which ends with decode; the assignments copy the
  // text into the pet.
  out.Hash = hash;
  out.screen = name;
  return out;
}

}  // namespace

wanderkin::Status replaceFile(const std::string& path, std::string_view content) {
  const auto slash = path.find_last_of('/');
  // Without any slash the first test already fails, so `slash` is a real position from here on.
  // The second refuses "/" and "/a/", which name no file.
  if (!path.starts_with('/') || slash + 1 == path.size()) {
    return fail(Error("cannot write " + path + ": not an absolute path to a file"));
  }
  // For "/a" the part before the slash is empty, so the root has to be named outright.
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  if (auto made = wanderkin::makeDirectories(directory); !made) return fail(made.error());
  wanderkin::TemporaryFile temporary;
  // The same directory means the same file system, which a rename cannot cross. For "/d/pets.json"
  // the name starts with ".pets.json.".
  if (auto created = temporary.create(directory, "." + path.substr(slash + 1) + "."); !created) {
    return fail(created.error());
  }
  if (const int written = wanderkin::writeAll(temporary.fd(), content.data(), content.size())) {
    return fail(wanderkin::osError("write", temporary.name(), written));
  }
  // Comes before publish, so that a failed flush or close is found while the old file is still in
  // place.
  if (const int closed = temporary.finish(wanderkin::TemporaryFile::Flush::toDisk)) {
    return fail(wanderkin::osError("close", temporary.name(), closed));
  }
  if (auto published = temporary.publish(path); !published) return fail(published.error());
  return {};
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit, bool ownOnly) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0);
  const wanderkin::Descriptor file(open(path.c_str(), flags));
  if (!file) return std::nullopt;
  struct stat info {};
  // Asks the open descriptor rather than the path, so the owner tested is that of the very file
  // read below, even if the path is renamed meanwhile.
  if (ownOnly && (fstat(file.get(), &info) != 0 || info.st_uid != geteuid())) return std::nullopt;
  return wanderkin::readBounded(file.get(), limit);
}

namespace state {

wanderkin::Result<std::string> encode(const std::vector<RememberedPet>& pets) {
  if (pets.size() > kMaxRememberedPets) {
    return fail(Error("cannot keep " + std::to_string(pets.size()) + " pets: at most " +
                      std::to_string(kMaxRememberedPets) + " are kept"));
  }
  // The views point into `pets`, which outlives this set.
  std::set<std::string_view> hashes;
  std::string out = "{\"Version\":" + std::to_string(kVersion) + ",\"Pets\":[";
  for (const RememberedPet& pet : pets) {
    if (!wanderkin::isHash(pet.Hash)) {
      return fail(
          Error("cannot keep a pet whose hash is not 64 lower-case "
                "hexadecimal digits"));
    }
    if (!hashes.insert(pet.Hash).second) {
      return fail(Error("cannot keep the pet " + pet.Hash + " twice"));
    }
    // JSON must be UTF-8, so one bad name would make decode refuse the whole file and lose the
    // other pets too.
    if (!simdjson::validate_utf8(pet.screen.data(), pet.screen.size())) {
      return fail(Error("cannot keep the pet " + pet.Hash + ": its screen's name is not UTF-8"));
    }
    if (pet.screenGeometry.width < 0 || pet.screenGeometry.height < 0) {
      return fail(Error("cannot keep the pet " + pet.Hash + ": its screen has a negative size"));
    }
    // This pet's hash is already in the set, so a size of 1 marks the first pet, which takes no
    // comma before it. The hash needs no escaping, being only hexadecimal digits.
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
    out.append(pet.hidden ? ",\"Hidden\":true}" : "}");
  }
  out.append(pets.empty() ? "]}\n" : "\n]}\n");
  if (out.size() > kMaxBytes) {
    return fail(Error("cannot keep these pets: they take more than " + std::to_string(kMaxBytes) +
                      " bytes"));
  }
  return out;
}

std::optional<std::vector<RememberedPet>> decode(std::string_view content) {
  if (content.size() > kMaxBytes) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // The parser owns what `root` and the elements below refer to, so it must live until the last
  // pet is decoded.
  if (parser.parse(content.data(), content.size()).get(root)) return std::nullopt;
  const auto top = fields(root, std::array<std::string_view, 2>{"Version", "Pets"});
  if (!top) return std::nullopt;
  int64_t version = 0;
  if ((*top)[0].get_int64().get(version) || version != kVersion) return std::nullopt;
  simdjson::dom::array list;
  if ((*top)[1].get_array().get(list) || list.size() > kMaxRememberedPets) return std::nullopt;
  std::vector<RememberedPet> pets;
  std::set<std::string> hashes;
  for (const simdjson::dom::element item : list) {
    auto pet = decodePet(item);
    // One bad or repeated pet drops the whole list, not just itself.
    if (!pet || !hashes.insert(pet->Hash).second) return std::nullopt;
    pets.push_back(std::move(*pet));
  }
  return pets;
}

wanderkin::Result<std::string> xdgPath(std::string_view xdgStateHome, std::string_view home) {
  // Relative values are invalid by the XDG rules and ignored, as every desktop does.
  if (xdgStateHome.starts_with('/'))
    return wanderkin::joinPath(xdgStateHome, "wanderkin/pets.json");
  // Reached also when XDG_STATE_HOME is set but relative.
  if (home.starts_with('/')) return wanderkin::joinPath(home, ".local/state/wanderkin/pets.json");
  return fail(
      Error("no place to keep the pets: neither XDG_STATE_HOME nor HOME is an absolute "
            "path"));
}

wanderkin::Result<std::string> macPath(std::string_view home, std::string_view appId) {
  if (!home.starts_with('/')) {
    return fail(Error("no place to keep the pets: HOME is not an absolute path"));
  }
  return wanderkin::joinPath(home,
                             "Library/Application Support/" + std::string(appId) + "/pets.json");
}

wanderkin::Status save(const std::string& path, const std::vector<RememberedPet>& pets) {
  if (pets.empty()) {
    // ENOENT means there was no file to remove, which is the state wanted.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(wanderkin::osError("unlink", path, errno));
    }
    return {};
  }
  // Encoded in full before the disk is touched, so a refused set never reaches replaceFile.
  const auto content = encode(pets);
  if (!content) return fail(content.error());
  return replaceFile(path, *content);
}

std::optional<std::vector<RememberedPet>> load(const std::string& path) {
  const auto content = readSmallFile(path, kMaxBytes, /*ownOnly=*/true);
  if (!content) return std::nullopt;
  return decode(*content);
}

}  // namespace state
}  // namespace meadow
