#include "png.h"

#include <zlib.h>

namespace kennel {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
constexpr uint32_t kMaxValue = 0x7fffffff;  // the largest chunk length, width or height
constexpr size_t kChunkOverhead = 12;       // length, type and CRC around the data

uint32_t big32(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k]));
  };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

struct Chunk {
  std::string_view type;
  std::string_view data;
  uint32_t crc = 0;  // as stored

  size_t size() const { return kChunkOverhead + data.size(); }

  bool crcMatches() const {
    // The CRC covers the type and the data, which lie next to each other.
    const auto* start = reinterpret_cast<const Bytef*>(type.data());
    return crc32(crc32(0, nullptr, 0), start, static_cast<uInt>(type.size() + data.size())) == crc;
  }
};

// The chunk that starts at bytes[at], or nothing when it runs past the end, its length is beyond
// 2^31-1 or its type is not four ASCII letters.
std::optional<Chunk> chunkAt(std::string_view bytes, size_t at) {
  if (at > bytes.size() || bytes.size() - at < kChunkOverhead) return std::nullopt;
  const uint32_t length = big32(bytes, at);
  if (length > kMaxValue || bytes.size() - at - kChunkOverhead < length) return std::nullopt;
  Chunk chunk{bytes.substr(at + 4, 4), bytes.substr(at + 8, length), big32(bytes, at + 8 + length)};
  for (const char c : chunk.type) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  return chunk;
}

bool permittedDepth(unsigned colourType, unsigned depth) {
  switch (colourType) {
    case 0:  // grey
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:  // palette
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:  // RGB
    case 4:  // grey and alpha
    case 6:  // RGBA
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// The chunks of a palette image from the one at `at` up to its first image data: exactly one
// palette, before the image data, of whole entries, at least one and no more than 256 or than the
// bit depth can index; at most one transparency chunk, after the palette and no longer than it;
// no second header and no end before the image data. Other chunks are passed over unread.
bool paletteChunksValid(std::string_view bytes, size_t at, unsigned depth) {
  size_t entries = 0;  // 0 until the palette is met
  bool transparency = false;
  for (;;) {
    const auto chunk = chunkAt(bytes, at);
    if (!chunk) return false;
    if (chunk->type == "IDAT") return entries > 0;
    if (chunk->type == "IHDR" || chunk->type == "IEND") return false;
    if (chunk->type == "PLTE") {
      const size_t length = chunk->data.size();
      if (entries > 0 || !chunk->crcMatches() || length == 0 || length % 3 != 0 ||
          length / 3 > (size_t{1} << depth)) {
        return false;
      }
      entries = length / 3;
    } else if (chunk->type == "tRNS") {
      if (entries == 0 || transparency || !chunk->crcMatches() || chunk->data.size() > entries) {
        return false;
      }
      transparency = true;
    }
    at += chunk->size();
  }
}

}  // namespace

std::optional<PngSize> readPngHeader(std::string_view bytes) {
  if (!bytes.starts_with(kSignature)) return std::nullopt;
  const auto header = chunkAt(bytes, kSignature.size());
  if (!header || header->type != "IHDR" || header->data.size() != 13 || !header->crcMatches()) {
    return std::nullopt;
  }
  const std::string_view data = header->data;
  const PngSize size{big32(data, 0), big32(data, 4)};
  const auto depth = static_cast<unsigned char>(data[8]);
  const auto colourType = static_cast<unsigned char>(data[9]);
  const auto compression = static_cast<unsigned char>(data[10]);
  const auto filter = static_cast<unsigned char>(data[11]);
  const auto interlace = static_cast<unsigned char>(data[12]);
  if (size.width == 0 || size.width > kMaxValue || size.height == 0 || size.height > kMaxValue ||
      !permittedDepth(colourType, depth) || compression != 0 || filter != 0 || interlace > 1) {
    return std::nullopt;
  }
  // Only a palette image needs more than its header to be drawn: the palette itself.
  if (colourType == 3 && !paletteChunksValid(bytes, kSignature.size() + header->size(), depth)) {
    return std::nullopt;
  }
  return size;
}

}  // namespace kennel
