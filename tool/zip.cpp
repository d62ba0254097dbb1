#include "zip.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace kennel::zip {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;

constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kMaxComment = 65535;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kDescriptorFlag = 0x0008;

constexpr uint16_t kSaturated16 = 0xFFFF;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;

// Deflate input is taken from the file in pieces of this size, and output is checksummed in pieces
// no larger, so that the CRC runs over bytes still in cache.
constexpr size_t kChunk = size_t{256} * 1024;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

const Error& lengthError() {
  static const Error error("zip: member length differs from its declared size");
  return error;
}
const Error& checksumError() {
  static const Error error("zip: checksum error");
  return error;
}
const Error& deflateError() {
  static const Error error("zip: invalid deflate data");
  return error;
}

// Reads exactly `length` bytes at `offset` of an open file whose size is `fileSize`. Reading past
// the end is the archive's fault (formatError), a failing read the system's (osError).
Status readFully(int fd, const std::string& path, uint64_t fileSize, uint64_t offset, void* buffer,
                 size_t length) {
  if (offset > fileSize || length > fileSize - offset) return fail(formatError());
  const auto got = wanderkin::readUpTo(fd, static_cast<char*>(buffer), length, offset);
  if (!got) return fail(osError("read", path, got.error()));
  if (*got < length) return fail(formatError());  // the file shrank under us
  return {};
}

// A stretch of an open file, read front to back a piece at a time.
class Window {
 public:
  Window(int fd, const std::string& path, uint64_t fileSize, uint64_t offset, uint64_t length)
      : fd_(fd), path_(path), fileSize_(fileSize), next_(offset), left_(length) {}

  // Bytes not yet read.
  uint64_t left() const { return left_; }

  // Reads the next min(left(), room) bytes into `buffer` and gives their number.
  Result<size_t> read(unsigned char* buffer, size_t room) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left_, room));
    if (auto done = readFully(fd_, path_, fileSize_, next_, buffer, piece); !done) {
      return fail(done.error());
    }
    next_ += piece;
    left_ -= piece;
    return piece;
  }

 private:
  int fd_;
  const std::string& path_;
  uint64_t fileSize_;
  uint64_t next_;  // file offset of the first byte not yet read
  uint64_t left_;
};

// Sequential reads through a window of the file, buffered so that walking a directory of many
// small records costs few system calls.
class Cursor {
 public:
  Cursor(int fd, const std::string& path, uint64_t fileSize, uint64_t offset, uint64_t length)
      : window_(fd, path, fileSize, offset, length) {}

  uint64_t remaining() const { return window_.left() + (end_ - pos_); }

  // Copies the next `length` bytes into `out` (nullptr skips them).
  Status take(unsigned char* out, size_t length) {
    if (length > remaining()) return fail(formatError());
    while (length > 0) {
      if (pos_ == end_) {
        auto piece = window_.read(buffer_, sizeof buffer_);
        if (!piece) return fail(piece.error());
        pos_ = 0;
        end_ = *piece;
      }
      const size_t n = std::min(length, end_ - pos_);
      if (out != nullptr) {
        std::memcpy(out, buffer_ + pos_, n);
        out += n;
      }
      pos_ += n;
      length -= n;
    }
    return {};
  }

 private:
  Window window_;
  size_t pos_ = 0;
  size_t end_ = 0;
  unsigned char buffer_[64 * 1024];
};

// Replaces the saturated 32-bit fields of a central record, in the order the format lists them,
// from its zip64 extra field; fields that are not saturated keep their central value.
Status applyZip64Extra(const unsigned char* extra, size_t length, bool size, bool compressed,
                       bool offset, Entry& entry) {
  if (!size && !compressed && !offset) return {};
  size_t at = 0;
  while (length - at >= 4) {
    const uint16_t id = le16(extra + at);
    const size_t blockSize = le16(extra + at + 2);
    at += 4;
    if (blockSize > length - at) break;
    if (id == kZip64ExtraId) {
      const unsigned char* p = extra + at;
      size_t left = blockSize;
      for (auto [wanted, field] :
           {std::pair{size, &entry.size}, std::pair{compressed, &entry.compressedSize},
            std::pair{offset, &entry.offset}}) {
        if (!wanted) continue;
        if (left < 8) return fail(formatError());
        *field = le64(p);
        p += 8;
        left -= 8;
      }
      return {};
    }
    at += blockSize;
  }
  return fail(formatError());
}

