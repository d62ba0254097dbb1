#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wanderkin::testing {

// One member of an archive being written. The defaults give a well-formed member; each optional
// field overrides one value as written, so that a test can break exactly one rule at a time.
struct Member {
  Member() = default;
  Member(std::string name, std::string data, uint16_t method = 8)
      : name(std::move(name)), data(std::move(data)), method(method) {}

  std::string name;
  std::string data;                 // uncompressed content
  uint16_t method = 8;              // 0 stored, 8 deflate; any other value is written as is
  bool descriptor = false;          // flag bit 3: sizes and CRC follow the data in a descriptor
  bool descriptorSignature = true;  // the descriptor starts with its optional signature

  std::optional<uint32_t> centralCrc;      // CRC written in the central record
  std::optional<uint32_t> localCrc;        // CRC written in the local header
  std::optional<uint32_t> descriptorCrc;   // CRC written in the data descriptor
  std::optional<uint64_t> declaredSize;    // uncompressed size in the central record
  std::optional<std::string> compressed;   // bytes stored as the member's data
  std::optional<uint32_t> localSignature;  // 0x04034b50 unless set
  std::optional<uint16_t> flags;           // general-purpose flags (bit 3 is added for descriptor)
  bool zip64 =
      false;  // sizes and offset saturated in the central record, given in a zip64 extra field

  // Central-record fields written as is in place of the computed ones. 0xFFFFFFFF saturates a
  // field, whose 64-bit value `centralExtra` (see zip64Extra) then supplies, or fails to.
  std::optional<uint32_t> centralSizeField;
  std::optional<uint32_t> centralCompressedField;
  std::optional<uint32_t> centralOffsetField;
  std::optional<std::string> centralExtra;

  // The central record names the local header and data of the member at this index, written
  // earlier (its method, CRC, sizes and offset), and nothing of this member's own is written: two
  // records of one local entry. Its data and the fields above are not used.
  std::optional<size_t> sharesLocalWith;
};

struct ArchiveOptions {
  std::string comment;
  bool zip64End = false;                  // zip64 end record and locator, saturated counts
  std::optional<uint16_t> declaredCount;  // record count written in the end record
  std::string prefix;                     // bytes before the first member (a self-extractor stub)
  std::optional<uint64_t> zip64Count;     // record count written in the zip64 end record
};

// The bytes of a zip archive holding `members` in order.
std::string writeZip(const std::vector<Member>& members, const ArchiveOptions& options = {});

// A zip64 extended-information extra field holding `values` in order.
std::string zip64Extra(const std::vector<uint64_t>& values);

// Raw deflate of `data` (no zlib header), as zip members store it.
std::string deflateRaw(const std::string& data, int level = 6);

// A valid PNG of width x height, 8-bit RGBA, all pixels the given colour.
std::string writePng(uint32_t width, uint32_t height, uint32_t rgba = 0x336699ff);

// A valid 8-bit RGBA PNG of width x height whose image data is `rows` as PNG keeps it before
// compression: each row a filter-type byte, then 4 * width bytes. `level` is zlib's compression
// level; 0 stores the data as it is.
std::string writePngRows(uint32_t width, uint32_t height, std::string_view rows, int level = 6);

// Writes bytes to a file; aborts the test program when that fails.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace wanderkin::testing
