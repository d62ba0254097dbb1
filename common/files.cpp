#include "files.h"

#include <fcntl.h>
// getentropy: POSIX puts it in <unistd.h>, where glibc declares it only with _DEFAULT_SOURCE.
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <vector>

namespace wanderkin {
namespace {

// Concurrent runs that pick random names collide rarely; this many tries outlast any of them.
constexpr int kNameAttempts = 10'000;

}  // namespace

std::string joinPath(std::string_view directory, std::string_view tail) {
  while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
  std::string joined(directory);
  if (joined != "/") joined += '/';
  return joined.append(tail);
}

std::string joinClean(std::string_view base, std::string_view element) {
  std::string joined(base);
  joined.append("/").append(element);
  const bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string clean = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean.append(parts[i]);
  }
  return clean.empty() ? "." : clean;
}

Status makeDirectories(const std::string& path) {
  // Every run but the first finds the whole path there: one look instead of one for each element.
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(osError("mkdir", prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

uint32_t randomNumber() {
  uint32_t n = 0;
  if (getentropy(&n, sizeof n) == 0) return n;
  static std::mt19937 fallback(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (getpid() * 2654435761u)));
  return fallback();
}

Result<std::string> claimTemporaryName(const std::string& directory, std::string_view prefix,
                                       std::string_view operation,
                                       const std::function<int(const std::string&)>& make) {
  std::string name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = joinPath(directory, std::string(prefix) + std::to_string(randomNumber()));
    const int made = make(name);
    if (made == 0) return name;
    if (made != EEXIST) return fail(osError(operation, name, made));
  }
  return fail(osError(operation, name, EEXIST));
}

TemporaryFile::~TemporaryFile() {
  if (!name_.empty()) unlink(name_.c_str());
}

Status TemporaryFile::create(const std::string& directory, std::string_view prefix) {
  auto name = claimTemporaryName(directory, prefix, "open", [this](const std::string& candidate) {
    writer_.reset(
        open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return writer_ ? 0 : errno;
  });
  if (!name) return fail(name.error());
  name_ = std::move(*name);
  return {};
}

int TemporaryFile::finish(Flush flush) {
  if (flush == Flush::toDisk) {
    if (::fsync(writer_.get()) != 0) {
      const int error = errno;
      writer_.reset();
      return error;
    }
    flushed_ = true;
  }
  // Linux releases the descriptor even when close reports an error: never closed twice.
  const int result = ::close(writer_.release());
  return result == 0 ? 0 : errno;
}

Status TemporaryFile::publish(const std::string& final) {
  if (::rename(name_.c_str(), final.c_str()) != 0) {
    return fail(osError("rename", name_ + " " + final, errno));
  }
  // Renamed: the old name may by now be another run's temporary file.
  const auto slash = name_.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : name_.substr(0, slash);
  name_.clear();
  if (flushed_) {
    // The rename reaches the disk with its directory; a failure here loses nothing written.
    const Descriptor entries(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entries) (void)::fsync(entries.get());
  }
  return {};
}

}  // namespace wanderkin