// Up to this much compressed data beyond the declared size, a member is inflated from one buffer
// in a single call; a member whose data claims to be longer still (more than any honest encoder
// writes) is streamed through a fixed window instead, so that its claim costs no memory.
uint64_t wholeInflateBound(uint64_t length) { return length + length / 8 + 64 * 1024; }

// A member of more compressed data than this is streamed too, so that its compressed bytes are
// never held beside its content: a large image is read while the text of every image before it
// is held, and both copies of it would take a run past its memory bound. Sprites compress to far
// less.
constexpr uint64_t kWholeInput = uint64_t{1} << 20;

// Frees the inflate state on every way out of a read.
class Inflater {
 public:
  Inflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// The compressed data of a streamed member, handed to zlib a piece at a time as it uses them up.
class Inflow {
 public:
  Inflow(int fd, const std::string& path, uint64_t fileSize, uint64_t offset, uint64_t length)
      : window_(fd, path, fileSize, offset, length),
        size_(static_cast<size_t>(std::clamp<uint64_t>(length, 1, kChunk))),
        buffer_(std::make_unique<unsigned char[]>(size_)) {}

  // Gives `z` the next piece once it has used up the last and data is left; the read's error.
  Status feed(z_stream& z) {
    if (z.avail_in != 0 || window_.left() == 0) return {};
    auto piece = window_.read(buffer_.get(), size_);
    if (!piece) return fail(piece.error());
    z.next_in = buffer_.get();
    z.avail_in = static_cast<uInt>(*piece);
    return {};
  }

 private:
  Window window_;
  size_t size_;
  std::unique_ptr<unsigned char[]> buffer_;
};

// Where a streamed member inflates to: the `size` bytes at `base` that it declares, in pieces of
// at most kChunk, and then one spare byte, so that data that inflates to more is seen to. The
// CRC-32 is taken of each piece as it is written, while it is still in cache.
class Outflow {
 public:
  Outflow(unsigned char* base, size_t size) : base_(base), size_(size) {}

  // Gives `z` room to write to once it has none left.
  void aim(z_stream& z) {
    if (z.avail_out != 0) return;
    if (produced_ == size_) {
      probing_ = true;
      z.next_out = &spare_;
      z.avail_out = 1;
    } else {
      z.next_out = base_ + produced_;
      z.avail_out = static_cast<uInt>(std::min(size_ - produced_, kChunk));
    }
  }

  // Takes the `got` bytes just written at `start`; false when they run past the declared size.
  bool take(const unsigned char* start, size_t got) {
    if (probing_) return got == 0;
    crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, start, got));
    produced_ += got;
    return true;
  }

  bool complete() const { return produced_ == size_; }
  uint32_t crc() const { return crc_; }

 private:
  unsigned char* base_;
  size_t size_;
  size_t produced_ = 0;
  uint32_t crc_ = 0;
  unsigned char spare_ = 0;
  bool probing_ = false;  // the declared size is complete; only the spare byte is offered
};

// Where the end record starts in `tail`, the last bytes of the file. The end record is followed by
// its comment, at most 65,535 bytes. Searching backwards, a record whose comment ends the file
// wins, so that a comment holding the signature cannot pass for the record; failing that, the last
// record whose comment fits (bytes appended after an archive are tolerated).
std::optional<size_t> findEndRecord(const unsigned char* tail, size_t tailSize) {
  std::optional<size_t> fitting;
  for (size_t at = tailSize - kEndSize + 1; at-- > 0;) {
    const unsigned char* p = tail + at;
    if (le32(p) != kEndSignature) continue;
    const size_t room = tailSize - at - kEndSize;
    const size_t comment = le16(p + 20);
    if (comment == room) return at;
    if (comment < room && !fitting) fitting = at;
  }
  return fitting;
}

}  // namespace

const Error& formatError() {
  static const Error error("zip: not a valid zip file");
  return error;
}

const Error& methodError() {
  static const Error error("zip: unsupported compression algorithm");
  return error;
}

struct Scratch {
  ~Scratch() {
    if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
  }
  std::unique_ptr<unsigned char[]> input;
  size_t inputSize = 0;
  libdeflate_decompressor* decompressor = nullptr;
};

std::shared_ptr<Scratch> newScratch() { return std::make_shared<Scratch>(); }

