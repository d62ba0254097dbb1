#include "driver.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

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
// bound is ever read.
std::optional<std::string> readLabel(int directory, const char* name) {
  const wanderkin::Descriptor label(
      openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!label) return std::nullopt;
  return wanderkin::readBounded(label.get(), kLabelLimit);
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

}  // namespace

Result<std::vector<Entry>> list(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return fail(osError("open", directory, errno));
  auto hashes = storedHashes(dir.get(), directory);
  if (!hashes) return fail(hashes.error());
  std::vector<Entry> entries;
  entries.reserve(hashes->size());
  for (std::string& hash : *hashes) {
    char labelName[80];
    std::memcpy(labelName, hash.data(), hash.size());
    std::memcpy(labelName + hash.size(), ".name", sizeof ".name");  // with its NUL
    if (auto label = readLabel(dirfd(dir.get()), labelName)) {
      entries.push_back({std::move(*label), std::move(hash)});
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
