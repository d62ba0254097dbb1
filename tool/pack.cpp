#include "pack.h"

#include <algorithm>
#include <vector>

#include "animation.h"
#include "digest.h"
#include "manifest.h"
#include "readahead.h"

namespace kennel {

namespace {

constexpr uint64_t kMaxMembers = 16000;
constexpr auto kJsonLimit = static_cast<int64_t>(kMaxText);  // 8 MiB, all the decoders take
constexpr size_t kMaxName = 600;
constexpr int64_t kMinTick = 16;
constexpr int64_t kMaxTick = 125;
// 7 + 64 + 4 = 75 bytes. Indexing and lookup both choose their map by this value, so they must go
// on using the same one.
constexpr size_t kWholeName = 75;  // "images/" + 64 hexadecimal digits + ".png"

// The key of a name longer than kWholeName in Members::longer.
std::string digestOf(std::string_view name) { return sha256(name); }

// Reads a JSON member and decodes it against what is left of the pack's record budget; here
// even an archive-layer error is the pack's fault.
template <class Record>
Result<Record> readJson(const Members& members, const std::string& name, size_t& budget,
                        Result<Record> (*decode)(std::string_view, size_t&)) {
  auto bytes = readEntry(members, name, kJsonLimit);
  if (!bytes) return fail(packError());
  auto record = decode(*bytes, budget);
  if (!record) return fail(packError());
  return record;
}

}  // namespace

Result<Members> indexMembers(const zip::Archive& archive) {
  // Checked before the reserve calls below, which take memory according to this count.
  if (archive.count() > kMaxMembers) return fail(packError());
  Members members;
  members.archive = &archive;
  members.entries.reserve(static_cast<size_t>(archive.count()));
  std::vector<zip::Extent> extents;
  extents.reserve(static_cast<size_t>(archive.count()));
  auto indexed = archive.forEach([&](zip::Entry&& entry) -> Status {
    // The extent is noted before the entry is moved into the map; checkDisjoint needs the extents
    // of all members together.
    extents.push_back({entry.offset, entry.compressedSize});
    // The name lives on as the key only, or its digest: the index holds up to 16,000 of them.
    std::string name = std::move(entry.name);
    auto* into = &members.entries;
    if (name.size() > kWholeName) {
      name = digestOf(name);
      into = &members.longer;
    }
    // try_emplace inserts nothing when the key is already there, which is how a second member of
    // the same name is noticed, whether it is keyed by name or by digest.
    if (!into->try_emplace(std::move(name), std::move(entry)).second) return fail(packError());
    return {};
  });
  if (!indexed) return fail(indexed.error());
  if (auto separate = archive.checkDisjoint(extents); !separate) return fail(separate.error());
  return members;
}

Result<std::string> readEntry(const Members& members, const std::string& name, int64_t limit) {
  std::string bytes;
  if (auto read = readEntry(members, name, limit, bytes); !read) return fail(read.error());
  return bytes;
}

namespace {

// The entry of `name`, or none.
const zip::Entry* findEntry(const Members& members, const std::string& name) {
  const auto* map = &members.entries;
  const std::string* key = &name;
  std::string digest;
  if (name.size() > kWholeName) {
    digest = digestOf(name);
    key = &digest;
    map = &members.longer;
  }
  const auto found = map->find(*key);
  return found == map->end() ? nullptr : &found->second;
}

// readEntry's reading of a member that is there and within the limit.
Status readFound(const Members& members, const zip::Entry& entry, int64_t limit, std::string& bytes,
                 zip::Scratch* scratch) {
  auto member = members.archive->open(entry);
  if (!member) return fail(member.error());
  const auto read = scratch != nullptr
                        ? member->readInto(static_cast<uint64_t>(limit), bytes, *scratch)
                        : member->readInto(static_cast<uint64_t>(limit), bytes);
  if (!read || bytes.size() != entry.size) {
    bytes.clear();
    return fail(packError());
  }
  return {};
}

}  // namespace

Status readEntry(const Members& members, const std::string& name, int64_t limit,
                 std::string& bytes) {
  bytes.clear();
  if (limit < 0) return fail(packError());
  const zip::Entry* entry = findEntry(members, name);
  if (entry == nullptr) return fail(packError());
  if (entry->size > static_cast<uint64_t>(limit)) return fail(packError());
  return readFound(members, *entry, limit, bytes, nullptr);
}

namespace {

// Below this much compressed image data in all, a thread costs more than it saves.
constexpr uint64_t kAheadFrom = uint64_t{1} << 20;
constexpr unsigned kAheadThreads = 3;

Result<Pet> convert(const zip::Archive& archive) {
  auto members = indexMembers(archive);
  if (!members) return fail(members.error());

  size_t budget = kRecordBudget;  // shared by the two records
  auto manifest = readJson<Manifest>(*members, "manifest.json", budget, decodeManifest);
  if (!manifest) return fail(manifest.error());
  if (manifest->SchemaVersion != 2 || manifest->Status != "ready" ||
      manifest->Character != "character.json" || manifest->Name.empty() ||
      manifest->Name.size() > kMaxName) {
    return fail(packError());
  }
  auto sheet =
      readJson<CharacterSheet>(*members, manifest->Character, budget, decodeCharacterSheet);
  if (!sheet) return fail(sheet.error());

  Pet pet;
  pet.Name = std::move(manifest->Name);
  pet.Slug = std::move(manifest->Slug);
  pet.Tick = std::max(std::min(manifest->TickMs, kMaxTick), kMinTick);
  // The images are inflated ahead of the conversion, on threads, in the order it reads them:
  // inflating is most of a conversion's work, and each member inflates on its own.
  const std::vector<std::string> plan = plannedImages(*sheet, manifest->Controls);
  std::vector<const zip::Entry*> entries;
  std::vector<uint64_t> sizes;
  uint64_t compressed = 0;
  for (const std::string& name : plan) {
    const zip::Entry* entry = findEntry(*members, name);
    entries.push_back(entry);
    sizes.push_back(entry != nullptr ? entry->size : 0);
    if (entry != nullptr) compressed += entry->compressedSize;
  }
  ReadAhead ahead(
      std::move(sizes),
      [&](size_t index, std::string& bytes, zip::Scratch* scratch) -> Status {
        const zip::Entry* entry = entries[index];
        if (entry == nullptr) return fail(packError());
        return readFound(*members, *entry, static_cast<int64_t>(entry->size), bytes, scratch);
      },
      kAheadBytes, compressed >= kAheadFrom ? kAheadThreads : 0);
  // readEntry, served by the read-ahead while the conversion reads what was planned; the limit is
  // the conversion's, known only when it asks.
  const EntryReader reader = [&](const std::string& name, int64_t limit,
                                 std::string& bytes) -> Status {
    const size_t index = ahead.next();
    if (index >= plan.size() || plan[index] != name) {
      return readEntry(*members, name, limit, bytes);
    }
    bytes.clear();
    const zip::Entry* entry = entries[index];
    if (limit < 0 || entry == nullptr || entry->size > static_cast<uint64_t>(limit)) {
      return fail(packError());
    }
    return ahead.take(bytes);
  };
  if (auto built = buildAnimations(*sheet, manifest->Controls, pet, reader); !built) {
    return fail(built.error());
  }
  return pet;
}

}  // namespace

Result<Pet> readPack(const std::string& path) {
  auto archive = zip::Archive::open(path);
  if (!archive) return fail(archive.error());
  return convert(*archive);
}

Result<Pet> readPack(int fd, const std::string& path) {
  auto archive = zip::Archive::open(fd, path);
  if (!archive) return fail(archive.error());
  return convert(*archive);
}

}  // namespace kennel
