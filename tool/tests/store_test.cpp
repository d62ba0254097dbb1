// The library store in process: digests, verified loading, and save's checks and clean-up.
#include "store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "download.h"
#include "driver.h"
#include "packfixture.h"
#include "process.h"
#include "sha256.h"
#include "zipwriter.h"

namespace {

using kennel::packError;
using wanderkin::testing::listDirectory;
using wanderkin::testing::readFile;
using wanderkin::testing::sha256Hex;
using wanderkin::testing::TempDir;
using wanderkin::testing::validPack;
using wanderkin::testing::writeFile;

const std::vector<std::string> kNothing;

// Pushes `bytes` in small pieces, then `zeros` zero bytes (endless when `endless`), counting what
// the sink took; ends with `end`.
class Generated : public kennel::Source {
 public:
  explicit Generated(std::string bytes, uint64_t zeros = 0, bool endless = false)
      : bytes_(std::move(bytes)), zeros_(zeros), endless_(endless) {}

  kennel::Status pour(kennel::Sink& sink) override {
    for (size_t at = 0; at < bytes_.size(); at += 1000) {
      if (!offer(sink, bytes_.data() + at, std::min<size_t>(1000, bytes_.size() - at))) return {};
    }
    const std::string chunk(1 << 16, '\0');
    for (uint64_t left = zeros_; endless_ || left > 0;) {
      const size_t n = endless_ ? chunk.size() : std::min<uint64_t>(left, chunk.size());
      if (!offer(sink, chunk.data(), n)) return {};
      left -= endless_ ? 0 : n;
    }
    for (size_t at = 0; at < tail.size(); at += 1000) {
      if (!offer(sink, tail.data() + at, std::min<size_t>(1000, tail.size() - at))) return {};
    }
    return end;
  }

  std::string tail;
  kennel::Status end;
  uint64_t taken = 0;

 private:
  bool offer(kennel::Sink& sink, const char* data, size_t size) {
    const size_t n = sink.take(data, size);
    taken += n;
    return n == size;
  }

  std::string bytes_;
  uint64_t zeros_;
  bool endless_;
};

// Pours `bytes` in two halves, running `between` when the first half has been taken.
class Interrupted : public kennel::Source {
 public:
  Interrupted(std::string bytes, std::function<void()> between)
      : bytes_(std::move(bytes)), between_(std::move(between)) {}

  kennel::Status pour(kennel::Sink& sink) override {
    const size_t half = bytes_.size() / 2;
    if (sink.take(bytes_.data(), half) < half) return {};
    between_();
    sink.take(bytes_.data() + half, bytes_.size() - half);
    return {};
  }

 private:
  std::string bytes_;
  std::function<void()> between_;
};

// Whether the file system of `directory` has unnamed files, so that save writes through one there.
bool hasUnnamedFiles(const std::string& directory) {
#ifdef O_TMPFILE
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
#endif
  return false;
}

// The two ways save writes its temporary file; the unnamed way falls back to the named one where
// the file system has no unnamed files.
struct Way {
  const char* name;
  bool unnamed;
};
const Way kWays[] = {{"unnamed", true}, {"named", false}};

class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override { kennel::useUnnamedTemporaries(true); }

  kennel::Result<kennel::Pet> save(kennel::Source& source, const std::string& hash = "",
                                   const std::string& slug = "") {
    return kennel::save(dir_.path(), source, hash, slug);
  }
  kennel::Result<kennel::Pet> saveBytes(const std::string& bytes, const std::string& hash = "",
                                        const std::string& slug = "") {
    Generated source(bytes);
    return save(source, hash, slug);
  }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  void forget() {
    for (const std::string& name : listDirectory(dir_.path())) unlink(file(name).c_str());
  }

  TempDir dir_;
};

