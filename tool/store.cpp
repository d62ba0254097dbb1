#include "store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "settings.h"

namespace kennel {

std::string joinPath(std::string_view base, std::string_view element) {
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

namespace {

// mkdir -p with mode 0700 for every directory it creates; existing directories are left alone.
Status makeDirectories(const std::string& path) {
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

}  // namespace

Result<std::string> library() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail(Error("$HOME is not defined"));
  const std::string support = joinPath(joinPath(home, "Library"), "Application Support");
  const std::string directory = joinPath(joinPath(support, settings::kAppId), "characters");
  if (auto made = makeDirectories(directory); !made) return fail(made.error());
  return directory;
}

// Until the store lands, nothing can be loaded or saved.
Result<Pet> cached(const std::string&, const std::string&) { return fail(packError()); }
Result<Pet> importFile(const std::string&, const std::string&) { return fail(packError()); }

}  // namespace kennel