Archive::Archive(wanderkin::Descriptor fd, std::string path, uint64_t fileSize)
    : scratch_(newScratch()), fd_(std::move(fd)), path_(std::move(path)), fileSize_(fileSize) {}

Result<Archive> Archive::open(const std::string& path) {
  wanderkin::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(osError("open", path, errno));
  return load(std::move(fd), path);
}

Result<Archive> Archive::open(int fd, const std::string& path) {
  wanderkin::Descriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) return fail(osError("dup", path, errno));
  return load(std::move(own), path);
}

Result<Archive> Archive::load(wanderkin::Descriptor fd, const std::string& path) {
  Archive archive(std::move(fd), path, 0);
  struct stat info {};
  if (::fstat(archive.fd_.get(), &info) != 0) return fail(osError("stat", path, errno));
  archive.fileSize_ = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  if (auto found = archive.findDirectory(); !found) return fail(found.error());
  if (auto walked = archive.forEach([](Entry&&) { return Status(); }); !walked) {
    return fail(walked.error());
  }
  return archive;
}

Archive::Archive(Archive&& other) noexcept = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;
Archive::~Archive() = default;

Status Archive::readAt(uint64_t offset, void* buffer, size_t length) const {
  return readFully(fd_.get(), path_, fileSize_, offset, buffer, length);
}

// What the end records say of the central directory, widened to 64 bits.
struct Archive::Directory {
  uint64_t disk = 0;
  uint64_t directoryDisk = 0;
  uint64_t diskCount = 0;
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;  // the directory lies before the records that describe it

  bool saturated() const {
    return disk == kSaturated16 || directoryDisk == kSaturated16 || diskCount == kSaturated16 ||
           count == kSaturated16 || size == kSaturated32 || offset == kSaturated32;
  }
};

Status Archive::findDirectory() {
  if (fileSize_ < kEndSize) return fail(formatError());
  const size_t tailSize =
      static_cast<size_t>(std::min<uint64_t>(fileSize_, kEndSize + kMaxComment));
  const uint64_t tailOffset = fileSize_ - tailSize;
  auto tail = std::make_unique<unsigned char[]>(tailSize);
  if (auto read = readAt(tailOffset, tail.get(), tailSize); !read) return read;
  const auto at = findEndRecord(tail.get(), tailSize);
  if (!at) return fail(formatError());
  const unsigned char* end = tail.get() + *at;
  const uint64_t endOffset = tailOffset + *at;

  Directory directory{le16(end + 4),  le16(end + 6),  le16(end + 8), le16(end + 10),
                      le32(end + 12), le32(end + 16), endOffset};
  if (directory.saturated() && endOffset >= kZip64LocatorSize) {
    if (auto read = readZip64End(endOffset, directory); !read) return read;
  }
  // Archives split over several disks are not supported.
  if (directory.disk != 0 || directory.directoryDisk != 0 ||
      directory.diskCount != directory.count) {
    return fail(formatError());
  }
  if (directory.offset > directory.limit || directory.size > directory.limit - directory.offset) {
    return fail(formatError());
  }
  directoryOffset_ = directory.offset;
  directorySize_ = directory.size;
  count_ = directory.count;
  return {};
}

Status Archive::readZip64End(uint64_t endOffset, Directory& directory) const {
  unsigned char locator[kZip64LocatorSize];
  const uint64_t locatorOffset = endOffset - kZip64LocatorSize;
  if (auto read = readAt(locatorOffset, locator, sizeof locator); !read) return read;
  if (le32(locator) != kZip64LocatorSignature) return {};
  const uint64_t recordOffset = le64(locator + 8);
  if (recordOffset > locatorOffset || locatorOffset - recordOffset < kZip64EndSize) {
    return fail(formatError());
  }
  unsigned char record[kZip64EndSize];
  if (auto read = readAt(recordOffset, record, sizeof record); !read) return read;
  if (le32(record) != kZip64EndSignature) return fail(formatError());
  if (directory.disk == kSaturated16) directory.disk = le32(record + 16);
  if (directory.directoryDisk == kSaturated16) directory.directoryDisk = le32(record + 20);
  if (directory.diskCount == kSaturated16) directory.diskCount = le64(record + 24);
  if (directory.count == kSaturated16) directory.count = le64(record + 32);
  if (directory.size == kSaturated32) directory.size = le64(record + 40);
  if (directory.offset == kSaturated32) directory.offset = le64(record + 48);
  directory.limit = recordOffset;
  return {};
}