TEST_F(StoreTest, DigestIsLowerCaseHexOfTheWholeFile) {
  writeFile(file("abc"), "abc");
  EXPECT_EQ(kennel::digest(file("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto missing = kennel::digest(file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + file("missing") + ": No such file or directory");
}

TEST_F(StoreTest, CachedRefusesWhatIsNotAnIntactStoredArchive) {
  const std::string pack = validPack();
  const std::string hash = sha256Hex(pack);
  std::string altered = pack;
  altered[altered.size() / 2] ^= 1;
  writeFile(file(hash + ".zip"), altered);
  // An upper-case hash names the same file on a case-folding disk; it must not reach it.
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  writeFile(file(upper + ".zip"), pack);
  const std::string absent = sha256Hex("absent");
  // Nothing but a regular file is a stored archive: a FIFO is not waited on, and a link is not
  // followed, not even to the intact pack.
  const std::string fifo = sha256Hex("fifo"), zero = sha256Hex("zero");
  ASSERT_EQ(mkfifo(file(fifo + ".zip").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", file(zero + ".zip").c_str()), 0);
  TempDir linked;
  writeFile(linked.path() + "/pack", pack);
  ASSERT_EQ(symlink("pack", (linked.path() + "/" + hash + ".zip").c_str()), 0);
  const auto viaLink = kennel::cached(linked.path(), hash);
  ASSERT_FALSE(viaLink);
  EXPECT_TRUE(viaLink.error().is(packError()));
  const std::vector<std::string> refused = {
      hash, upper, hash.substr(1), hash + "0", absent, "../" + hash.substr(3), "", fifo, zero,
  };
  for (const std::string& name : refused) {
    const auto pet = kennel::cached(dir_.path(), name);
    ASSERT_FALSE(pet) << name;
    EXPECT_TRUE(pet.error().is(packError())) << name;
  }
}

// Whoever can write the library can rename another file over <hash>.zip between the moment it is
// opened and hashed and the moment it is read. Every way a stored pack is served (saved, a link to
// a stored pack, a listing without the label) must then give that pack or refuse, never the other
// pack's record under this hash. The other pack comes in as a hard link or as a symbolic link.
TEST_F(StoreTest, StoredPackIsReadFromTheFileItsDigestWasTakenOf) {
  const std::string pip = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pip);
  const std::string address = "wanderkin-desktop://add/pip/" + hash;
  TempDir outside;
  const std::string genuine = outside.path() + "/pip", other = outside.path() + "/pop";
  writeFile(genuine, pip);
  writeFile(other, validPack("Pop", "pop"));
  struct Swap {
    const char* name;
    int (*make)(const char* from, const char* to);
  };
  const Swap swaps[] = {{"hard link", link}, {"symbolic link", symlink}};
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(swap.name);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string stored = file(hash + ".zip"), staged = file("staged");
      // A rename between two names of one file does nothing; the staged name goes all the same.
      while (!stop) {
        if (link(genuine.c_str(), staged.c_str()) == 0) rename(staged.c_str(), stored.c_str());
        unlink(staged.c_str());
        if (swap.make(other.c_str(), staged.c_str()) == 0) rename(staged.c_str(), stored.c_str());
        unlink(staged.c_str());
      }
    });
    int served = 0, foreign = 0, otherErrors = 0;
    const auto take = [&](const kennel::Result<kennel::Pet>& pet) {
      if (pet) {
        ++(pet->Name == "Pip" && pet->Slug == "pip" ? served : foreign);
      } else if (!pet.error().is(packError()) && !pet.error().is(kennel::downloadUnavailable())) {
        ++otherErrors;
      }
    };
    const kennel::Service nowhere;  // a stored pack needs no host; a refused one finds none
    // On a busy machine the swapper may hold the foreign file in place for whole rounds: the
    // rounds go on until the genuine one has been served too.
    for (int run = 0; run < 300 || (served == 0 && run < 30000); ++run) {
      take(kennel::cached(dir_.path(), hash));
      take(kennel::acquire(dir_.path(), address, nowhere));
      const auto entries = kennel::list(dir_.path());
      if (!entries) ++otherErrors;
      for (const kennel::Entry& entry : entries.value_or(std::vector<kennel::Entry>{})) {
        EXPECT_EQ(entry.Hash, hash);
        ++(entry.Name == "Pip" ? served : foreign);
      }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(otherErrors, 0);
    EXPECT_GT(served, 0);  // the swapper left the pack in place often enough to be served
    forget();
  }
}

TEST_F(StoreTest, SavedPackIsStoredUnderItsDigestWithItsLabel) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const auto pet = saveBytes(pack, hash, "pip");
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(pet->Hash, hash);
  EXPECT_EQ(pet->Name, "Pip");
  EXPECT_EQ(listDirectory(dir_.path()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  EXPECT_EQ(readFile(file(hash + ".zip")), pack);
  EXPECT_EQ(readFile(file(hash + ".name")), "Pip");
  struct stat info {};
  ASSERT_EQ(stat(file(hash + ".zip").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777 & ~0600, 0u);

  const auto again = kennel::cached(dir_.path(), hash);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Hash, hash);
  EXPECT_EQ(again->Slug, "pip");
}

// Saving a pack again keeps a stored archive and label of ours that hold its very bytes (the same
// files, not copies of them), and replaces anything else under their names: other bytes, a link,
// or a file that others may write, that has a name outside the library or that another user owns.
// Whatever was there, a regular file of ours (mode 0600, one name) is left.
TEST_F(StoreTest, SavingAgainKeepsOnlyFilesOfOursThatHoldTheSameBytes) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const std::string archive = file(hash + ".zip");
  const std::string label = file(hash + ".name");
  TempDir outside;
  const std::string elsewhere = outside.path() + "/elsewhere";
  const auto inode = [](const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto openToAll = [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0666), 0); };
  const auto nameOutside = [&](const std::string& path) {
    ASSERT_EQ(link(path.c_str(), elsewhere.c_str()), 0);
  };
  const auto linkToACopy = [&](const std::string& path) {
    writeFile(file("copy"), readFile(path));
    unlink(path.c_str());
    ASSERT_EQ(symlink(file("copy").c_str(), path.c_str()), 0);
  };
  const auto anotherUser = [](const std::string& path) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    bool keepsArchive;
    bool keepsLabel;
    bool asRoot = false;  // only the superuser can give a file to another user
  };
  std::string altered = pack;
  altered[altered.size() / 2] ^= 1;
  const Case cases[] = {
      {"both intact", [] {}, true, true},
      {"archive altered", [&] { writeFile(archive, altered); }, false, true},
      {"archive longer", [&] { writeFile(archive, pack + "x"); }, false, true},
      {"archive a link to a copy", [&] { linkToACopy(archive); }, false, true},
      {"archive open to all", [&] { openToAll(archive); }, false, true},
      {"archive with a name outside", [&] { nameOutside(archive); }, false, true},
      {"archive open to all with a name outside",
       [&] {
         openToAll(archive);
         nameOutside(archive);
       },
       false, true},
      {"archive of another user", [&] { anotherUser(archive); }, false, true, true},
      {"label of another name", [&] { writeFile(label, "Pop"); }, true, false},
      {"label a link to a copy", [&] { linkToACopy(label); }, true, false},
      {"label open to all", [&] { openToAll(label); }, true, false},
      {"label with a name outside", [&] { nameOutside(label); }, true, false},
      {"label open to all with a name outside",
       [&] {
         openToAll(label);
         nameOutside(label);
       },
       true, false},
      {"label of another user", [&] { anotherUser(label); }, true, false, true},
  };
  for (const Case& c : cases) {
    if (c.asRoot && geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    forget();
    unlink(elsewhere.c_str());
    ASSERT_TRUE(saveBytes(pack));
    c.before();
    const auto archiveBefore = inode(archive);
    const auto labelBefore = inode(label);
    const auto again = saveBytes(pack);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(inode(archive) == archiveBefore, c.keepsArchive);
    EXPECT_EQ(inode(label) == labelBefore, c.keepsLabel);
    EXPECT_EQ(readFile(archive), pack);
    EXPECT_EQ(readFile(label), "Pip");
    for (const std::string& path : {archive, label}) {
      struct stat info {};
      ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
      EXPECT_EQ(info.st_nlink, 1u) << path;
      EXPECT_EQ(info.st_uid, geteuid()) << path;
    }
  }
}

// Each refusal leaves the directory as it was, whatever stage refused.
TEST_F(StoreTest, RefusedPacksLeaveNothingBehind) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  struct Case {
    const char* name;
    std::string bytes, hash, slug;
  };
  const Case cases[] = {
      // The digest is tested before the archive is opened, so not even an archive is needed.
      {"digest differs", "not an archive", hash, ""},
      {"digest differs from a valid pack", pack, sha256Hex("other"), "pip"},
      {"slug differs", pack, hash, "pop"},
      {"slug differs only in case", pack, "", "Pip"},
  };
  for (const Case& c : cases) {
    const auto pet = saveBytes(c.bytes, c.hash, c.slug);
    ASSERT_FALSE(pet) << c.name;
    EXPECT_TRUE(pet.error().is(packError())) << c.name << ": " << pet.error().message();
    EXPECT_EQ(listDirectory(dir_.path()), kNothing) << c.name;
  }
}

