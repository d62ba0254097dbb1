#include "pack.h"

#include <algorithm>
#include <vector>

#include "animation.h"
#include "digest.h"
#include "manifest.h"

namespace kennel {

namespace {

constexpr uint64_t kMaxMembers = 16000;
constexpr auto kJsonLimit = static_cast<int64_t>(kMaxText);  // 8 MiB, all the decoders take
constexpr size_t kMaxName = 600;
constexpr int64_t kMinTick = 16;
constexpr int64_t kMaxTick = 125;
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
  if (archive.count() > kMaxMembers) return fail(packError());
  Members members;
  members.archive = &archive;
  members.entries.reserve(static_cast<size_t>(archive.count()));
  std::vector<zip::Extent> extents;
  extents.reserve(static_cast<size_t>(archive.count()));
  auto indexed = archive.forEach([&](zip::Entry&& entry) -> Status {
    extents.push_back({entry.offset, entry.compressedSize});
    // The name lives on as the key only, or its digest: the index holds up to 16,000 of them.
    std::string name = std::move(entry.name);
    auto* into = &members.entries;
    if (name.size() > kWholeName) {
      name = digestOf(name);
      into = &members.longer;
    }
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

Status readEntry(const Members& members, const std::string& name, int64_t limit,
                 std::string& bytes) {
  bytes.clear();
  if (limit < 0) return fail(packError());
  const auto* map = &members.entries;
  const std::string* key = &name;
  std::string digest;
  if (name.size() > kWholeName) {
    digest = digestOf(name);
    key = &digest;
    map = &members.longer;
  }
  const auto found = map->find(*key);
  if (found == map->end()) return fail(packError());
  const zip::Entry& entry = found->second;
  if (entry.size > static_cast<uint64_t>(limit)) return fail(packError());
  auto member = members.archive->open(entry);
  if (!member) return fail(member.error());
  if (auto read = member->readInto(static_cast<uint64_t>(limit), bytes);
      !read || bytes.size() != entry.size) {
    bytes.clear();
    return fail(packError());
  }
  return {};
}

namespace {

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
  const EntryReader reader = [&members](const std::string& name, int64_t limit,
                                        std::string& bytes) {
    return readEntry(*members, name, limit, bytes);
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
