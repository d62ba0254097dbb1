// Many runs on one library at once, and runs killed part-way, through the real kennel binary and,
// for downloads (against a loopback HTTPS server) and for the named way of writing temporary
// files, through the library in forked processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download.h"
#include "httpshost.h"
#include "kennelfixture.h"
#include "library_path.h"
#include "output.h"
#include "packfixture.h"
#include "process.h"
#include "sha256.h"
#include "store.h"
#include "zipwriter.h"

extern char** environ;

namespace {

using wanderkin::testing::listDirectory;
using wanderkin::testing::readFile;
using wanderkin::testing::runProgram;
using wanderkin::testing::sha256Hex;
using wanderkin::testing::TempDir;

constexpr int kRuns = 32;

// Writes a padded pack of `total` bytes to `path` without holding it whole; returns its hash.
std::string writePaddedPack(const std::string& path, uint64_t total) {
  const auto pack = wanderkin::testing::paddedPack(total);
  std::ofstream out(path, std::ios::binary);
  out << pack.head;
  const std::string zeros(1 << 20, '\0');
  for (uint64_t left = pack.zeros; left > 0;) {
    const uint64_t piece = std::min<uint64_t>(left, zeros.size());
    out.write(zeros.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
  out << pack.tail;
  out.close();
  EXPECT_TRUE(out.good()) << path;
  return sha256Hex(readFile(path));
}

bool isTemporary(const std::string& name) {
  return name.starts_with("import-") || name.starts_with("label-");
}

std::vector<std::string> withoutTemporaries(std::vector<std::string> names) {
  std::erase_if(names, isTemporary);
  return names;
}

class StressTest : public wanderkin::testing::KennelLibraryFixture {
 protected:
  // Kills imports at random moments, checks the library after each kill, then saves once more:
  // afterwards the library holds the pack and its label and nothing else.
  void killImportsThenSave(bool named);

  TempDir input_;
};

TEST_F(StressTest, ConcurrentImportsLeaveOneArchiveAndOneLabel) {
  // Large enough that the runs overlap in their copies, not only in their start-up.
  const std::string path = input_.path() + "/pack.zip";
  const std::string hash = writePaddedPack(path, 4 << 20);
  std::vector<wanderkin::testing::Run> runs(kRuns);
  std::latch start(kRuns);
  std::vector<std::thread> threads;
  for (auto& run : runs) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      run = kennel({"import", path});
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, runs[0].out);
  }
  EXPECT_EQ(listDirectory(library()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  EXPECT_EQ(sha256Hex(readFile(library() + "/" + hash + ".zip")), hash);
  EXPECT_EQ(readFile(library() + "/" + hash + ".name"), "Pip");
}

// A loopback HTTPS host in a process of its own: a child forked while the host's threads run could
// inherit a lock that one of them holds inside OpenSSL, and would wait on it forever.
class HostProcess {
 public:
  explicit HostProcess(const std::string& bytes) {
    int report[2], stop[2];
    if (pipe(report) != 0 || pipe(stop) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(report[0]);
      close(stop[1]);
      {
        wanderkin::testing::Host host(wanderkin::testing::deliver(bytes));
        writeLine(report[1], host.address());
        char byte;
        while (read(stop[0], &byte, 1) > 0) {
        }
        writeLine(report[1], std::to_string(host.paths().size()));
      }
      _exit(0);
    }
    close(report[1]);
    close(stop[0]);
    report_ = report[0];
    stop_ = stop[1];
    address_ = readLine();
  }
  ~HostProcess() {
    if (stop_ >= 0) close(stop_);
    close(report_);
    waitpid(pid_, nullptr, 0);
  }

  const std::string& address() const { return address_; }

  // Stops the host; returns how many requests it answered.
  size_t stop() {
    close(stop_);
    stop_ = -1;
    return std::stoul(readLine());
  }

 private:
  static void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
  }
  std::string readLine() {
    std::string line;
    char c;
    while (read(report_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int stop_ = -1;
  std::string address_;
};

TEST_F(StressTest, ConcurrentDownloadsOfOneLinkLeaveOneArchiveAndOneLabel) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  ASSERT_FALSE(wanderkin::testing::certificates().ca.empty());
  const std::string pack = wanderkin::testing::validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const std::string link = "wanderkin-desktop://add/pip/" + hash;
  HostProcess host(pack);
  ASSERT_FALSE(host.address().empty());
  const kennel::Service service{.Hosts = {host.address()},
                                .WebAddress = "https://packs.wanderkin.test/",
                                .ExtraCaFile = wanderkin::testing::certificates().ca,
                                .TimeLimitMs = 60'000};

  // Every child waits for the pipe to close, so that all of them ask at once.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) > 0) {
      }
      const auto pet = kennel::acquire(library(), link, service);
      if (!pet) _exit(2);
      const auto text = kennel::encode(*pet);
      if (!text) _exit(3);
      std::ofstream(input_.path() + "/out-" + std::to_string(i)) << *text;
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  const size_t requests = host.stop();

  const std::string first = readFile(input_.path() + "/out-0");
  EXPECT_NE(first.find(hash), std::string::npos);
  for (int i = 1; i < kRuns; ++i) {
    EXPECT_EQ(readFile(input_.path() + "/out-" + std::to_string(i)), first) << i;
  }
  EXPECT_EQ(listDirectory(library()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  EXPECT_EQ(readFile(library() + "/" + hash + ".zip"), pack);
  EXPECT_GE(requests, 1u);
  EXPECT_LE(requests, static_cast<size_t>(kRuns));
}

// Starts an import of `path` into the library of `home`, output discarded, and returns its process
// id: the kennel binary, or with `named` a fork of this process that saves through named temporary
// files only, the way of systems without unnamed ones.
pid_t startImport(const std::string& home, const std::string& path, bool named) {
  if (named) {
    const pid_t pid = fork();
    if (pid == 0) {
      kennel::useUnnamedTemporaries(false);
      const auto pet = kennel::importFile(wanderkin::testing::libraryIn(home), path);
      _exit(pet ? 0 : 1);
    }
    return pid;
  }
  std::vector<std::string> env{"HOME=" + home};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("HOME=")) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = KENNEL_PATH;
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("import"),
                          const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

void StressTest::killImportsThenSave(bool named) {
  const std::string path = input_.path() + "/pack.zip";
  const std::string hash = writePaddedPack(path, 32 << 20);

  // How long one whole import takes here, so that the kills spread over the copy and the checks.
  TempDir scratch;
  ASSERT_EQ(runProgram(KENNEL_PATH, {"list"}, {"HOME=" + scratch.path()}).status, 0);
  const auto began = std::chrono::steady_clock::now();
  const pid_t timed = startImport(scratch.path(), path, named);
  ASSERT_GT(timed, 0);
  int status = 0;
  ASSERT_EQ(waitpid(timed, &status, 0), timed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::steady_clock::now() - began;

  std::mt19937 random(20251218);
  std::uniform_int_distribution<int64_t> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
  int killed = 0;
  size_t strays = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const pid_t pid = startImport(home_.path(), path, named);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++killed;

    // Whatever the kill interrupted, the library holds only complete files under final names,
    // and list shows nothing or the complete pack.
    const auto listed = kennel({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out == "[]\n" ||
                listed.out == R"([{"Name":"Pip","Hash":")" + hash + "\"}]\n")
        << listed.out;
    const auto names = listDirectory(library());
    for (const std::string& name : withoutTemporaries(names)) {
      if (name == hash + ".zip") {
        EXPECT_EQ(sha256Hex(readFile(library() + "/" + name)), hash);
      } else {
        EXPECT_EQ(name, hash + ".name");
        EXPECT_EQ(readFile(library() + "/" + name), "Pip");
      }
    }
    // Strays never pile up: each run reclaims those before it, then leaves at most its own.
    const size_t left = names.size() - withoutTemporaries(names).size();
    EXPECT_LE(left, 1u);
    strays += left;
  }
  EXPECT_GT(killed, 0) << "no kill landed while an import ran";
  if (named) {
    EXPECT_GT(strays, 0u) << "no kill landed while an import copied";
  }

  const auto saved = kennel({"import", path});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(listDirectory(library()), (std::vector<std::string>{hash + ".name", hash + ".zip"}));
  EXPECT_EQ(kennel({"list"}).out, R"([{"Name":"Pip","Hash":")" + hash + "\"}]\n");
  RecordProperty("kills", killed);
  RecordProperty("strays", static_cast<int>(strays));
}

// As shipped: through unnamed temporary files where the file system has them, so that a kill
// leaves nothing to reclaim, or otherwise named ones.
TEST_F(StressTest, KilledImportsLeaveNothingListedAndASaveAfterThemLeavesNoTemporaries) {
  killImportsThenSave(false);
}

TEST_F(StressTest, StraysOfKilledNamedImportsAreReclaimedByTheNextSave) {
  killImportsThenSave(true);
}

// Whether a name is there, as lstat sees it.
bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Imports and removes of one pack at once. Between runs the library holds the pack whole or not at
// all, and never its label alone: through the binary, after every round of runs started together;
// and through the library in forked processes that import and remove in tight loops while this one
// looks under the directory's shared lock, which every save holds while it publishes, so that it
// sees each save before or after its publishing, never a save half done.
TEST_F(StressTest, RemovesRacingImportsLeaveThePackWholeOrNotAtAll) {
  const std::string pack = wanderkin::testing::validPack("Pip", "pip");
  const std::string hash = sha256Hex(pack);
  const std::string path = input_.path() + "/pack.zip";
  std::ofstream(path, std::ios::binary) << pack;
  const std::string archive = library() + "/" + hash + ".zip";
  const std::string label = library() + "/" + hash + ".name";
  const auto whole = [&] {
    const auto names = withoutTemporaries(listDirectory(library()));
    return names.empty() || names == std::vector<std::string>{hash + ".name", hash + ".zip"};
  };

  for (int round = 0; round < 12; ++round) {
    std::vector<wanderkin::testing::Run> runs(8);
    std::latch start(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        runs[i] = kennel({i % 2 == 0 ? "import" : "remove", i % 2 == 0 ? path : hash});
      });
    }
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < runs.size(); ++i) {
      // A remove that finds nothing stored is refused; nothing else fails.
      EXPECT_TRUE(runs[i].status == 0 || (i % 2 == 1 && runs[i].err == "invalid character pack\n"))
          << runs[i].err;
    }
    EXPECT_TRUE(whole()) << "round " << round;
  }

  std::vector<pid_t> children;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      while (std::chrono::steady_clock::now() < until) {
        if (i % 2 == 0) {
          if (!kennel::importFile(library(), path)) _exit(1);
        } else if (const auto removed = kennel::remove(library(), hash);
                   !removed && !removed.error().is(kennel::packError())) {
          _exit(2);
        }
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  const int directory = open(library().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  int looks = 0, alone = 0, both = 0;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(flock(directory, LOCK_SH), 0);
    const bool labelled = exists(label);
    const bool stored = exists(archive);
    flock(directory, LOCK_UN);
    ++looks;
    if (labelled && !stored) ++alone;
    if (labelled && stored) ++both;
  }
  close(directory);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(alone, 0) << "a label without its archive in " << alone << " of " << looks << " looks";
  EXPECT_GT(both, 0) << "no import was seen";
  EXPECT_LT(both, looks) << "no remove was seen";
  EXPECT_TRUE(whole());
  RecordProperty("looks", looks);
}

}  // namespace