Status Archive::forEach(const std::function<Status(Entry&&)>& visit) const {
  auto cursor =
      std::make_unique<Cursor>(fd_.get(), path_, fileSize_, directoryOffset_, directorySize_);
  auto variable = std::make_unique<unsigned char[]>(kSaturated16);  // one extra field at most
  uint64_t seen = 0;
  while (cursor->remaining() > 0) {
    if (++seen > count_) return fail(formatError());
    unsigned char fixed[kCentralSize];
    if (auto read = cursor->take(fixed, sizeof fixed); !read) return read;
    if (le32(fixed) != kCentralSignature) return fail(formatError());
    Entry entry;
    entry.flags = le16(fixed + 8);
    entry.method = le16(fixed + 10);
    entry.crc = le32(fixed + 16);
    entry.compressedSize = le32(fixed + 20);
    entry.size = le32(fixed + 24);
    entry.offset = le32(fixed + 42);
    const size_t nameLength = le16(fixed + 28);
    const size_t extraLength = le16(fixed + 30);
    const size_t commentLength = le16(fixed + 32);

    entry.name.resize(nameLength);
    if (auto read = cursor->take(reinterpret_cast<unsigned char*>(entry.name.data()), nameLength);
        !read) {
      return read;
    }
    if (auto read = cursor->take(variable.get(), extraLength); !read) return read;
    if (auto zip64 = applyZip64Extra(variable.get(), extraLength, entry.size == kSaturated32,
                                     entry.compressedSize == kSaturated32,
                                     entry.offset == kSaturated32, entry);
        !zip64) {
      return zip64;
    }
    if (auto read = cursor->take(nullptr, commentLength); !read) return read;
    if (auto visited = visit(std::move(entry)); !visited) return visited;
  }
  if (seen != count_) return fail(formatError());
  return {};
}

Status Archive::checkDisjoint(std::vector<Extent>& extents) const {
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  uint64_t reach = 0;  // the end of the furthest-reaching member so far
  for (const Extent& extent : extents) {
    unsigned char local[kLocalSize];
    if (extent.offset > fileSize_ || fileSize_ - extent.offset < kLocalSize) continue;
    if (auto read = readAt(extent.offset, local, sizeof local); !read) return read;
    if (le32(local) != kLocalSignature) continue;
    if (extent.offset < reach) return fail(formatError());
    // The header lies within the file, so this cannot overflow; a compressed size that would
    // overflow reaches everything after the header.
    const uint64_t data = extent.offset + kLocalSize + le16(local + 26) + le16(local + 28);
    const uint64_t end =
        extent.compressedSize > UINT64_MAX - data ? UINT64_MAX : data + extent.compressedSize;
    reach = std::max(reach, end);
  }
  return {};
}

Result<Member> Archive::open(const Entry& entry) const {
  unsigned char local[kLocalSize];
  if (auto read = readAt(entry.offset, local, sizeof local); !read) return fail(read.error());
  if (le32(local) != kLocalSignature) return fail(formatError());
  if (entry.method != 0 && entry.method != Z_DEFLATED) return fail(methodError());
  // The local name and extra field may differ in length from the central ones.
  const uint64_t dataOffset = entry.offset + kLocalSize + le16(local + 26) + le16(local + 28);
  return Member(*this, entry, dataOffset);
}

Result<std::string> Member::read(uint64_t limit) const {
  std::string out;
  if (auto read = readInto(limit, out); !read) return fail(read.error());
  return out;
}

Status Member::readInto(uint64_t limit, std::string& out) const {
  return readInto(limit, out, *archive_->scratch_);
}

Status Member::readInto(uint64_t limit, std::string& out, Scratch& scratch) const {
  out.clear();
  // Nothing of the declared length can fit the limit, so nothing is read.
  if (entry_->size > limit) return fail(lengthError());
  if (entry_->size > out.max_size()) return fail(lengthError());
  Status status;
  if (entry_->method == 0) {
    status = readStored(entry_->size, out);
  } else if (entry_->compressedSize <= wholeInflateBound(entry_->size) &&
             entry_->compressedSize <= kWholeInput && dataOffset_ <= archive_->fileSize_ &&
             entry_->compressedSize <= archive_->fileSize_ - dataOffset_) {
    status = inflateWhole(entry_->size, out, scratch);
  } else {
    status = inflateStreaming(entry_->size, out);
  }
  if (!status) out.clear();
  return status;
}

