#include "library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files.h"

namespace kennel {

namespace {

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<Library> use(const std::string& directory, std::string notice = {}) {
  if (auto made = wanderkin::makeDirectories(directory); !made) return fail(made.error());
  return Library{directory, std::move(notice)};
}

// rmdir removes only an empty directory: whatever holds anything stays.
void removeShells(const std::vector<std::string>& shells) {
  for (const std::string& shell : shells) {
    if (rmdir(shell.c_str()) != 0) return;
  }
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<Library> moveLibrary(const std::string& old, const std::string& fresh,
                            const std::vector<std::string>& shells, RenameCall rename) {
  // The usual run: nothing at the old place, one look.
  if (old == fresh || !isDirectory(old)) return use(fresh);
  // A new place inside the old library could only be made there and never moved into it.
  if (fresh.starts_with(old + "/")) return Library{old, {}};
  if (rmdir(old.c_str()) == 0) {
    removeShells(shells);
    return use(fresh);
  }
  std::string why;
  if (auto made = wanderkin::makeDirectories(parentOf(fresh)); !made) {
    why = made.error().message();
  } else if (rename(old.c_str(), fresh.c_str()) == 0) {
    removeShells(shells);
    return use(fresh, "kennel: moved the character library from " + old + " to " + fresh);
  } else {
    why = osError("rename", old + " " + fresh, errno).message();
  }
  // Another run may have moved it meanwhile: then it is gone from the old place, whole at the new.
  if (!isDirectory(old)) return use(fresh);
  return Library{old, "kennel: the character library stays at " + old +
                          ", as it could not be "
                          "moved to " +
                          fresh + " (" + why + ")"};
}

}  // namespace kennel
