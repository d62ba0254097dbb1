// The process contract and the listing, through the real kennel binary under a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "kennelfixture.h"
#include "library_path.h"
#include "packfixture.h"
#include "process.h"
#include "sha256.h"
#include "store.h"
#include "zipwriter.h"

namespace {

using wanderkin::testing::runProgram;
using wanderkin::testing::sha256Hex;
using wanderkin::testing::TempDir;
using wanderkin::testing::validPack;
using wanderkin::testing::writeFile;

class KennelTest : public wanderkin::testing::KennelFixture {
 protected:
  void label(const std::string& hash, const std::string& name, bool archive = true) {
    if (archive) writeFile(library() + "/" + hash + ".zip", "not even a zip");
    writeFile(library() + "/" + hash + ".name", name);
  }
};

TEST_F(KennelTest, RefusedCommandLinesGiveThePackErrorAndLeaveTheLibrary) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"LIST"},
      {"list", "extra"},
      {"saved"},
      {"import", "a", "b"},
      {"link"},
      {"fetch", "x"},
      {"remove"},
      {"remove", std::string(64, 'a'), "extra"},
      {"REMOVE", std::string(64, 'a')},
      // Only the exact words alone ask for help or the version.
      {"--help", "extra"},
      {"-h", "list"},
      {"--version", "extra"},
      {"--HELP"},
      {"help"},
      {"-help"},
      {"--h"},
      {"-v"},
      {"-V"},
      {"version"},
  };
  for (const auto& arguments : refused) {
    const auto run = kennel(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "invalid character pack\n");
  }
  struct stat info {};
  ASSERT_EQ(stat(library().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777 & ~0700, 0u);
}

// A person's questions are answered at once: no HOME is needed and no library is made.
TEST_F(KennelTest, HelpAndVersionAnswerWithoutALibrary) {
  for (const char* word : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(word);
    for (const std::string& home : {"HOME=" + home_.path(), std::string("HOME")}) {
      const auto run = runProgram(KENNEL_PATH, {word}, {home});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      if (std::string_view(word) == "--version") {
        EXPECT_EQ(run.out, std::string("kennel ") + KENNEL_VERSION + "\n");
      } else {
        EXPECT_TRUE(run.out.starts_with("Usage: kennel COMMAND\n")) << run.out;
        for (const char* command : {"\n  list ", "\n  import PACK.zip ", "\n  saved HASH ",
                                    "\n  link LINK ", "\n  remove HASH ", "\n  --version "}) {
          EXPECT_NE(run.out.find(command), std::string::npos) << command;
        }
      }
    }
  }
  EXPECT_EQ(wanderkin::testing::listDirectory(home_.path()), std::vector<std::string>());
}

TEST_F(KennelTest, HomeMustBeSet) {
  // The first entry has no equals sign and so defines nothing; the second defines an empty value.
  // Both must end in the same error, before any library path is built on an empty prefix.
  for (const char* home : {"HOME", "HOME="}) {
    const auto run = runProgram(KENNEL_PATH, {"list"}, {home});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "$HOME is not defined\n");
  }
}

TEST_F(KennelTest, TrailingSlashInHomeNamesTheSameLibrary) {
  // The added "//./" resolves to the same directory, so the library must turn up under the plain
  // spelling of home_.
  const auto run = runProgram(KENNEL_PATH, {"list"}, {"HOME=" + home_.path() + "//./"});
  EXPECT_EQ(run.status, 0);
  struct stat info {};
  EXPECT_EQ(stat(library().c_str(), &info), 0);
}

TEST_F(KennelTest, LibraryThatCannotBeCreatedGivesTheSystemError) {
  writeFile(home_.path() + "/.local", "a file where a directory belongs");
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "mkdir " + home_.path() + "/.local: Not a directory\n");
}

