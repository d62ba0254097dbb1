#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "error.h"
#include "pet.h"
#include "zip.h"

namespace kennel {

// The members of one open archive by exact name (raw bytes), built once per readPack call. It
// refers to the archive, which must stay open while the index is used. A name of up to 75 bytes,
// the longest a pack's reader asks for (an image's path), is held once, as its key; a longer one
// only as its SHA-256 digest, which tells names apart as surely and keeps 16,000 names of any
// length to a few MiB. The entries' own `name` is left empty.
struct Members {
  const zip::Archive* archive = nullptr;
  std::unordered_map<std::string, zip::Entry> entries;  // by name
  std::unordered_map<std::string, zip::Entry> longer;   // by the digest of a longer name
};

// Indexes every member of `archive` in central-directory order. Fails with packError() for more
// than 16,000 members or for two members of one name, counting members that are never read; then
// with formatError() when members overlap (zip::Archive::checkDisjoint), before anything is read.
Result<Members> indexMembers(const zip::Archive& archive);

// The complete content of member `name`, exactly its declared size. Fails with packError() when
// there is no such member, its declared size exceeds `limit`, or its data is corrupt or of the
// wrong length; passes the archive layer's error on when the member cannot be opened. Never takes
// more than limit + 1 bytes from the member, and closes it before returning.
Result<std::string> readEntry(const Members& members, const std::string& name, int64_t limit);

// As above, into `bytes`, whose storage is reused when large enough; empty on failure.
Status readEntry(const Members& members, const std::string& name, int64_t limit,
                 std::string& bytes);

// Validates and converts the zip archive at `path` into a Pet with Name, Slug, Tick, Images (with
// their ImageText), Walk and Idle set and Hash empty. Fails with packError() for a rejected pack,
// or with the archive layer's or the operating system's error when the file cannot be opened as an
// archive or an image member cannot be opened. Nothing is written anywhere; the archive is closed
// on every way out.
Result<Pet> readPack(const std::string& path);

// As above, for the archive already open as `fd` (`path` names it in messages), which the caller
// keeps and closes. Only pread touches `fd`, so it may be hashed meanwhile; what is converted is
// the very file that `fd` was opened on, never whatever its name leads to by then.
Result<Pet> readPack(int fd, const std::string& path);

}  // namespace kennel
