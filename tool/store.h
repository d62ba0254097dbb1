#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "pet.h"

namespace kennel {

// A pack archive holds at most this many bytes; every reader of a pack's bytes takes at most one
// more, so that an oversized or endless source is recognised without being read to its end.
inline constexpr uint64_t kPackLimit = 201'326'592;

// The longest label save() writes: a label holds the pet's name, and readPack refuses a pack whose
// name is longer than this many bytes. Anything longer under a label's name is not one of ours.
inline constexpr size_t kLabelLimit = 600;

// The SHA-256 of the regular file at `path` as 64 lower-case hexadecimal digits. Reads at most
// kPackLimit + 1 bytes; a longer file fails with packError(), an unreadable one with the operating
// system's error. A symbolic link is not followed (the operating system's error) and anything but a
// regular file fails with packError() without a byte read: a FIFO or a device there never makes
// the call wait or read without end. The file is closed on every way out.
Result<std::string> digest(const std::string& path);

// The stored pack with this hash, verified against its digest and converted; Hash is set. A hash
// that is not 64 lower-case hex digits, a missing, unreadable, oversized or altered archive all
// fail with packError(); a conversion failure passes readPack's error on. The archive is
// converted from the very descriptor its digest was taken of, so a file renamed over the name
// meanwhile is never served under this hash.
Result<Pet> cached(const std::string& directory, const std::string& hash);

// Where a Source delivers the bytes of an incoming pack. save() owns it: every byte taken is
// written to the temporary file and hashed in the same pass.
class Sink {
 public:
  virtual ~Sink() = default;

  // Takes up to `size` bytes and returns how many it took. Fewer than `size` means "stop": either
  // the byte limit is reached (kPackLimit + 1 bytes taken) or writing failed; save() knows which.
  virtual size_t take(const char* data, size_t size) = 0;

  // How many more bytes take() will accept; a pulling source reads no more than this.
  virtual uint64_t room() const = 0;
};

// A stream of pack bytes that pushes itself into a Sink: a file for `import`, a response body for
// a download.
class Source {
 public:
  virtual ~Source() = default;

  // Delivers bytes until the source ends or the sink stops taking them. A sink that stops is not
  // an error of the source. Returns the source's own failure (a read error, a broken transfer).
  virtual Status pour(Sink& sink) = 0;
};

// A Source that reads an open file descriptor, which the caller keeps and closes.
class FileSource : public Source {
 public:
  FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Status pour(Sink& sink) override;

 private:
  int fd_;
  std::string path_;
};

// Stores the pack that `source` delivers in `directory` as <sum>.zip with its label <sum>.name,
// where <sum> is the SHA-256 of the bytes, and returns its pet with Hash set. An empty
// `expectedHash` or `expectedSlug` accepts any. The first failing check decides the error: the
// copy (the source's or the disk's error), closing, the size (packError()), the expected hash
// (packError()), conversion (readPack's error), the expected slug (packError()), the final rename.
// The bytes go to an exclusively created temporary file in `directory`, mode 0600, that is removed
// on every way out, so a failure leaves nothing new behind; the archive takes its final name only
// complete and verified. Where the file system allows, the temporary file has no name at all, so
// the kernel removes it even when the run is killed; otherwise it is import-<n>, locked (flock) for
// as long as it exists. Each save first removes the temporary files of killed runs: those under a
// temporary name that no live run holds locked. A failure to write the label never fails save.
// An archive or label already under its final name with the same bytes is kept in place only when
// it is a regular file of this user, mode 0600, with no other name; anything else is replaced.
// The archive and its label take their final names under the directory's shared lock (see
// remove()), waited for within the save's patience of about 2 s with runs that hold the directory.
Result<Pet> save(const std::string& directory, Source& source, const std::string& expectedHash,
                 const std::string& expectedSlug);

// Removes the stored pack `hash` from `directory`: its label, then its archive. A hash that is not
// 64 lower-case hex digits, or that names no stored archive, fails with packError() and changes
// nothing. It runs under the directory's exclusive lock, which every save holds shared while it
// publishes an archive and its label, so that a save and a remove of one pack at once end with
// both files or with neither, never with a label alone. Fails with the operating system's error
// when the directory cannot be locked (held by another run for more than 2 s, or a file system
// without locks) or a file cannot be removed; a killed run leaves the archive, never the label
// alone.
Status remove(const std::string& directory, const std::string& hash);

// Whether save() writes through unnamed temporary files where the system and the file system have
// them (the default). Switched off, it always takes the named way, as on systems without them; the
// tests use this to cover both ways on one machine.
void useUnnamedTemporaries(bool use);

// The `import` command: opens the file at `path` read-only (the operating system's error when that
// fails), saves it with no expected hash or slug and closes it.
Result<Pet> importFile(const std::string& directory, const std::string& path);

}  // namespace kennel