TEST_F(KennelTest, EmptyLibraryListsAsEmptyArray) {
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[]\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(KennelTest, ListingTakesLabelsRawAndSortsThemByUnsignedBytes) {
  ASSERT_EQ(kennel({"list"}).status, 0);
  // The hashes run from a to d while the expected listing runs d, c, a, b, so an order taken from
  // the file names would fail.
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  label(a, "Zed\n");
  // As an unsigned byte 0xff is 255 and sorts after the Z of Zed, which is 90; as a signed char it
  // would be -1 and come first. The byte is not UTF-8, so the output shows it as an escaped
  // U+FFFD.
  label(b,
        "\xff"
        "High");
  label(c, "Ab");
  label(d, "A");
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "[{\"Name\":\"A\",\"Hash\":\"" + d + "\"},{\"Name\":\"Ab\",\"Hash\":\"" + c +
                         "\"},{\"Name\":\"Zed\\n\",\"Hash\":\"" + a +
                         "\"},{\"Name\":\"\\ufffdHigh\",\"Hash\":\"" + b + "\"}]\n");
}

// A label is taken only when save could have written it: a regular file of at most the longest
// name a pack may have. Anything else is a missing label, and the archive names the pet, or the
// entry is left out when the archive is no stored pack either. Nothing there is followed, waited on
// or read without bound: every listing ends at once with a line of known length.
TEST_F(KennelTest, ListingTakesOnlyLabelsThatSaveCouldHaveWritten) {
  // The archive is stored under its true SHA-256, so it loads as a stored pack and can supply the
  // name Pip. The string pip below is the listing expected whenever a label is turned down.
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const std::string longest(kennel::kLabelLimit, 'x');
  const std::string pip = "[{\"Name\":\"Pip\",\"Hash\":\"" + hash + "\"}]\n";
  TempDir outside;
  writeFile(outside.path() + "/name", "Linked");
  writeFile(outside.path() + "/pack.zip", pack);
  using Make = std::function<int(const std::string& path)>;
  // The makers return 0 on success, as symlink, mkfifo, mkdir and truncate do, so the loop can
  // check them all in one way.
  const auto text = [](std::string content) -> Make {
    return [content](const std::string& path) {
      writeFile(path, content);
      return 0;
    };
  };
  const auto link = [](std::string target) -> Make {
    return [target](const std::string& path) { return symlink(target.c_str(), path.c_str()); };
  };
  // Opening a FIFO to read normally blocks until a writer appears, and none ever does here.
  const Make fifo = [](const std::string& path) { return mkfifo(path.c_str(), 0600); };
  const struct {
    const char* name;
    Make archive, label;  // an empty label: none at all
    std::string listed;
  } cases[] = {
      {"label of the longest name", text(pack), text(longest),
       "[{\"Name\":\"" + longest + "\",\"Hash\":\"" + hash + "\"}]\n"},
      {"label one byte longer", text(pack), text(longest + "x"), pip},
      {"label of 200 MiB", text(pack),
       [](const std::string& path) {
         // Extending the empty file to 200 << 20 = 209715200 bytes makes it read as zeros without
         // the test writing them.
         writeFile(path, "");
         return truncate(path.c_str(), 200 << 20);
       },
       pip},
      {"label linked to /dev/zero", text(pack), link("/dev/zero"), pip},
      {"label linked to a file", text(pack), link(outside.path() + "/name"), pip},
      {"label that is a FIFO", text(pack), fifo, pip},
      {"label that is a directory", text(pack),
       [](const std::string& path) { return mkdir(path.c_str(), 0700); }, pip},
      {"archive that is a FIFO", fifo, {}, "[]\n"},
      {"archive that is a FIFO, with a FIFO label", fifo, fifo, "[]\n"},
      {"archive linked to /dev/zero", link("/dev/zero"), {}, "[]\n"},
      {"archive linked to a stored pack", link(outside.path() + "/pack.zip"), {}, "[]\n"},
  };
  for (const auto& c : cases) {
    // Each case needs a home of its own, because all of them use the same hash and so the same two
    // file names.
    TempDir home;
    const std::string library = wanderkin::testing::libraryIn(home.path());
    ASSERT_EQ(runProgram(KENNEL_PATH, {"list"}, {"HOME=" + home.path()}).status, 0);
    ASSERT_EQ(c.archive(library + "/" + hash + ".zip"), 0) << c.name;
    if (c.label) {
      ASSERT_EQ(c.label(library + "/" + hash + ".name"), 0) << c.name;
    }
    // Killed after 30 s, were it to hang; it takes a few milliseconds.
    const auto run = runProgram("/usr/bin/timeout", {"-s", "KILL", "30", KENNEL_PATH, "list"},
                                {"HOME=" + home.path()});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.listed) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST_F(KennelTest, ListingPassesOverNamesThatAreNotStoredPacks) {
  ASSERT_EQ(kennel({"list"}).status, 0);
  const std::string hash(64, 'e');
  const std::string upper = "E" + std::string(63, 'e');
  // The names fail by the case of the extension or of a digit, by 63 or 65 digits instead of 64,
  // by a suffix, or by being no archive at all. The last one gives the hash a label, so taking the
  // .ZIP or .zip.bak file for its archive would list Someone.
  for (const std::string& name :
       std::vector<std::string>{hash + ".ZIP", upper + ".zip", std::string(63, 'e') + ".zip",
                                std::string(65, 'e') + ".zip", hash + ".zip.bak", "import-123",
                                "label-456", hash + ".name"}) {
    writeFile(library() + "/" + name, "Someone");
  }
  // A stored archive without a readable label is loaded to find its name; a damaged one is left
  // out.
  writeFile(library() + "/" + std::string(64, 'f') + ".zip", "damaged");
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[]\n");
}

TEST_F(KennelTest, TwoPacksWithOneLabelAreBothListed) {
  ASSERT_EQ(kennel({"list"}).status, 0);
  label(std::string(64, '1'), "Twin");
  label(std::string(64, '2'), "Twin");
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  // The test asks that both hashes appear but leaves open which of two equal names comes first.
  EXPECT_NE(run.out.find(std::string(64, '1')), std::string::npos);
  EXPECT_NE(run.out.find(std::string(64, '2')), std::string::npos);
}

// A large library's labels are read side by side, each thread its own run of entries: every entry
// is listed once, with its own label, wherever the runs split, and an entry whose label is missing
// or refused is still named by its pack.
TEST_F(KennelTest, LargeLibraryListsEveryEntryOnceWithItsOwnLabel) {
  ASSERT_EQ(kennel({"list"}).status, 0);
  constexpr int kCount = 1001;
  std::vector<std::pair<std::string, std::string>> expected;  // name, hash
  for (int i = 0; i < kCount; ++i) {
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", i);
    const std::string name = "Pet " + std::to_string(i);
    label(hash, name);
    expected.emplace_back(name, hash);
  }
  const std::string pack = validPack("Unlabelled", "unlabelled");
  const std::string packHash = sha256Hex(pack);
  writeFile(library() + "/" + packHash + ".zip", pack);
  expected.emplace_back("Unlabelled", packHash);
  const std::string refused = sha256Hex(validPack("Refused", "refused"));
  writeFile(library() + "/" + refused + ".zip", validPack("Refused", "refused"));
  ASSERT_EQ(mkfifo((library() + "/" + refused + ".name").c_str(), 0600), 0);
  expected.emplace_back("Refused", refused);
  std::sort(expected.begin(), expected.end());
  std::string listed = "[";
  for (const auto& [name, hash] : expected) {
    if (listed.size() > 1) listed += ",";
    listed += "{\"Name\":\"" + name + "\",\"Hash\":\"" + hash + "\"}";
  }
  listed += "]\n";
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, listed);
}

}  // namespace
