#include "pack.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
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

// The images of a pack inflated ahead of its conversion, on threads of their own, in the order
// the conversion reads them: inflating is most of a conversion's work, and each member inflates
// on its own. The conversion still takes each image in its order and meets its errors in that
// order, so the first error is the one it met before; what was inflated past it is dropped. Only
// kWindow images are held ahead of the conversion, each of at most kMostAhead bytes (larger ones
// it reads itself), so the memory read ahead stays small beside the text of the images.
class ReadAhead {
 public:
  static constexpr size_t kWindow = 8;
  static constexpr uint64_t kMostAhead = uint64_t{1} << 20;
  // Below this much compressed data in all, a thread costs more than it saves.
  static constexpr uint64_t kWorthFrom = uint64_t{1} << 20;
  static constexpr unsigned kThreads = 3;

  ReadAhead(const Members& members, const std::vector<std::string>& plan) : members_(members) {
    uint64_t compressed = 0;
    for (const std::string& name : plan) {
      const zip::Entry* entry = findEntry(members, name);
      slots_.push_back({name, entry, {}, {}, false});
      if (entry != nullptr) compressed += entry->compressedSize;
    }
    if (compressed < kWorthFrom) return;
    for (unsigned i = 0; i < kThreads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // readEntry, served from the images read ahead when `name` is the next one planned.
  Status read(const std::string& name, int64_t limit, std::string& bytes) {
    if (threads_.empty() || taken_ >= slots_.size() || slots_[taken_].name != name) {
      return readEntry(members_, name, limit, bytes);
    }
    Slot& slot = slots_[taken_];
    bytes.clear();
    if (limit < 0 || slot.entry == nullptr || slot.entry->size > static_cast<uint64_t>(limit)) {
      take();
      return fail(packError());
    }
    if (slot.entry->size > kMostAhead) {
      take();
      return readFound(members_, *slot.entry, limit, bytes, nullptr);
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return slot.done; });
    lock.unlock();
    bytes.swap(slot.bytes);
    slot.bytes = std::string();
    take();  // no thread touches a slot that is done
    return std::move(slot.status);
  }

 private:
  struct Slot {
    std::string name;
    const zip::Entry* entry;
    std::string bytes;
    Status status;
    bool done;
  };

  void take() {
    {
      const std::lock_guard lock(mutex_);
      ++taken_;
    }
    wake_.notify_all();
  }

  void work() {
    const auto scratch = zip::newScratch();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + kWindow; });
      if (stop_ || next_ >= slots_.size()) return;
      Slot& slot = slots_[next_++];
      lock.unlock();
      // A slot not read here the conversion reads itself, or refuses.
      if (slot.entry != nullptr && slot.entry->size <= kMostAhead) {
        slot.status = readFound(members_, *slot.entry, static_cast<int64_t>(slot.entry->size),
                                slot.bytes, scratch.get());
      }
      lock.lock();
      slot.done = true;
      done_.notify_all();
    }
  }

  const Members& members_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // to the threads: a slot was taken, or stop
  std::condition_variable done_;  // to the conversion: a slot is done
  size_t next_ = 0;               // the next slot a thread reads
  size_t taken_ = 0;              // the next slot the conversion takes
  bool stop_ = false;
};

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
  ReadAhead ahead(*members, plannedImages(*sheet, manifest->Controls));
  const EntryReader reader = [&ahead](const std::string& name, int64_t limit, std::string& bytes) {
    return ahead.read(name, limit, bytes);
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
