#include "driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "download.h"
#include "store.h"

namespace kennel {

namespace {

// The whole content of a file, or nothing when any step fails.
std::optional<std::string> readWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

Result<std::vector<std::string>> directoryNames(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return fail(osError("open", directory, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(osError("readdirent", directory, errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<std::vector<Entry>> list(const std::string& directory) {
  auto names = directoryNames(directory);
  if (!names) return fail(names.error());
  std::vector<Entry> entries;
  for (const std::string& name : *names) {
    constexpr std::string_view kSuffix = ".zip";
    if (!name.ends_with(kSuffix)) continue;
    const std::string stem = name.substr(0, name.size() - kSuffix.size());
    if (!isHash(stem)) continue;
    if (auto label = readWhole(joinPath(directory, stem + ".name"))) {
      entries.push_back({std::move(*label), stem});
    } else if (auto pet = cached(directory, stem)) {
      entries.push_back({std::move(pet->Name), stem});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  return entries;
}

Result<Outcome> run(const std::vector<std::string>& arguments) {
  auto directory = library();
  if (!directory) return fail(directory.error());
  const auto pet = [](Result<Pet> result) -> Result<Outcome> {
    if (!result) return fail(result.error());
    return Outcome(std::move(*result));
  };
  if (arguments.size() == 1 && arguments[0] == "list") {
    auto entries = list(*directory);
    if (!entries) return fail(entries.error());
    return Outcome(std::move(*entries));
  }
  if (arguments.size() == 2) {
    const std::string& word = arguments[0];
    const std::string& operand = arguments[1];
    // The pet is only printed, so its images are encoded as they are read.
    if (word == "saved") return pet(cached(*directory, operand, true));
    if (word == "import") return pet(importFile(*directory, operand, true));
    if (word == "link") return pet(acquire(*directory, operand, packService(), true));
  }
  return fail(packError());
}

}  // namespace kennel
