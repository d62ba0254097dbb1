#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "io.h"

namespace kennel::zip {

// One central-directory record. Names are the raw bytes the directory stores; sizes and offsets
// are 64-bit, already taken from the zip64 extra field where the record saturates them.
struct Entry {
  std::string name;
  uint64_t size = 0;            // declared uncompressed size
  uint64_t compressedSize = 0;  // bytes of member data after the local header
  uint64_t offset = 0;          // position of the local header
  uint32_t crc = 0;             // CRC-32 from the central record
  uint16_t method = 0;
  uint16_t flags = 0;
};

// Where a member lies, as its central record gives it: the offset of its local header and the
// length of the compressed data after that header.
struct Extent {
  uint64_t offset = 0;
  uint64_t compressedSize = 0;
};

// The archive layer's own errors; each is one shared value, so callers may test them by identity.
const Error& formatError();  // "zip: not a valid zip file"
const Error& methodError();  // "zip: unsupported compression algorithm"

class Archive;

// Scratch buffers for reading members: the compressed bytes of the member being inflated, and the
// decompressor's tables. Held across member reads so that reading many members allocates (and
// touches) memory once.
struct Scratch;
std::shared_ptr<Scratch> newScratch();

// A member opened for reading; it refers to its Archive, which must stay open while it is used.
class Member {
 public:
  // The member's whole content. Takes at most limit + 1 bytes from the data and succeeds only when
  // exactly the declared size comes out, no more than `limit`, with a matching CRC-32: against the
  // data descriptor when flag bit 3 is set, otherwise against the central record unless that is
  // zero. Every failure is an error of the archive layer; inflate state is freed on every way out.
  Result<std::string> read(uint64_t limit) const;

  // As read(), into `out`, whose storage is reused when it is large enough; on failure `out` is
  // left empty.
  Status readInto(uint64_t limit, std::string& out) const;

  // As above, with the scratch buffers of the calling thread (newScratch) in place of the
  // archive's: threads that each have their own may read members of one Archive side by side.
  Status readInto(uint64_t limit, std::string& out, Scratch& scratch) const;

 private:
  friend class Archive;
  Member(const Archive& archive, const Entry& entry, uint64_t dataOffset)
      : archive_(&archive), entry_(&entry), dataOffset_(dataOffset) {}

  Status readStored(uint64_t length, std::string& out) const;
  Status inflateWhole(uint64_t length, std::string& out, Scratch& scratch) const;
  Status inflateStreaming(uint64_t length, std::string& out) const;
  Status checkCrc(uint32_t crc) const;

  const Archive* archive_;
  const Entry* entry_;
  uint64_t dataOffset_;
};

// A zip archive read through its central directory with pread. Owns the file descriptor, which is
// closed when the Archive is destroyed. Not safe to share between threads, not even for its const
// methods: reading a member uses the archive's scratch buffers unless given its own (see Scratch).
// Threads that read one file each open an Archive of their own.
class Archive {
 public:
  // Opens `path`, finds the end-of-central-directory record (zip64 records honoured where it
  // saturates a field) and walks the whole central directory once, checking every record and that
  // their number matches the declared count. Fails with osError() when the file cannot be opened or
  // read, with formatError() when it is not a zip archive.
  static Result<Archive> open(const std::string& path);

  // As above, for the file already open as `fd` (`path` names it in messages). The archive reads
  // through a duplicate of the descriptor, so the caller keeps and closes its own, and whatever
  // else reads `fd` with pread meanwhile is undisturbed. The file read is the one `fd` was opened
  // on, whatever its name leads to by then. Fails with osError() when it cannot be duplicated.
  static Result<Archive> open(int fd, const std::string& path);

  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // Number of central-directory records, checked against the declared count.
  uint64_t count() const { return count_; }

  // Calls `visit` with each record in central-directory order and stops at its first error, which
  // it returns. The records are parsed afresh on each call, so nothing is held between calls.
  Status forEach(const std::function<Status(Entry&&)>& visit) const;

  // Fails with formatError() when members overlap: two records of one local header, or one
  // member's header within another's header or data (as far as its compressed size reaches). A
  // valid archive never has them, and they are how a small archive claims large contents. Each
  // local header is read to find where its data begins; a record whose header is not there (past
  // the end, or without the signature) takes no part, as opening it fails anyway. Reorders
  // `extents`; an osError() when a header cannot be read.
  Status checkDisjoint(std::vector<Extent>& extents) const;

  // Checks the member's local-header signature and its method (stored or deflate). `entry` must
  // outlive the returned Member. Fails with formatError() or methodError(), or an osError().
  Result<Member> open(const Entry& entry) const;

 private:
  friend class Member;
  Archive(wanderkin::Descriptor fd, std::string path, uint64_t fileSize);
  // Reads the directory through `fd`, which the archive keeps.
  static Result<Archive> load(wanderkin::Descriptor fd, const std::string& path);

  // Reads exactly `length` bytes at `offset`; a short read is formatError().
  Status readAt(uint64_t offset, void* buffer, size_t length) const;
  // Finds the central directory through the end record, and the zip64 end record where that
  // saturates a field.
  struct Directory;
  Status findDirectory();
  Status readZip64End(uint64_t endOffset, Directory& directory) const;

  // The scratch of members read without one of their own.
  std::shared_ptr<Scratch> scratch_;

  wanderkin::Descriptor fd_;
  std::string path_;
  uint64_t fileSize_ = 0;
  uint64_t directoryOffset_ = 0;
  uint64_t directorySize_ = 0;
  uint64_t count_ = 0;
};

}  // namespace kennel::zip
