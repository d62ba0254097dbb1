// The library store in process: digests, verified loading, and save's checks and clean-up.
#include "store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

#include "packfixture.h"
#include "process.h"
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

class StoreTest : public ::testing::Test {
 protected:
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
  const std::vector<std::string> refused = {
      hash, upper, hash.substr(1), hash + "0", absent, "../" + hash.substr(3), "",
  };
  for (const std::string& name : refused) {
    const auto pet = kennel::cached(dir_.path(), name);
    ASSERT_FALSE(pet) << name;
    EXPECT_TRUE(pet.error().is(packError())) << name;
  }
}

TEST_F(StoreTest, SavedPackIsStoredUnderItsDigestWithItsLabel) {
  REQUIRE_PACK_READER();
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

// Each refusal leaves the directory as it was, whatever stage refused.
TEST_F(StoreTest, RefusedPacksLeaveNothingBehind) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  struct Case {
    const char* name;
    std::string bytes, hash, slug;
    bool needsReader;
  };
  const Case cases[] = {
      // The digest is tested before the archive is opened, so not even an archive is needed.
      {"digest differs", "not an archive", hash, "", false},
      {"digest differs from a valid pack", pack, sha256Hex("other"), "pip", false},
      {"slug differs", pack, hash, "pop", true},
      {"slug differs only in case", pack, "", "Pip", true},
  };
  for (const Case& c : cases) {
    if (c.needsReader && !wanderkin::testing::packReaderWorks()) continue;
    const auto pet = saveBytes(c.bytes, c.hash, c.slug);
    ASSERT_FALSE(pet) << c.name;
    EXPECT_TRUE(pet.error().is(packError())) << c.name << ": " << pet.error().message();
    EXPECT_EQ(listDirectory(dir_.path()), kNothing) << c.name;
  }
}

TEST_F(StoreTest, ArchiveLayerErrorsPassThroughUnchanged) {
  REQUIRE_PACK_READER();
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
  REQUIRE_PACK_READER();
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

// The file-size limit makes the kernel refuse the write past it, as a full disk would.
TEST_F(StoreTest, WriteFailureGivesTheSystemErrorAndLeavesNothing) {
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
  ASSERT_FALSE(pet);
  EXPECT_THAT(pet.error().message(),
              ::testing::MatchesRegex("write " + dir_.path() + "/import-[0-9]+: File too large"));
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(StoreTest, MissingDirectoryGivesTheSystemError) {
  Generated source("x");
  const auto pet = kennel::save(dir_.path() + "/gone", source, "", "");
  ASSERT_FALSE(pet);
  EXPECT_THAT(pet.error().message(),
              ::testing::MatchesRegex("open " + dir_.path() +
                                      "/gone/import-[0-9]+: No such file or directory"));
}

// A label that cannot take its final name does not fail the save and leaves no temporary file.
TEST_F(StoreTest, LabelFailureIsIgnored) {
  REQUIRE_PACK_READER();
  const std::string pack = validPack();
  const std::string hash = sha256Hex(pack);
  ASSERT_EQ(mkdir(file(hash + ".name").c_str(), 0700), 0);
  writeFile(file(hash + ".name/keep"), "a directory that rename cannot replace");
  const auto pet = saveBytes(pack);
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(listDirectory(dir_.path()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
}

}  // namespace
