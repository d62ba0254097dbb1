#pragma once

#include <string>

#include "error.h"
#include "pet.h"

namespace kennel {

// The character library directory, <HOME>/Library/Application Support/<app id>/characters,
// created with its missing parents (mode 0700). Fails with "$HOME is not defined" when HOME is
// unset or empty, or with the operating system's error.
Result<std::string> library();

// Joins path elements with one '/' and cleans the result lexically: repeated separators collapse,
// "." vanishes, ".." removes the element before it, no trailing '/' remains.
std::string joinPath(std::string_view base, std::string_view element);

// The stored pack with this hash, verified against its digest and converted; Hash is set.
Result<Pet> cached(const std::string& directory, const std::string& hash);

}  // namespace kennel

namespace kennel {

// The `import` command: opens the file at `path` read-only (the operating system's error when that
// fails) and saves it with no expected hash or slug.
Result<Pet> importFile(const std::string& directory, const std::string& path);

}  // namespace kennel
