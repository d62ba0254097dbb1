#include "pack.h"

#include <algorithm>

#include "animation.h"
#include "manifest.h"

namespace kennel {

namespace {

constexpr uint64_t kMaxMembers = 16000;
constexpr int64_t kJsonLimit = int64_t{8} * 1024 * 1024;
constexpr size_t kMaxName = 600;
constexpr int64_t kMinTick = 16;
constexpr int64_t kMaxTick = 125;

// Reads a JSON member and decodes it; here even an archive-layer error is the pack's fault.
template <class Record>
Result<Record> readJson(const Members& members, const std::string& name,
                        Result<Record> (*decode)(std::string_view)) {
  auto bytes = readEntry(members, name, kJsonLimit);
  if (!bytes) return fail(packError());
  auto record = decode(*bytes);
  if (!record) return fail(packError());
  return record;
}

}  // namespace

Result<Members> indexMembers(const zip::Archive& archive) {
  if (archive.count() > kMaxMembers) return fail(packError());
  Members members;
  members.archive = &archive;
  members.entries.reserve(static_cast<size_t>(archive.count()));
  auto indexed = archive.forEach([&members](zip::Entry&& entry) -> Status {
    // The name lives on as the key only; the index is the largest thing a pack makes us hold.
    std::string name = std::move(entry.name);
    if (!members.entries.try_emplace(std::move(name), std::move(entry)).second) {
      return fail(packError());
    }
    return {};
  });
  if (!indexed) return fail(indexed.error());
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
  const auto found = members.entries.find(name);
  if (found == members.entries.end() || limit < 0) return fail(packError());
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

Result<Pet> readPack(const std::string& path, bool encoded) {
  auto archive = zip::Archive::open(path);
  if (!archive) return fail(archive.error());
  auto members = indexMembers(*archive);
  if (!members) return fail(members.error());

  auto manifest = readJson<Manifest>(*members, "manifest.json", decodeManifest);
  if (!manifest) return fail(manifest.error());
  if (manifest->SchemaVersion != 2 || manifest->Status != "ready" ||
      manifest->Character != "character.json" || manifest->Name.empty() ||
      manifest->Name.size() > kMaxName) {
    return fail(packError());
  }
  auto sheet = readJson<CharacterSheet>(*members, manifest->Character, decodeCharacterSheet);
  if (!sheet) return fail(sheet.error());

  Pet pet;
  pet.ImagesEncoded = encoded;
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

}  // namespace kennel
