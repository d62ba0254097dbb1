// The process contract and the listing, through the real kennel binary under a temporary HOME.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "library_path.h"
#include "process.h"
#include "zipwriter.h"

namespace {

using wanderkin::testing::runProgram;
using wanderkin::testing::TempDir;
using wanderkin::testing::writeFile;


class KennelTest : public ::testing::Test {
 protected:
  wanderkin::testing::Run kennel(const std::vector<std::string>& arguments) {
    return runProgram(KENNEL_PATH, arguments, {"HOME=" + home_.path()});
  }
  std::string library() const { return wanderkin::testing::libraryIn(home_.path()); }
  void label(const std::string& hash, const std::string& name, bool archive = true) {
    if (archive) writeFile(library() + "/" + hash + ".zip", "not even a zip");
    writeFile(library() + "/" + hash + ".name", name);
  }

  TempDir home_;
};

TEST_F(KennelTest, RefusedCommandLinesGiveThePackErrorAndLeaveTheLibrary) {
  const std::vector<std::vector<std::string>> refused = {
      {}, {"LIST"}, {"list", "extra"}, {"saved"}, {"import", "a", "b"}, {"link"}, {"fetch", "x"},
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

TEST_F(KennelTest, HomeMustBeSet) {
  for (const char* home : {"HOME", "HOME="}) {
    const auto run = runProgram(KENNEL_PATH, {"list"}, {home});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "$HOME is not defined\n");
  }
}

TEST_F(KennelTest, TrailingSlashInHomeNamesTheSameLibrary) {
  const auto run = runProgram(KENNEL_PATH, {"list"}, {"HOME=" + home_.path() + "//./"});
  EXPECT_EQ(run.status, 0);
  struct stat info {};
  EXPECT_EQ(stat(library().c_str(), &info), 0);
}

TEST_F(KennelTest, LibraryThatCannotBeCreatedGivesTheSystemError) {
  writeFile(home_.path() + "/Library", "a file where a directory belongs");
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "mkdir " + home_.path() + "/Library: Not a directory\n");
}

TEST_F(KennelTest, EmptyLibraryListsAsEmptyArray) {
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[]\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(KennelTest, ListingTakesLabelsRawAndSortsThemByUnsignedBytes) {
  ASSERT_EQ(kennel({"list"}).status, 0);
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  label(a, "Zed\n");
  label(b, "\xff" "High");
  label(c, "Ab");
  label(d, "A");
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "[{\"Name\":\"A\",\"Hash\":\"" + d + "\"},{\"Name\":\"Ab\",\"Hash\":\"" + c +
                         "\"},{\"Name\":\"Zed\\n\",\"Hash\":\"" + a +
                         "\"},{\"Name\":\"\\ufffdHigh\",\"Hash\":\"" + b + "\"}]\n");
}

// Labels are read in pieces; one that fills a piece exactly or spans several comes out whole.
TEST_F(KennelTest, ListingReadsLongLabelsWhole) {
  ASSERT_EQ(kennel({"list"}).status, 0);
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  label(a, std::string(4095, 'x'));
  label(b, std::string(4096, 'y'));
  label(c, std::string(10000, 'z'));
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[{\"Name\":\"" + std::string(4095, 'x') + "\",\"Hash\":\"" + a +
                         "\"},{\"Name\":\"" + std::string(4096, 'y') + "\",\"Hash\":\"" + b +
                         "\"},{\"Name\":\"" + std::string(10000, 'z') + "\",\"Hash\":\"" + c +
                         "\"}]\n");
}

TEST_F(KennelTest, ListingPassesOverNamesThatAreNotStoredPacks) {
  ASSERT_EQ(kennel({"list"}).status, 0);
  const std::string hash(64, 'e');
  const std::string upper = "E" + std::string(63, 'e');
  for (const std::string& name : std::vector<std::string>
       {hash + ".ZIP", upper + ".zip", std::string(63, 'e') + ".zip", std::string(65, 'e') + ".zip",
        hash + ".zip.bak", "import-123", "label-456", hash + ".name"}) {
    writeFile(library() + "/" + name, "Someone");
  }
  // A stored archive without a readable label is loaded to find its name; a damaged one is left out.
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
  EXPECT_NE(run.out.find(std::string(64, '1')), std::string::npos);
  EXPECT_NE(run.out.find(std::string(64, '2')), std::string::npos);
}

}  // namespace
