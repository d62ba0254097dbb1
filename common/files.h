#pragma once

// What both programs do with files: paths joined, directories made, and files replaced in one step
// through a temporary file published by rename.
//
// Durability, one rule for both programs: a file is flushed to the disk (its data before the
// rename, its directory after) when it is the only record of what the user did and a crash of the
// machine would lose it without a sign: meadow's state, the pets on the screen and where they
// stand, which a restart brings back. A file whose loss its reader detects and that the user can
// make again is not flushed: kennel's archives, checked against their hash on every read and
// imported or downloaded again, where a flush would make each import wait for the disk (about a
// third longer for a small pack). Without a flush a rename still keeps every reader away from a
// half-written file while the machine runs.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io.h"
#include "status.h"

namespace wanderkin {

// `directory` and `tail` joined with one '/', however many `directory` ends with; nothing else
// of either changes. A `directory` of "/" gives "/<tail>".
std::string joinPath(std::string_view directory, std::string_view tail);

// `base` and `element` joined, and the result cleaned lexically: repeated separators collapse,
// "." vanishes, ".." removes the element before it (and stays at the start of a relative path),
// no trailing '/' remains; "." when nothing is left. For places built from the environment, so
// that they are shown, and compared, in one spelling.
std::string joinClean(std::string_view base, std::string_view element);

// mkdir -p with mode 0700 for every directory it creates; existing directories (a symbolic link to
// one counts) are left alone. A path element that exists and is not a directory fails with
// ENOTDIR, naming that element; any other failure names the directory that could not be made.
Status makeDirectories(const std::string& path);

// A random number, from the kernel's generator where there is one, else from a stream of this
// process's own: enough to keep concurrent runs from picking one temporary name for long.
uint32_t randomNumber();

// The name of a new temporary file: tries <directory>/<prefix><n> for random decimal numbers n
// until `make` (which makes the file under the name it is given) gives something other than
// EEXIST. The name, or an osError of `operation` with the errno `make` gave; EEXIST when every
// name tried was taken.
Result<std::string> claimTemporaryName(const std::string& directory, std::string_view prefix,
                                       std::string_view operation,
                                       const std::function<int(const std::string&)>& make);

// A file written under a temporary name in the directory of its final name, then given that name
// in one step (rename), which replaces whatever is there: readers of the final name see the old
// content or the new, never a part. Unless published, the temporary name is removed and the
// descriptor closed when the TemporaryFile goes, on every way out.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates <directory>/<prefix><n> (claimTemporaryName) exclusively, mode 0600, open for writing;
  // a symbolic link in the way is never followed.
  Status create(const std::string& directory, std::string_view prefix);

  // Takes over `fd`, a file open for writing that has no name yet (the caller gives it one, then
  // calls own()).
  void adopt(int fd) { writer_.reset(fd); }
  // From now on the file's temporary name is `name`, removed unless published.
  void own(std::string name) { name_ = std::move(name); }

  // The descriptor to write to; -1 once finish() has closed it.
  int fd() const { return writer_.get(); }
  // The temporary name; empty while the file has none.
  const std::string& name() const { return name_; }

  // Closes the write descriptor, with the data on the disk first where `flush` says so (and then
  // the directory too, once published): 0, or the errno of a failed flush or close, which is where
  // a file system may first report a failed write.
  enum class Flush { no, toDisk };
  int finish(Flush flush);

  // Gives the file the name `final`, replacing whatever is there in one step; the temporary name
  // is then no longer this object's to remove. Fails with the rename's osError, leaving both names
  // as they were.
  Status publish(const std::string& final);

 private:
  Descriptor writer_;
  std::string name_;      // the temporary name while the file has one and it is ours to remove
  bool flushed_ = false;  // the data is on the disk: the rename goes there too
};

}  // namespace wanderkin
