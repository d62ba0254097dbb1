/*
 * Builds ZIP archives, PNG images and raw deflate streams in memory, and writes bytes to a file.
 * writeZip appends local entries to the output while it collects the central directory in a second
 * string, then adds the directory and the end records when their offsets are known. Optional
 * values in a Member or in the options replace single header fields, so headers can be made to
 * disagree with the data. writePng repeats one row of pixels and leaves compression and chunks to
 * writePngRows.
 */
#include "zipwriter.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace wanderkin::testing {

namespace {

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, as ZIP wants: 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}
// High byte first, as PNG wants: 258 becomes 00 00 01 02.
void putBig32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

uint32_t crcOf(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

std::string deflateRaw(const std::string& data, int level) {
  z_stream z{};
  // Negative window bits make zlib write a bare deflate stream, without its header and checksum,
  // which is what ZIP method 8 holds.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Room for the worst case, so that a single deflate call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string zip64Extra(const std::vector<uint64_t>& values) {
  std::string extra;
  put16(extra, 0x0001);
  // The length counts the values only, not the four bytes of id and length: three values give 24.
  put16(extra, static_cast<uint32_t>(values.size() * 8));
  for (uint64_t v : values) put64(extra, v);
  return extra;
}

std::string writeZip(const std::vector<Member>& members, const ArchiveOptions& options) {
  std::string out = options.prefix;
  std::string central;
  // What each member's central record says of its local entry, for records that share one.
  struct Local {
    uint16_t flags, method;
    uint32_t crc, compressed, size, offset;
  };
  // Gets one entry for each member, sharing ones included, so that sharesLocalWith can be used as
  // an index into it.
  std::vector<Local> locals;
  for (const Member& m : members) {
    if (m.sharesLocalWith) {
      // Must name an earlier member, as at() throws for one not yet added. A copy is taken because
      // push_back may move the elements, and the values are used after it.
      const Local l = locals.at(*m.sharesLocalWith);
      locals.push_back(l);
      put32(central, 0x02014b50);
      put16(central, 20);
      put16(central, 20);
      put16(central, l.flags);
      put16(central, l.method);
      put32(central, 0);
      put32(central, l.crc);
      put32(central, l.compressed);
      put32(central, l.size);
      put16(central, static_cast<uint32_t>(m.name.size()));
      put32(central, 0);  // extra and comment lengths
      put32(central, 0);  // disk and internal attributes
      put32(central, 0);  // external attributes
      put32(central, l.offset);
      central += m.name;
      continue;
    }
    const uint32_t crc = crcOf(m.data);
    // Given compressed bytes are used as they are, whatever the method; otherwise method 8
    // deflates and other methods store the data unchanged.
    const std::string data =
        m.compressed ? *m.compressed : (m.method == 8 ? deflateRaw(m.data) : m.data);
    // A declared size shows up only in the central directory; the local header and descriptor give
    // the real one.
    const uint64_t size = m.declaredSize.value_or(m.data.size());
    // Bit 3 tells readers that the CRC and sizes come after the data.
    const uint16_t flags = m.flags.value_or(0) | (m.descriptor ? 0x8 : 0);
    // Counted from the start of the output, so a prefix is included.
    const uint64_t offset = out.size();

    // Local header: with a descriptor, its CRC and sizes are zero.
    put32(out, m.localSignature.value_or(0x04034b50));
    put16(out, 20);
    put16(out, flags);
    put16(out, m.method);
    put32(out, 0);  // time and date
    put32(out, m.descriptor ? 0 : m.localCrc.value_or(crc));
    put32(out, m.descriptor ? 0 : static_cast<uint32_t>(data.size()));
    put32(out, m.descriptor ? 0 : static_cast<uint32_t>(m.data.size()));
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += data;
    if (m.descriptor) {
      if (m.descriptorSignature) put32(out, 0x08074b50);
      put32(out, m.descriptorCrc.value_or(crc));
      put32(out, static_cast<uint32_t>(data.size()));
      put32(out, static_cast<uint32_t>(m.data.size()));
    }

    std::string extra;
    if (m.centralExtra) {
      extra = *m.centralExtra;
    } else if (m.zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      // The format fixes this order: size, compressed size, then offset.
      put64(extra, size);
      put64(extra, data.size());
      put64(extra, offset);
    }
    put32(central, 0x02014b50);
    put16(central, m.zip64 ? 45 : 20);
    put16(central, m.zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, m.method);
    put32(central, 0);
    put32(central, m.centralCrc.value_or(crc));
    // All ones in a 32-bit field send the reader to the 64-bit value in the extra field.
    put32(central, m.centralCompressedField.value_or(m.zip64 ? 0xFFFFFFFF
                                                             : static_cast<uint32_t>(data.size())));
    put32(central, m.centralSizeField.value_or(m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(size)));
    put16(central, static_cast<uint32_t>(m.name.size()));
    put16(central, static_cast<uint32_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central,
          m.centralOffsetField.value_or(m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset)));
    central += m.name;
    central += extra;
    // A later member sharing this entry repeats its central CRC, but not the overrides of the
    // central size, compressed size and offset fields.
    locals.push_back({flags, m.method, m.centralCrc.value_or(crc),
                      static_cast<uint32_t>(data.size()), static_cast<uint32_t>(size),
                      static_cast<uint32_t>(offset)});
  }

  const uint64_t centralOffset = out.size();
  out += central;
  const uint64_t count = members.size();
  if (options.zip64End) {
    const uint64_t endOffset = out.size();
    put32(out, 0x06064b50);
    // The size of this record without its signature and this field: 56 - 12 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, options.zip64Count.value_or(count));
    put64(out, options.zip64Count.value_or(count));
    put64(out, central.size());
    put64(out, centralOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, endOffset);
    put32(out, 1);
  }
  // With 64-bit end records the short count is 0xFFFF, which refers readers to them, unless a
  // declared count replaces it.
  const uint16_t written =
      options.declaredCount.value_or(options.zip64End ? 0xFFFF : static_cast<uint16_t>(count));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, written);
  put16(out, written);
  put32(out, options.zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  put32(out, options.zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(centralOffset));
  put16(out, static_cast<uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

std::string writePng(uint32_t width, uint32_t height, uint32_t rgba) {
  std::string row(1, '\0');  // filter byte: none
  for (uint32_t x = 0; x < width; ++x) putBig32(row, rgba);
  std::string rows;
  // Each row takes 1 + 4 * width bytes: 9 for a width of 2.
  rows.reserve(row.size() * height);
  for (uint32_t y = 0; y < height; ++y) rows += row;
  return writePngRows(width, height, rows);
}

std::string writePngRows(uint32_t width, uint32_t height, std::string_view rows, int level) {
  const auto chunk = [](std::string& out, const char* type, const std::string& body) {
    // The length covers the body alone, while the checksum covers the type as well.
    putBig32(out, static_cast<uint32_t>(body.size()));
    std::string typed = std::string(type, 4) + body;
    out += typed;
    putBig32(out, crcOf(typed));
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  putBig32(ihdr, width);
  putBig32(ihdr, height);
  ihdr += '\x08';  // bit depth
  ihdr += '\x06';  // RGBA
  ihdr += std::string(3, '\0');
  chunk(png, "IHDR", ihdr);
  // PNG needs the zlib header and checksum around the data, so deflateRaw would not do here.
  uLongf size = compressBound(rows.size());
  std::string zdata(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(zdata.data()), &size,
                reinterpret_cast<const Bytef*>(rows.data()), rows.size(), level) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  zdata.resize(size);
  chunk(png, "IDAT", zdata);
  chunk(png, "IEND", "");
  return png;
}

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // Buffered bytes may be written only on closing, so the result of fclose counts too.
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace wanderkin::testing
