// import, saved and list through the real kennel binary under a temporary HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <thread>
#include <vector>

#include "kennelfixture.h"
#include "packfixture.h"
#include "process.h"
#include "sha256.h"
#include "store.h"
#include "zipwriter.h"

namespace {

using wanderkin::testing::listDirectory;
using wanderkin::testing::readFile;
using wanderkin::testing::sha256Hex;
using wanderkin::testing::TempDir;
using wanderkin::testing::validPack;
using wanderkin::testing::writeFile;

class LibraryTest : public wanderkin::testing::KennelLibraryFixture {
 protected:
  std::string input(const std::string& bytes) {
    const std::string path = home_.path() + "/input.zip";
    writeFile(path, bytes);
    return path;
  }
};

// The hash in the output, both file names and the listing must all be the SHA-256 of the whole
// archive. A second import of the same bytes then meets its own files and prints the same record
// as the first.
TEST_F(LibraryTest, ImportingTwiceStoresOneArchiveAndOneLabel) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const std::string path = input(pack);
  const auto first = kennel({"import", path});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_THAT(first.out, ::testing::HasSubstr("\"Hash\":\"" + hash + "\""));
  const auto second = kennel({"import", path});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  // Comparing the whole directory also shows that no temporary file of either import stayed
  // behind.
  EXPECT_EQ(listDirectory(library()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  EXPECT_EQ(readFile(library() + "/" + hash + ".name"), "Pip");
  // Import copies the archive: the user's file keeps its place and its bytes.
  EXPECT_EQ(readFile(path), pack);

  const auto saved = kennel({"saved", hash});
  EXPECT_EQ(saved.status, 0);
  EXPECT_EQ(saved.out, first.out);
  const auto listed = kennel({"list"});
  EXPECT_EQ(listed.out, "[{\"Name\":\"Pip\",\"Hash\":\"" + hash + "\"}]\n");
}

TEST_F(LibraryTest, ImportOfSomethingElseLeavesNothingBehind) {
  const auto run = kennel({"import", input("just some text")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The archive layer's own message, whatever its wording: not the pack error.
  EXPECT_NE(run.err, "invalid character pack\n");
  EXPECT_THAT(run.err, ::testing::EndsWith("\n"));
  // An empty directory rules out both a stored archive and a leftover temporary file.
  EXPECT_EQ(listDirectory(library()), std::vector<std::string>());
}

TEST_F(LibraryTest, ImportOfAMissingFileGivesTheSystemError) {
  const std::string path = home_.path() + "/nowhere.zip";
  const auto run = kennel({"import", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The path appears in the message just as it was given on the command line.
  EXPECT_EQ(run.err, "open " + path + ": No such file or directory\n");
  EXPECT_EQ(listDirectory(library()), std::vector<std::string>());
}

TEST_F(LibraryTest, SavedRefusesAnArchiveAlteredAfterStoring) {
  const std::string pack = validPack();
  const std::string hash = sha256Hex(pack);
  std::string altered = pack;
  // Flipping the lowest bit of the last byte changes the digest, while the file keeps the name
  // made from the old one. The contents no longer match the name, so saved must refuse the pack
  // and print no record.
  altered.back() ^= 1;
  writeFile(library() + "/" + hash + ".zip", altered);
  const auto run = kennel({"saved", hash});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "invalid character pack\n");
}

TEST_F(LibraryTest, ListingLoadsTheArchiveWhenTheLabelIsMissing) {
  const std::string pack = validPack("Fallback Fox", "fox");
  const std::string hash = sha256Hex(pack);
  writeFile(library() + "/" + hash + ".zip", pack);
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  // No label was written, so the name can come from nowhere but the manifest inside the archive.
  EXPECT_EQ(run.out, "[{\"Name\":\"Fallback Fox\",\"Hash\":\"" + hash + "\"}]\n");
  // Listing repairs nothing.
  EXPECT_EQ(listDirectory(library()), std::vector<std::string>{hash + ".zip"});
}

// The longest label that list takes is the longest name that a pack may have: such a pack is
// stored with a label that list reads whole, and a pack of a longer name is refused.
TEST_F(LibraryTest, LongestNameIsListedFromItsLabel) {
  // The name is exactly kLabelLimit bytes long. Import must accept it and list must read it back
  // whole; one byte more, further down, is refused at import, so no label that list would ignore
  // is ever stored for a pack.
  const std::string longest(kennel::kLabelLimit, 'n');
  const std::string pack = validPack(longest, "pip");
  const std::string hash = sha256Hex(pack);
  ASSERT_EQ(kennel({"import", input(pack)}).status, 0);
  EXPECT_EQ(readFile(library() + "/" + hash + ".name"), longest);
  // With the archive damaged, only the label can name the entry.
  writeFile(library() + "/" + hash + ".zip", "damaged");
  EXPECT_EQ(kennel({"list"}).out, "[{\"Name\":\"" + longest + "\",\"Hash\":\"" + hash + "\"}]\n");

  const auto longer = kennel({"import", input(validPack(longest + "n", "pip"))});
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(longer.err, "invalid character pack\n");
}

TEST_F(LibraryTest, ParallelImportsOfOnePackAgree) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const std::string path = input(pack);
  // The vector has its full size before any thread starts, so the references to its elements stay
  // valid. Each thread writes its own element, and the results are read after every join, so no
  // lock is needed.
  std::vector<wanderkin::testing::Run> runs(8);
  std::vector<std::thread> threads;
  for (auto& run : runs) {
    threads.emplace_back([&] { run = kennel({"import", path}); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, runs[0].out);
  }
  // Eight processes race to store the same two files. Whichever finishes last, the directory must
  // hold one archive and one label with no temporary files, and the archive must be complete.
  EXPECT_EQ(listDirectory(library()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  EXPECT_EQ(readFile(library() + "/" + hash + ".zip"), pack);
}

TEST_F(LibraryTest, RemoveTakesAStoredCharacterOutWhole) {
  const std::string pip = validPack("Pip", "pip"), pop = validPack("Pop", "pop");
  const std::string hash = sha256Hex(pip), other = sha256Hex(pop);
  ASSERT_EQ(kennel({"import", input(pip)}).status, 0);
  ASSERT_EQ(kennel({"import", input(pop)}).status, 0);
  const auto removed = kennel({"remove", hash});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(removed.err, "");
  EXPECT_EQ(listDirectory(library()), (std::vector<std::string>{other + ".name", other + ".zip"}));
  EXPECT_EQ(kennel({"list"}).out, "[{\"Name\":\"Pop\",\"Hash\":\"" + other + "\"}]\n");
  EXPECT_EQ(kennel({"saved", hash}).err, "invalid character pack\n");
  // Gone is gone: a second remove finds nothing stored.
  const auto again = kennel({"remove", hash});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "invalid character pack\n");
  // An archive whose label was lost, or that is damaged, is still a stored character.
  writeFile(library() + "/" + hash + ".zip", "damaged");
  EXPECT_EQ(kennel({"remove", hash}).status, 0);
  EXPECT_EQ(listDirectory(library()), (std::vector<std::string>{other + ".name", other + ".zip"}));
}

TEST_F(LibraryTest, RemoveRefusesWhatIsNoStoredCharacterAndTouchesNothing) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  ASSERT_EQ(kennel({"import", input(pack)}).status, 0);
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string labelOnly(64, 'b');
  writeFile(library() + "/" + labelOnly + ".name", "a label without its archive");
  ASSERT_EQ(mkdir((library() + "/" + std::string(64, 'c') + ".zip").c_str(), 0700), 0);
  const auto before = listDirectory(library());
  for (const std::string& operand :
       {upper, hash.substr(1), hash + "0", "../" + hash.substr(3), std::string(), labelOnly,
        std::string(64, 'c'), sha256Hex("nothing stored")}) {
    const auto run = kennel({"remove", operand});
    EXPECT_EQ(run.status, 1) << operand;
    EXPECT_EQ(run.out, "") << operand;
    EXPECT_EQ(run.err, "invalid character pack\n") << operand;
  }
  EXPECT_EQ(listDirectory(library()), before);
}

// A person at a terminal reads a line of words; a pipe or a file gets the JSON, byte for byte as
// ever (the other tests read through pipes).
TEST_F(LibraryTest, OnATerminalEachCommandSaysInWords) {
  const std::string pack = validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const std::string path = input(pack);
  EXPECT_EQ(onTerminal({"list"}).out, "");
  const std::string said = "Pip is in the library as " + hash + "\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"import", path},
        {"saved", hash},
        {"link", "wanderkin-desktop://add/pip/" + hash}}) {
    const auto run = onTerminal(arguments);
    EXPECT_EQ(run.status, 0) << arguments[0];
    EXPECT_EQ(run.out, said) << arguments[0];
    EXPECT_EQ(run.err, "") << arguments[0];
  }
  // A name is shown, never obeyed: escapes, controls and line breaks from a label are replaced.
  const std::string other(64, 'e');
  writeFile(library() + "/" + other + ".zip", "damaged");
  writeFile(library() + "/" + other + ".name",
            "\x1b]0;owned\x07"
            "Evil\r\n\xff");
  const auto listed = onTerminal({"list"});
  EXPECT_EQ(listed.status, 0);
  // Listed in the order of the names' bytes, as ever: ESC comes before P.
  EXPECT_EQ(listed.out,
            other + "  \uFFFD]0;owned\uFFFDEvil\uFFFD\uFFFD\uFFFD\n" + hash + "  Pip\n");
  // The same failures, on standard error as ever.
  const auto refused = onTerminal({"saved", std::string(64, 'f')});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "invalid character pack\n");
  const auto removed = onTerminal({"remove", hash});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "");
}

}  // namespace
