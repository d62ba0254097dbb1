// Where the library lives on Linux, and the move of a library from where earlier versions kept it:
// through the real kennel binary under a temporary HOME, and through moveLibrary with a rename that
// fails as across file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "library.h"
#include "library_path.h"
#include "packfixture.h"
#include "process.h"
#include "settings.h"
#include "sha256.h"
#include "terminal.h"
#include "zipwriter.h"

namespace {

using wanderkin::testing::libraryIn;
using wanderkin::testing::listDirectory;
using wanderkin::testing::modeOf;
using wanderkin::testing::oldLibraryIn;
using wanderkin::testing::readFile;
using wanderkin::testing::runProgram;
using wanderkin::testing::sha256Hex;
using wanderkin::testing::TempDir;
using wanderkin::testing::validPack;
using wanderkin::testing::writeFile;

const std::string kAppId = wanderkin::settings::kAppId;
const std::vector<std::string> kNothing;

std::string listed(const std::string& name, const std::string& hash) {
  return "[{\"Name\":\"" + name + "\",\"Hash\":\"" + hash + "\"}]\n";
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A library directory holding `pack` with its label `name`, as save leaves one; its hash.
std::string plant(const std::string& directory, const std::string& pack, const std::string& name) {
  std::filesystem::create_directories(directory);
  const std::string hash = sha256Hex(pack);
  writeFile(directory + "/" + hash + ".zip", pack);
  writeFile(directory + "/" + hash + ".name", name);
  return hash;
}

class LocationTest : public ::testing::Test {
 protected:
  wanderkin::testing::Run kennel(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment = {}) {
    std::vector<std::string> env{"HOME=" + home_.path()};
    env.insert(env.end(), environment.begin(), environment.end());
    return runProgram(KENNEL_PATH, arguments, env);
  }
  std::string home(const std::string& path = "") const { return home_.path() + path; }

  TempDir home_;
};

TEST_F(LocationTest, LibraryIsUnderXdgDataHomeWhenItIsAnAbsolutePath) {
  TempDir data;
  const struct {
    const char* name;
    std::vector<std::string> environment;
    std::string library;  // after the HOME
  } cases[] = {
      {"no XDG_DATA_HOME", {}, "/.local/share/" + kAppId + "/characters"},
      {"an empty one", {"XDG_DATA_HOME="}, "/.local/share/" + kAppId + "/characters"},
      {"a relative one", {"XDG_DATA_HOME=data"}, "/.local/share/" + kAppId + "/characters"},
      {"an absolute one", {"XDG_DATA_HOME=" + data.path() + "/data/"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    std::vector<std::string> env{"HOME=" + home.path()};
    env.insert(env.end(), c.environment.begin(), c.environment.end());
    const auto run = runProgram(KENNEL_PATH, {"list"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    const std::string library = c.library.empty() ? data.path() + "/data/" + kAppId + "/characters"
                                                  : home.path() + c.library;
    EXPECT_EQ(listDirectory(library), kNothing);
    // Every directory it made is the user's alone; nothing appears in the home but .local.
    for (std::string path = library;
         path.size() > home.path().size() && path.size() > data.path().size();
         path = std::filesystem::path(path).parent_path()) {
      EXPECT_EQ(modeOf(path), 0700) << path;
    }
    EXPECT_EQ(listDirectory(home.path()),
              c.library.empty() ? kNothing : std::vector<std::string>{".local"});
    std::filesystem::remove_all(data.path() + "/data");
  }
  // With an absolute XDG_DATA_HOME no HOME is needed.
  const auto run = runProgram(KENNEL_PATH, {"list"}, {"HOME", "XDG_DATA_HOME=" + data.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(modeOf(data.path() + "/" + kAppId + "/characters"), 0700);
}

// The whole directory moves in one rename, whatever it holds, and the folders made only to hold it
// go; a folder of the user's that holds anything stays. A person at a terminal is told.
TEST_F(LocationTest, OldLibraryMovesOnceWithEverythingInIt) {
  const struct {
    const char* name;
    std::function<void(const std::string& home)> prepare;
    std::vector<std::string> left;  // in the home, besides .local
  } cases[] = {
      {"nothing at the new place", [](const std::string&) {}, {}},
      {"an empty library at the new place",
       [](const std::string& home) { std::filesystem::create_directories(libraryIn(home)); },
       {}},
      {"a folder of the user's in ~/Library",
       [](const std::string& home) { std::filesystem::create_directories(home + "/Library/Mine"); },
       {"Library"}},
  };
  const std::string pack = validPack("Pip", "pip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string hash = plant(oldLibraryIn(home.path()), pack, "Pip");
    writeFile(oldLibraryIn(home.path()) + "/notes", "any other file");
    c.prepare(home.path());
    const ino_t moved = inodeOf(oldLibraryIn(home.path()));
    const auto run = wanderkin::testing::runOnTerminal(KENNEL_PATH, {"list"},
                                                       {"HOME=" + home.path()}, {false, true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listed("Pip", hash));
    EXPECT_EQ(run.err, "kennel: moved the character library from " + oldLibraryIn(home.path()) +
                           " to " + libraryIn(home.path()) + "\n");
    EXPECT_EQ(inodeOf(libraryIn(home.path())), moved);
    EXPECT_EQ(listDirectory(libraryIn(home.path())),
              (std::vector<std::string>{hash + ".name", hash + ".zip", "notes"}));
    std::vector<std::string> left = c.left;
    left.insert(left.begin(), ".local");
    EXPECT_EQ(listDirectory(home.path()), left);
    // Moved once: the next run finds it there and says nothing.
    const auto again = wanderkin::testing::runOnTerminal(KENNEL_PATH, {"list"},
                                                         {"HOME=" + home.path()}, {false, true});
    EXPECT_EQ(again.out, listed("Pip", hash));
    EXPECT_EQ(again.err, "");
  }
}

TEST_F(LocationTest, EmptyOldLibraryIsSimplyRemoved) {
  // As any earlier run left it, even one that was refused.
  std::filesystem::create_directories(oldLibraryIn(home()));
  const std::string hash = plant(libraryIn(home()), validPack("Pip", "pip"), "Pip");
  const auto run = kennel({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listed("Pip", hash));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(listDirectory(home()), std::vector<std::string>{".local"});
}

// Whenever the move fails, the old library is the library, whole, and nothing of the new place is
// touched; only a person at a terminal hears why, at every run until it can move.
TEST_F(LocationTest, OldLibraryStaysInUseWhereItCannotMove) {
  const std::string pip = validPack("Pip", "pip"), pop = validPack("Pop", "pop");
  const std::string bip = validPack("Bip", "bip");
  TempDir data;
  writeFile(data.path() + "/file", "");
  const struct {
    const char* name;
    std::vector<std::string> environment;
    std::string fresh;  // the new library, within the HOME or the data directory
    std::function<void(const std::string& fresh)> prepare;
    std::string why;
  } cases[] = {
      {"the new place holds a library",
       {},
       "",
       [&](const std::string& fresh) { plant(fresh, pop, "Pop"); },
       "rename OLD NEW: Directory not empty"},
      {"the new place cannot be made",
       {"XDG_DATA_HOME=" + data.path() + "/file"},
       data.path() + "/file/" + kAppId + "/characters",
       [](const std::string&) {},
       "mkdir " + data.path() + "/file: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const std::string old = oldLibraryIn(home.path());
    const std::string fresh = c.fresh.empty() ? libraryIn(home.path()) : c.fresh;
    const std::string hash = plant(old, pip, "Pip");
    c.prepare(fresh);
    const auto before = listDirectory(fresh);
    std::vector<std::string> env{"HOME=" + home.path()};
    env.insert(env.end(), c.environment.begin(), c.environment.end());
    const auto quiet = runProgram(KENNEL_PATH, {"list"}, env);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, listed("Pip", hash));
    EXPECT_EQ(quiet.err, "");
    std::string why = c.why;
    if (why.starts_with("rename OLD NEW")) why = "rename " + old + " " + fresh + why.substr(14);
    const auto told = wanderkin::testing::runOnTerminal(KENNEL_PATH, {"list"}, env, {false, true});
    EXPECT_EQ(told.out, listed("Pip", hash));
    EXPECT_EQ(told.err, "kennel: the character library stays at " + old +
                            ", as it could not be moved to " + fresh + " (" + why + ")\n");
    // A pack imported meanwhile goes where the library is.
    const std::string path = home.path() + "/bip.zip";
    writeFile(path, bip);
    ASSERT_EQ(runProgram(KENNEL_PATH, {"import", path}, env).status, 0);
    EXPECT_EQ(listDirectory(old),
              (std::vector<std::string>{hash + ".name", hash + ".zip", sha256Hex(bip) + ".name",
                                        sha256Hex(bip) + ".zip"}));
    EXPECT_EQ(listDirectory(fresh), before);
  }
}

// Across file systems a directory cannot be renamed, and a copy could be left half made: the old
// library stays. Here /dev/shm and the temporary directory are two file systems when they can be.
TEST_F(LocationTest, OldLibraryOnAnotherFileSystemStaysInPlace) {
  std::string shm = "/dev/shm/kennel-test-XXXXXX";
  if (mkdtemp(shm.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  struct stat there {
  }, here{};
  stat(shm.c_str(), &there);
  stat(home().c_str(), &here);
  if (there.st_dev == here.st_dev) {
    std::filesystem::remove_all(shm);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  const std::string hash = plant(oldLibraryIn(shm), validPack("Pip", "pip"), "Pip");
  const auto run = wanderkin::testing::runOnTerminal(
      KENNEL_PATH, {"list"}, {"HOME=" + shm, "XDG_DATA_HOME=" + home("/data")}, {false, true});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, listed("Pip", hash));
  EXPECT_EQ(run.err, "kennel: the character library stays at " + oldLibraryIn(shm) +
                         ", as it could not be moved to " + home("/data/") + kAppId +
                         "/characters (rename " + oldLibraryIn(shm) + " " + home("/data/") +
                         kAppId + "/characters: Invalid cross-device link)\n");
  EXPECT_EQ(listDirectory(oldLibraryIn(shm)),
            (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  std::filesystem::remove_all(shm);
}

int crossDevice(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST_F(LocationTest, FailedMoveKeepsTheOldLibraryWhole) {
  const std::string old = home("/old/characters"), fresh = home("/new/characters");
  const std::string hash = plant(old, validPack("Pip", "pip"), "Pip");
  const auto library = kennel::moveLibrary(old, fresh, {home("/old")}, crossDevice);
  ASSERT_TRUE(library) << library.error().message();
  EXPECT_EQ(library->directory, old);
  EXPECT_EQ(library->notice, "kennel: the character library stays at " + old +
                                 ", as it could not be moved to " + fresh + " (rename " + old +
                                 " " + fresh + ": Invalid cross-device link)");
  EXPECT_EQ(listDirectory(old), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  EXPECT_EQ(listDirectory(home("/new")), kNothing);
}

// Many first runs at once, each importing a pack of its own into a HOME with an old library: one
// moves it, the others find it moved, and every pack ends in the one new library.
TEST_F(LocationTest, FirstRunsAtOnceAgreeOnOneLibrary) {
  constexpr int kRuns = 24;
  std::vector<std::string> packs;
  for (int i = 0; i < kRuns; ++i) {
    packs.push_back(validPack("Pet " + std::to_string(i), "pet-" + std::to_string(i)));
  }
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDir home;
    const std::string first = plant(oldLibraryIn(home.path()), validPack("Pip", "pip"), "Pip");
    std::vector<std::string> expected{first + ".name", first + ".zip"};
    for (int i = 0; i < kRuns; ++i) {
      writeFile(home.path() + "/" + std::to_string(i) + ".zip", packs[i]);
      expected.push_back(sha256Hex(packs[i]) + ".name");
      expected.push_back(sha256Hex(packs[i]) + ".zip");
    }
    std::sort(expected.begin(), expected.end());
    std::vector<wanderkin::testing::Run> runs(kRuns);
    std::latch start(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        runs[i] =
            runProgram(KENNEL_PATH, {"import", home.path() + "/" + std::to_string(i) + ".zip"},
                       {"HOME=" + home.path()});
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& run : runs) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(listDirectory(libraryIn(home.path())), expected);
    EXPECT_EQ(listDirectory(home.path()).size(), 1 + kRuns);  // .local and the packs
  }
}

}  // namespace