Status Member::readStored(uint64_t length, std::string& out) const {
  if (entry_->compressedSize != length) return fail(lengthError());
  Status status;
  // The callback's own size argument is not used: g++ 12's library passes the grown capacity.
  out.resize_and_overwrite(length, [&](char* buffer, size_t) -> size_t {
    status = archive_->readAt(dataOffset_, buffer, length);
    return status ? length : 0;
  });
  if (!status) return status;
  return checkCrc(static_cast<uint32_t>(libdeflate_crc32(0, out.data(), out.size())));
}

// The whole compressed data in memory, inflated by one call that must fill exactly `length`
// bytes: output that would run past it or stop short of it is a length error, as the data must
// inflate to exactly its declared size.
Status Member::inflateWhole(uint64_t length, std::string& out, Scratch& scratch) const {
  if (scratch.decompressor == nullptr) {
    scratch.decompressor = libdeflate_alloc_decompressor();
    if (scratch.decompressor == nullptr) return fail(deflateError());
  }
  const size_t inputSize = static_cast<size_t>(entry_->compressedSize);
  if (scratch.inputSize < inputSize) {
    scratch.input.reset();
    scratch.input = std::make_unique_for_overwrite<unsigned char[]>(inputSize);
    scratch.inputSize = inputSize;
  }
  if (auto read = archive_->readAt(dataOffset_, scratch.input.get(), inputSize); !read) {
    return read;
  }
  libdeflate_result result = LIBDEFLATE_SUCCESS;
  out.resize_and_overwrite(length, [&](char* buffer, size_t) -> size_t {
    result = libdeflate_deflate_decompress(scratch.decompressor, scratch.input.get(), inputSize,
                                           buffer, length, nullptr);
    return result == LIBDEFLATE_SUCCESS ? length : 0;
  });
  switch (result) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_SHORT_OUTPUT:
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return fail(lengthError());
    default:
      return fail(deflateError());
  }
  return checkCrc(static_cast<uint32_t>(libdeflate_crc32(0, out.data(), out.size())));
}

Status Member::inflateStreaming(uint64_t length, std::string& out) const {
  Inflater inflater;
  if (!inflater.ready()) return fail(deflateError());
  z_stream& z = inflater.stream();
  Inflow inflow(archive_->fd_.get(), archive_->path_, archive_->fileSize_, dataOffset_,
                entry_->compressedSize);
  uint32_t crc = 0;
  Status status;
  out.resize_and_overwrite(length, [&](char* buffer, size_t) -> size_t {
    Outflow outflow(reinterpret_cast<unsigned char*>(buffer), length);
    for (;;) {
      status = inflow.feed(z);
      if (!status) return 0;
      outflow.aim(z);
      unsigned char* const start = z.next_out;
      const uInt room = z.avail_out;
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (!outflow.take(start, room - z.avail_out)) {
        status = fail(lengthError());
        return 0;
      }
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK) {
        // Z_BUF_ERROR here means the stream wants input that the member does not have.
        status = fail(deflateError());
        return 0;
      }
    }
    if (!outflow.complete()) {
      status = fail(lengthError());
      return 0;
    }
    crc = outflow.crc();
    return length;
  });
  if (!status) return status;
  return checkCrc(crc);
}

Status Member::checkCrc(uint32_t crc) const {
  if ((entry_->flags & kDescriptorFlag) == 0) {
    // A zero in the central record is taken as "not recorded", as some writers leave it.
    if (entry_->crc != 0 && entry_->crc != crc) return fail(checksumError());
    return {};
  }
  // The descriptor follows the data; its signature is optional, so a first word that is not the
  // signature is the CRC itself.
  const uint64_t at = dataOffset_ + entry_->compressedSize;
  if (at < dataOffset_) return fail(formatError());
  unsigned char word[4];
  if (auto read = archive_->readAt(at, word, sizeof word); !read) return read;
  uint32_t recorded = le32(word);
  if (recorded == kDescriptorSignature) {
    if (auto read = archive_->readAt(at + 4, word, sizeof word); !read) return read;
    recorded = le32(word);
  }
  if (recorded != crc) return fail(checksumError());
  return {};
}

}  // namespace kennel::zip
