#include "driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "download.h"
#include "io.h"
#include "library.h"
#include "settings.h"
#include "store.h"
#include "text.h"

namespace kennel {

namespace {

// The label `name` in the directory open as `directory`, or nothing when there is none that save
// could have written: missing, unreadable, not a regular file (a link is not followed, a FIFO is
// not waited on) or longer than the longest name a pack may have. No more than one byte past that
// bound is ever read. A label is written whole and then renamed into place, never appended to, so
// a first read that gives the size the file had when opened has read all of it: one read a label
// in place of two.
std::optional<std::string> readLabel(int directory, const char* name) {
  const wanderkin::Descriptor label(
      openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!label) return std::nullopt;
  struct stat info {};
  if (fstat(label.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kLabelLimit) {
    return std::nullopt;
  }
  std::string content(kLabelLimit + 1, '\0');
  ssize_t first = 0;
  do {
    first = read(label.get(), content.data(), content.size());
  } while (first < 0 && errno == EINTR);
  if (first < 0) return std::nullopt;
  auto count = static_cast<size_t>(first);
  if (count != static_cast<size_t>(info.st_size)) {
    const auto rest =
        wanderkin::readUpTo(label.get(), content.data() + count, content.size() - count);
    if (!rest) return std::nullopt;
    count += *rest;
  }
  if (count > kLabelLimit) return std::nullopt;
  content.resize(count);
  return content;
}

// The stems of the entries named <64 lower-case hex digits>.zip; the kind of entry is not
// examined here (cached() refuses anything but a regular file).
Result<std::vector<std::string>> storedHashes(DIR* dir, const std::string& directory) {
  constexpr std::string_view kSuffix = ".zip";
  std::vector<std::string> hashes;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail(osError("readdirent", directory, errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (!name.ends_with(kSuffix)) continue;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    if (wanderkin::isHash(stem)) hashes.emplace_back(stem);
  }
  return hashes;
}

// The labels of `hashes`, read side by side: a label costs an open, a stat, a read and a close,
// microseconds each in the kernel, and a library of a thousand characters spends most of its
// listing there. Below kLabelsPerThread labels a thread is not worth its start. Each thread reads
// its own run of hashes into its own slots; where no thread can be started the rest is read here.
constexpr size_t kLabelsPerThread = 128;
constexpr unsigned kMostLabelThreads = 8;

std::vector<std::optional<std::string>> readLabels(int directory,
                                                   const std::vector<std::string>& hashes) {
  std::vector<std::optional<std::string>> labels(hashes.size());
  const auto readRun = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      char labelName[80];
      std::memcpy(labelName, hashes[i].data(), hashes[i].size());
      std::memcpy(labelName + hashes[i].size(), ".name", sizeof ".name");  // with its NUL
      labels[i] = readLabel(directory, labelName);
    }
  };
  const size_t runs =
      std::clamp<size_t>(hashes.size() / kLabelsPerThread, 1,
                         std::clamp(std::thread::hardware_concurrency(), 1U, kMostLabelThreads));
  const size_t runLength = (hashes.size() + runs - 1) / runs;
  std::vector<std::thread> threads;
  size_t from = 0;
  for (size_t run = 1; run < runs; ++run, from += runLength) {
    try {
      threads.emplace_back(readRun, from, from + runLength);
    } catch (const std::system_error&) {
      break;
    }
  }
  readRun(from, hashes.size());
  for (std::thread& thread : threads) thread.join();
  return labels;
}

}  // namespace

Result<std::vector<Entry>> list(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return fail(osError("open", directory, errno));
  auto hashes = storedHashes(dir.get(), directory);
  if (!hashes) return fail(hashes.error());
  auto labels = readLabels(dirfd(dir.get()), *hashes);
  std::vector<Entry> entries;
  entries.reserve(hashes->size());
  for (size_t i = 0; i < hashes->size(); ++i) {
    std::string& hash = (*hashes)[i];
    if (labels[i]) {
      entries.push_back({std::move(*labels[i]), std::move(hash)});
    } else if (auto pet = cached(directory, hash)) {
      entries.push_back({std::move(pet->Name), std::move(hash)});
    }
  }
  // Entries of equal names have no order of their own; by hash, every run prints the same.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (const int order = a.Name.compare(b.Name); order != 0) return order < 0;
    return a.Hash < b.Hash;
  });
  return entries;
}

std::string usage() {
  return "Usage: kennel COMMAND\n"
         "Check Wanderkin character packs and keep the character library.\n"
         "\n"
         "  list              the saved characters\n"
         "  import PACK.zip   check a pack and store it in the library\n"
         "  saved HASH        the stored character HASH\n"
         "  link LINK         answer a wanderkin-desktop://add/SLUG/HASH link, from the\n"
         "                    library or the pack service\n"
         "  remove HASH       remove the stored character HASH from the library\n"
         "  --help, -h        this text\n"
         "  --version         the version\n"
         "\n"
         "On a terminal the result is told in words; into a pipe or a file it is one line of\n"
         "JSON. Any other command line is refused as an invalid character pack.\n"
         "See kennel(1).\n";
}

Result<Outcome> run(const std::vector<std::string>& arguments, std::string& notice) {
  // Asked by a person: no library is needed to answer, or made.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    return Outcome(Text{usage()});
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    return Outcome(Text{std::string("kennel ") + wanderkin::settings::kVersion + "\n"});
  }
  auto resolved = library();
  if (!resolved) return fail(resolved.error());
  notice = std::move(resolved->notice);
  const std::string& directory = resolved->directory;
  const auto pet = [](Result<Pet> result) -> Result<Outcome> {
    if (!result) return fail(result.error());
    return Outcome(std::move(*result));
  };
  if (arguments.size() == 1 && arguments[0] == "list") {
    auto entries = list(directory);
    if (!entries) return fail(entries.error());
    return Outcome(std::move(*entries));
  }
  if (arguments.size() == 2) {
    const std::string& word = arguments[0];
    const std::string& operand = arguments[1];
    if (word == "saved") return pet(cached(directory, operand));
    if (word == "import") return pet(importFile(directory, operand));
    if (word == "link") return pet(acquire(directory, operand, packService()));
    if (word == "remove") {
      if (auto removed = remove(directory, operand); !removed) return fail(removed.error());
      return Outcome(Text{});
    }
  }
  return fail(packError());
}

}  // namespace kennel
