#include "store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "digest.h"
#include "files.h"
#include "io.h"
#include "pack.h"
#include "text.h"
#include "unnamed.h"

namespace kennel {

namespace {

constexpr uint64_t kReadLimit = kPackLimit + 1;
// Pieces of this size take few system calls and still hash while in cache.
constexpr size_t kChunk = 256 * 1024;

std::atomic<bool> unnamedTemporaries{true};
// How often and how long a named temporary file waits for a reclaim to let go of the directory.
constexpr int kDirectoryWaits = 1000;
constexpr std::chrono::milliseconds kDirectoryWait{2};

// The prefixes of temporary names; a temporary file is <prefix><decimal number>.
constexpr std::string_view kImportPrefix = "import-";
constexpr std::string_view kLabelPrefix = "label-";

bool isTemporaryName(std::string_view name) {
  for (const std::string_view prefix : {kImportPrefix, kLabelPrefix}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view number = name.substr(prefix.size());
    return !number.empty() && number.size() <= 10 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

int lockNow(int fd, int operation) {
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Takes the lock `operation` on `fd`, waiting while another run holds a conflicting one, but for no
// more than the `waits` left of this run's patience, which the waits use up; 0, EWOULDBLOCK when
// the patience ran out, or the errno of a file system that cannot lock.
int lockWaiting(int fd, int operation, int& waits) {
  for (;;) {
    const int locked = lockNow(fd, operation);
    if (locked != EWOULDBLOCK || waits <= 0) return locked;
    --waits;
    std::this_thread::sleep_for(kDirectoryWait);
  }
}

// The library directory, open to be locked.
Result<wanderkin::Descriptor> openDirectory(const std::string& directory) {
  wanderkin::Descriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(osError("open", directory, errno));
  return fd;
}

// A file being written into the library. It is created exclusively, mode 0600, and holds an
// exclusive flock from before it has a name until it has none, which tells reclaim() that a live
// run owns it. Where the file system allows, it has no name until publish() (the kernel removes it
// with the process); otherwise it is <directory>/<prefix><n>. Unless published, it is removed when
// the Temporary goes out of scope.
class Temporary {
 public:
  // `waits` is the save's patience with runs that hold the directory (see lockWaiting).
  Status create(const std::string& directory, std::string_view prefix, int& waits);

  // The descriptor to write to; -1 once finish() has closed it.
  int fd() const { return file_.fd(); }
  // Where readers can open the file: its name, or a path to the unnamed file.
  const std::string& path() const { return path_; }
  // How messages name it: its name, or the directory that will hold it.
  const std::string& shown() const { return unnamed_ ? directory_ : path_; }

  // Closes the write descriptor (TemporaryFile::finish). The file and its lock live on in a
  // duplicate of the descriptor until the Temporary goes.
  int finish() { return file_.finish(wanderkin::TemporaryFile::Flush::no); }

  // Gives the file the name `final`, replacing whatever is there in one step.
  Status publish(const std::string& final);

 private:
  Status createUnnamed(int fd);
  Status createNamed(int& waits);

  std::string directory_;
  std::string prefix_;
  std::string path_;
  bool unnamed_ = false;
  // Before file_, so that it goes after it: the file is still locked while its name goes, and no
  // reclaim() takes it for a stray meanwhile.
  wanderkin::Descriptor holder_;
  wanderkin::TemporaryFile file_;
};

Status Temporary::create(const std::string& directory, std::string_view prefix, int& waits) {
  directory_ = directory;
  prefix_ = prefix;
  if (unnamedTemporaries) {
    const int fd = openUnnamed(directory);
    if (fd >= 0) return createUnnamed(fd);
    if (errno != EOPNOTSUPP) return fail(osError("open", directory, errno));
  }
  return createNamed(waits);
}

Status Temporary::createUnnamed(int fd) {
  file_.adopt(fd);
  unnamed_ = true;
  if (const int locked = lockNow(file_.fd(), LOCK_EX); locked != 0) {
    return fail(osError("flock", directory_, locked));
  }
  holder_.reset(fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0));
  if (!holder_) return fail(osError("dup", directory_, errno));
  path_ = unnamedPath(holder_.get());
  return {};
}

Status Temporary::createNamed(int& waits) {
  // reclaim() runs only with the directory locked exclusively; holding it shared from before the
  // name exists until the file is locked keeps a new, not yet locked file from looking like a
  // stray. A file system that cannot lock the directory cannot lock it for reclaim() either, so
  // there nothing is reclaimed and going on without the lock is safe. A reclaim takes
  // milliseconds; one that holds the directory for longer (a stopped process) is waited for within
  // the save's patience, as going on without the lock exposes only the moment between creating
  // and locking.
  auto directory = openDirectory(directory_);
  if (!directory) return fail(directory.error());
  (void)lockWaiting(directory->get(), LOCK_SH, waits);
  if (auto created = file_.create(directory_, prefix_); !created) return fail(created.error());
  path_ = file_.name();
  if (const int locked = lockNow(file_.fd(), LOCK_EX); locked != 0) {
    return fail(osError("flock", path_, locked));
  }
  directory->reset();
  holder_.reset(fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0));
  if (!holder_) return fail(osError("dup", path_, errno));
  return {};
}

Status Temporary::publish(const std::string& final) {
  if (unnamed_ && file_.name().empty()) {
    // An unnamed file cannot replace another, so it takes a temporary name (still locked) and is
    // renamed from there.
    auto name = wanderkin::claimTemporaryName(
        directory_, prefix_, "link",
        [this](const std::string& candidate) { return linkUnnamed(holder_.get(), candidate); });
    if (!name) return fail(name.error());
    file_.own(std::move(*name));
  }
  return file_.publish(final);
}

// Removes the temporary files that killed runs left in `directory`: regular files under a
// temporary name that no live run holds locked. Never waits: when another run holds the directory
// (creating a named temporary file, or reclaiming) this run leaves the strays to a later one. Any
// failure only leaves a stray where it is.
void reclaim(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) return;
  const int fd = dirfd(listing.get());
  if (lockNow(fd, LOCK_EX) != 0) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing.get())) {
    if (isTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    // Opened only to be locked: never followed, never waited on.
    const wanderkin::Descriptor stray(
        openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!stray) continue;
    struct stat opened {};
    struct stat current {};
    // A lock taken here means that no live run holds the file. The name must still lead to it: its
    // run may have renamed it meanwhile, and another run taken the name.
    if (fstat(stray.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        lockNow(stray.get(), LOCK_EX) == 0 &&
        fstatat(fd, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
        current.st_dev == opened.st_dev && current.st_ino == opened.st_ino) {
      unlinkat(fd, name.c_str(), 0);
    }
  }
}

// The temporary file of one save.
class FileSink : public Sink {
 public:
  FileSink(int fd, const std::string& path) : fd_(fd), path_(path) {}

  size_t take(const char* data, size_t size) override {
    if (error_) return 0;
    const size_t accepted = static_cast<size_t>(std::min<uint64_t>(size, room()));
    if (const int failure = wanderkin::writeAll(fd_, data, accepted); failure != 0) {
      error_ = osError("write", path_, failure);
      return 0;
    }
    count_ += accepted;
    return accepted;
  }

  uint64_t room() const override { return error_ ? 0 : kReadLimit - count_; }

  uint64_t count() const { return count_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  int fd_;
  const std::string& path_;
  uint64_t count_ = 0;
  std::optional<Error> error_;
};

// Below this many bytes to hash, a thread to hash them on costs more than it saves: a new thread
// starts on the CPU of the one that starts it, and the two share it for the first milliseconds.
constexpr uint64_t kAlongsideFrom = uint64_t{1} << 20;

// Runs `side` on a thread of its own while `main` runs on this one when `size` bytes make it
// worth a thread; otherwise, or where no thread can be started, one after the other. Each must
// leave the other's data alone.
template <class Side, class Main>
void alongside(uint64_t size, Side&& side, Main&& main) {
  std::optional<std::thread> thread;
  if (size >= kAlongsideFrom) {
    try {
      thread.emplace(std::ref(side));
    } catch (const std::system_error&) {
    }
  }
  main();
  if (thread) {
    thread->join();
  } else {
    side();
  }
}

// The SHA-256 of the open file `fd` (`path` in messages) from its start, of which `expected` bytes
// are likely; reads at most kReadLimit bytes with pread, so the descriptor may be read elsewhere
// too. `count` is how many were read.
Result<std::string> hashFile(int fd, const std::string& path, uint64_t expected, uint64_t& count) {
  Sha256 sum(expected);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  count = 0;
  while (count < kReadLimit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, kReadLimit - count));
    const auto n = wanderkin::readUpTo(fd, buffer.get(), want, count);
    if (!n) return fail(osError("read", path, n.error()));
    sum.update(buffer.get(), *n);
    count += *n;
    if (*n < want) break;
  }
  return sum.hex();
}

// The file at `path` opened for digest(): a regular file of at most kPackLimit bytes, which
// `size` then holds.
Result<wanderkin::Descriptor> openForDigest(const std::string& path, uint64_t& size) {
  wanderkin::Descriptor file(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return fail(osError("open", path, errno));
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return fail(osError("stat", path, errno));
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kPackLimit) {
    return fail(packError());
  }
  size = static_cast<uint64_t>(info.st_size);
  return file;
}

// digest() of the file that openForDigest() opened.
Result<std::string> digestOpen(int fd, const std::string& path, uint64_t size) {
  uint64_t count = 0;
  auto sum = hashFile(fd, path, size, count);
  if (count > kPackLimit) return fail(packError());
  return sum;
}

// Reads exactly `size` bytes at `offset` of `fd`; false on a failure or an early end.
bool readAll(int fd, char* into, size_t size, uint64_t offset) {
  const auto n = wanderkin::readUpTo(fd, into, size, offset);
  return n && *n == size;
}

// Whether `info` shows a file as save leaves one: a regular file of this user, mode 0600, under
// this one name. Only such a file may stay in place of a fresh copy; one that others may write, or
// that has a name outside the library, would stay theirs to change.
bool isOurs(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 07777) == 0600 &&
         info.st_nlink == 1;
}

// The file at `path` when it is one of ours (isOurs; a link is not followed, a FIFO not waited on)
// of exactly `size` bytes; otherwise nothing is open.
wanderkin::Descriptor openOursOfSize(const std::string& path, uint64_t size) {
  wanderkin::Descriptor file(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file && (fstat(file.get(), &info) != 0 || !isOurs(info) ||
               static_cast<uint64_t>(info.st_size) != size)) {
    file.reset();
  }
  return file;
}

// Which file a name led to.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> idOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// The file at `path` when it is one of ours that already holds what the first `size` bytes of
// `fd` hold. Replacing a file with a copy of itself would change nothing but cost the file system
// a flush of the new copy and the freeing of the old; any doubt (a read failure, a file not of
// ours) says no.
std::optional<FileId> holdsSame(const std::string& path, int fd, uint64_t size) {
  const wanderkin::Descriptor stored = openOursOfSize(path, size);
  struct stat info {};
  if (!stored || fstat(stored.get(), &info) != 0) return std::nullopt;
  const auto ours = std::make_unique_for_overwrite<char[]>(kChunk);
  const auto theirs = std::make_unique_for_overwrite<char[]>(kChunk);
  for (uint64_t at = 0; at < size;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
    if (!readAll(fd, ours.get(), n, at) || !readAll(stored.get(), theirs.get(), n, at) ||
        std::memcmp(ours.get(), theirs.get(), n) != 0) {
      return std::nullopt;
    }
    at += n;
  }
  // Nothing past the compared bytes: the file did not grow meanwhile.
  char past = 0;
  if (pread(stored.get(), &past, 1, static_cast<off_t>(size)) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// Writes the label <sum>.name; any failure only leaves an earlier label as it was, and a label of
// ours that already reads `name` is left as it is.
void writeLabel(const std::string& directory, const std::string& sum, const std::string& name,
                int& waits) {
  const std::string final = wanderkin::joinPath(directory, sum + ".name");
  if (const wanderkin::Descriptor label = openOursOfSize(final, name.size())) {
    std::string held(name.size(), '\0');
    if (readAll(label.get(), held.data(), held.size(), 0) && held == name) return;
  }
  Temporary temporary;
  if (!temporary.create(directory, kLabelPrefix, waits)) return;
  const int written = wanderkin::writeAll(temporary.fd(), name.data(), name.size());
  const int closed = temporary.finish();
  if (written != 0 || closed != 0) return;
  (void)temporary.publish(final);
}

}  // namespace

Status FileSource::pour(Sink& sink) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    const uint64_t room = sink.room();
    if (room == 0) return {};
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, room));
    const auto n = wanderkin::readUpTo(fd_, buffer.get(), want);
    if (!n) return fail(osError("read", path_, n.error()));
    if (sink.take(buffer.get(), *n) < *n || *n < want) return {};
  }
}