TEST_F(StoreTest, ArchiveLayerErrorsPassThroughUnchanged) {
  const auto pet = saveBytes("plain text, no archive");
  ASSERT_FALSE(pet);
  EXPECT_FALSE(pet.error().is(packError())) << pet.error().message();
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(StoreTest, SourceErrorIsReturnedAsIs) {
  Generated source("some bytes");
  const kennel::Error broken("read /somewhere: Input/output error");
  source.end = kennel::fail(broken);
  const auto pet = save(source);
  ASSERT_FALSE(pet);
  EXPECT_TRUE(pet.error().is(broken));
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(StoreTest, EndlessSourceIsCutOffOneByteAfterTheLimit) {
  Generated source("", 0, /*endless=*/true);
  const auto pet = save(source);
  ASSERT_FALSE(pet);
  EXPECT_TRUE(pet.error().is(packError()));
  EXPECT_EQ(source.taken, kennel::kPackLimit + 1);
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(StoreTest, EndlessFileIsCutOffToo) {
  const auto pet = kennel::importFile(dir_.path(), "/dev/zero");
  ASSERT_FALSE(pet);
  EXPECT_TRUE(pet.error().is(packError()));
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(StoreTest, PackOfExactlyTheLimitIsAccepted) {
  const auto padded = wanderkin::testing::paddedPack(kennel::kPackLimit);
  Generated source(padded.head, padded.zeros);
  source.tail = padded.tail;
  const auto pet = save(source);
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(source.taken, kennel::kPackLimit);
  struct stat info {};
  ASSERT_EQ(stat(file(pet->Hash + ".zip").c_str(), &info), 0);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), kennel::kPackLimit);
}

// The file-size limit makes the kernel refuse the write past it, as a full disk would. The message
// names an unnamed temporary file by its directory.
TEST_F(StoreTest, WriteFailureGivesTheSystemErrorAndLeavesNothing) {
  for (const Way& way : kWays) {
    kennel::useUnnamedTemporaries(way.unnamed);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1 << 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Generated source("", 1 << 20);
    const auto pet = save(source);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    ASSERT_FALSE(pet) << way.name;
    const std::string written =
        way.unnamed && hasUnnamedFiles(dir_.path()) ? dir_.path() : dir_.path() + "/import-[0-9]+";
    EXPECT_THAT(pet.error().message(),
                ::testing::MatchesRegex("write " + written + ": File too large"))
        << way.name;
    EXPECT_EQ(listDirectory(dir_.path()), kNothing) << way.name;
  }
}

TEST_F(StoreTest, MissingDirectoryGivesTheSystemError) {
  for (const Way& way : kWays) {
    kennel::useUnnamedTemporaries(way.unnamed);
    Generated source("x");
    const auto pet = kennel::save(dir_.path() + "/gone", source, "", "");
    ASSERT_FALSE(pet) << way.name;
    EXPECT_EQ(pet.error().message(), "open " + dir_.path() + "/gone: No such file or directory")
        << way.name;
  }
}

// While it is written, the temporary file has no name at all, or a temporary name that its writer
// holds locked; either way it ends as the archive, mode 0600, with nothing else left.
TEST_F(StoreTest, TemporaryFileIsUnnamedOrLockedWhileItIsWritten) {
  const std::string pack = validPack();
  const std::string hash = sha256Hex(pack);
  for (const Way& way : kWays) {
    const bool unnamed = way.unnamed && hasUnnamedFiles(dir_.path());
    if (way.unnamed && !unnamed) continue;  // the named way, which the next round covers
    kennel::useUnnamedTemporaries(way.unnamed);
    std::vector<std::string> during;
    bool locked = false;
    mode_t mode = 0;
    Interrupted source(pack, [&] {
      during = listDirectory(dir_.path());
      if (during.size() != 1) return;
      const int fd = open(file(during[0]).c_str(), O_RDONLY | O_CLOEXEC);
      locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      struct stat info {};
      if (fstat(fd, &info) == 0) mode = info.st_mode & 0777;
      close(fd);
    });
    const auto pet = save(source);
    ASSERT_TRUE(pet) << way.name << ": " << pet.error().message();
    if (unnamed) {
      EXPECT_EQ(during, kNothing);
    } else {
      ASSERT_EQ(during.size(), 1u);
      EXPECT_THAT(during[0], ::testing::MatchesRegex("import-[0-9]+"));
      EXPECT_TRUE(locked);
      EXPECT_EQ(mode, 0600u);
    }
    EXPECT_EQ(listDirectory(dir_.path()), (std::vector<std::string>{hash + ".name", hash + ".zip"}))
        << way.name;
    for (const char* suffix : {".zip", ".name"}) {
      struct stat info {};
      ASSERT_EQ(stat(file(hash + suffix).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u) << way.name << suffix;
    }
    forget();
  }
}

// Only regular files under a temporary name that nobody holds locked are taken; nothing is
// followed or waited on, and names that are not ours stay.
TEST_F(StoreTest, SaveReclaimsOnlyTheStraysOfKilledRuns) {
  TempDir outside;
  writeFile(outside.path() + "/target", "kept");
  writeFile(file("import-12345"), "left by a killed run");
  writeFile(file("label-7"), "Pip");
  writeFile(file("import-4242"), "being written by a live run");
  ASSERT_EQ(mkfifo(file("import-99").c_str(), 0600), 0);
  ASSERT_EQ(symlink((outside.path() + "/target").c_str(), file("label-98").c_str()), 0);
  ASSERT_EQ(mkdir(file("import-97").c_str(), 0700), 0);
  writeFile(file("import-x"), "not a name of ours");
  writeFile(file("import-"), "nor this");
  // A live writer holds its file locked through a description of its own, as here.
  const int live = open(file("import-4242").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  // The strays go first, so even a save refused at its digest reclaims them.
  EXPECT_TRUE(saveBytes("not an archive", sha256Hex("other")).error().is(packError()));
  const std::vector<std::string> ours = {"import-",   "import-4242", "import-97",
                                         "import-99", "import-x",    "label-98"};
  EXPECT_EQ(listDirectory(dir_.path()), ours);
  EXPECT_EQ(readFile(outside.path() + "/target"), "kept");

  // Once its writer has gone, its file goes with the next save.
  close(live);
  EXPECT_FALSE(saveBytes("not an archive", sha256Hex("other")));
  EXPECT_EQ(
      listDirectory(dir_.path()),
      (std::vector<std::string>{"import-", "import-97", "import-99", "import-x", "label-98"}));
}

// A run that holds the directory (one stopped while it reclaims) holds up no save for long, and no
// stray is taken meanwhile.
TEST_F(StoreTest, DirectoryHeldByAnotherRunHoldsUpNoSave) {
  const std::string pack = validPack();
  writeFile(file("import-12345"), "left by a killed run");
  const int held = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (const Way& way : kWays) {
    kennel::useUnnamedTemporaries(way.unnamed);
    const auto began = std::chrono::steady_clock::now();
    const auto pet = saveBytes(pack);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << way.name;
    ASSERT_TRUE(pet) << way.name << ": " << pet.error().message();
    EXPECT_EQ(listDirectory(dir_.path()),
              (std::vector<std::string>{pet->Hash + ".name", pet->Hash + ".zip", "import-12345"}))
        << way.name;
    unlink(file(pet->Hash + ".name").c_str());
    unlink(file(pet->Hash + ".zip").c_str());
  }
  close(held);
}

// A remove that cannot have the directory to itself within 2 s does nothing: without the lock a
// save could publish between its two removals.
TEST_F(StoreTest, RemoveNeverGoesOnWithoutTheDirectoryLock) {
  const auto pet = saveBytes(validPack());
  ASSERT_TRUE(pet) << pet.error().message();
  const auto before = listDirectory(dir_.path());
  // As a save stopped while it publishes holds it.
  const int held = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  const auto removed = kennel::remove(dir_.path(), pet->Hash);
  close(held);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "flock " + dir_.path() + ": Resource temporarily unavailable");
  EXPECT_EQ(listDirectory(dir_.path()), before);
  EXPECT_TRUE(kennel::remove(dir_.path(), pet->Hash));
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

// A save that starts while another is copying leaves the other's temporary file alone.
TEST_F(StoreTest, SaveDuringAnotherLeavesItsTemporaryFile) {
  const std::string pip = validPack("Pip", "pip");
  const std::string pop = validPack("Pop", "pop");
  for (const Way& way : kWays) {
    kennel::useUnnamedTemporaries(way.unnamed);
    Interrupted outer(pip, [&] {
      const auto inner = saveBytes(pop);
      EXPECT_TRUE(inner) << way.name << ": " << inner.error().message();
    });
    const auto pet = save(outer);
    ASSERT_TRUE(pet) << way.name << ": " << pet.error().message();
    EXPECT_EQ(readFile(file(sha256Hex(pip) + ".zip")), pip) << way.name;
    EXPECT_EQ(listDirectory(dir_.path()).size(), 4u) << way.name;
    forget();
  }
}

// A label that cannot take its final name does not fail the save and leaves no temporary file.
TEST_F(StoreTest, LabelFailureIsIgnored) {
  const std::string pack = validPack();
  const std::string hash = sha256Hex(pack);
  ASSERT_EQ(mkdir(file(hash + ".name").c_str(), 0700), 0);
  writeFile(file(hash + ".name/keep"), "a directory that rename cannot replace");
  const auto pet = saveBytes(pack);
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(listDirectory(dir_.path()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
}

}  // namespace