void useUnnamedTemporaries(bool use) { unnamedTemporaries = use; }

Result<std::string> digest(const std::string& path) {
  uint64_t size = 0;
  auto file = openForDigest(path, size);
  if (!file) return fail(file.error());
  return digestOpen(file->get(), path, size);
}

Result<Pet> cached(const std::string& directory, const std::string& hash) {
  if (!wanderkin::isHash(hash)) return fail(packError());
  const std::string path = wanderkin::joinPath(directory, hash + ".zip");
  uint64_t size = 0;
  auto file = openForDigest(path, size);
  if (!file) return fail(packError());
  // The digest and the conversion each read the file; they run side by side, and the digest
  // still decides first. Both read the one descriptor: another file renamed over the name
  // meanwhile is never read.
  Result<std::string> sum;
  Result<Pet> pet;
  alongside(
      size, [&] { sum = digestOpen(file->get(), path, size); },
      [&] { pet = readPack(file->get(), path); });
  if (!sum || *sum != hash) return fail(packError());
  if (!pet) return fail(pet.error());
  pet->Hash = hash;
  return pet;
}

Result<Pet> save(const std::string& directory, Source& source, const std::string& expectedHash,
                 const std::string& expectedSlug) {
  reclaim(directory);
  // How long this save waits, all told, for runs that hold the directory.
  int waits = kDirectoryWaits;
  Temporary temporary;
  if (auto created = temporary.create(directory, kImportPrefix, waits); !created) {
    return fail(created.error());
  }

  FileSink sink(temporary.fd(), temporary.shown());
  const Status poured = source.pour(sink);
  const int closed = temporary.finish();
  // A disk failure stops the source too; it is the cause, whatever the source then reports.
  if (sink.error()) return fail(*sink.error());
  if (!poured) return fail(poured.error());
  if (closed != 0) return fail(osError("close", temporary.shown(), closed));

  if (sink.count() > kPackLimit) return fail(packError());

  // The archive is hashed from the file, beside its conversion: hashing a large pack takes as long
  // as converting it. The hash still decides first. Both read this one descriptor, so what is
  // converted is what was hashed.
  const wanderkin::Descriptor reader(open(temporary.path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader) return fail(osError("open", temporary.shown(), errno));
  Result<std::string> sum;
  Result<Pet> pet;
  uint64_t hashed = 0;
  std::optional<FileId> stored;  // the file under the final name that holds these very bytes
  alongside(
      sink.count(),
      [&] {
        sum = hashFile(reader.get(), temporary.shown(), sink.count(), hashed);
        if (sum)
          stored = holdsSame(wanderkin::joinPath(directory, *sum + ".zip"), reader.get(), hashed);
      },
      [&] { pet = readPack(reader.get(), temporary.path()); });
  if (!sum) return fail(sum.error());
  if (hashed != sink.count()) return fail(osError("read", temporary.shown(), EIO));
  if (!expectedHash.empty() && *sum != expectedHash) return fail(packError());
  if (!pet) return fail(pet.error());
  if (!expectedSlug.empty() && pet->Slug != expectedSlug) return fail(packError());
  pet->Hash = *sum;

  // The archive and its label are published under the directory's shared lock, which remove()
  // takes exclusively, so that a remove never falls between them: it finds both or neither, and
  // never leaves a label without its archive. A file system that cannot lock lets no remove run;
  // a run that holds the directory beyond the save's patience (a stopped one) is not waited for.
  auto held = openDirectory(directory);
  if (!held) return fail(held.error());
  (void)lockWaiting(held->get(), LOCK_SH, waits);
  const std::string archive = wanderkin::joinPath(directory, *sum + ".zip");
  // The file compared may have been removed since, or replaced.
  if (!stored || idOf(archive) != stored) {
    if (auto published = temporary.publish(archive); !published) return fail(published.error());
  }
  writeLabel(directory, *sum, pet->Name, waits);
  return pet;
}

Status remove(const std::string& directory, const std::string& hash) {
  if (!wanderkin::isHash(hash)) return fail(packError());
  auto held = openDirectory(directory);
  if (!held) return fail(held.error());
  // Never without the lock: a save publishing meanwhile could leave its label alone.
  int waits = kDirectoryWaits;
  if (const int locked = lockWaiting(held->get(), LOCK_EX, waits); locked != 0) {
    return fail(osError("flock", directory, locked));
  }
  const int fd = held->get();
  const std::string archive = hash + ".zip";
  const std::string label = hash + ".name";
  struct stat info {};
  if (fstatat(fd, archive.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return fail(packError());
    return fail(osError("stat", wanderkin::joinPath(directory, archive), errno));
  }
  if (S_ISDIR(info.st_mode)) return fail(packError());  // nothing that save stores
  // The label goes first: a run killed in between leaves an archive that list still names from
  // the pack itself.
  if (unlinkat(fd, label.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(osError("unlink", wanderkin::joinPath(directory, label), errno));
  }
  if (unlinkat(fd, archive.c_str(), 0) != 0) {
    return fail(osError("unlink", wanderkin::joinPath(directory, archive), errno));
  }
  return {};
}

Result<Pet> importFile(const std::string& directory, const std::string& path) {
  const wanderkin::Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(osError("open", path, errno));
  FileSource source(file.get(), path);
  return save(directory, source, "", "");
}

}  // namespace kennel
