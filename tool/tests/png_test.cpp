// The PNG header check: the signature, IHDR, and for palette images the chunks up to the first
// image data.
#include "png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "zipwriter.h"

namespace kennel {
namespace {

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// PNG integers are big-endian: 13 becomes 00 00 00 0d. The list of four chars keeps zero bytes, at
// which a C string would end.
std::string big32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

uint32_t crcOf(const std::string& bytes) {
  return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

// The length counts the data alone, while the CRC covers type and data but not the length. Empty
// data thus still gives a chunk of 12 bytes.
std::string chunk(const std::string& type, const std::string& data) {
  return big32(static_cast<uint32_t>(data.size())) + type + data + big32(crcOf(type + data));
}

// The same chunk with its CRC off by one.
std::string badCrc(const std::string& type, const std::string& data) {
  return big32(static_cast<uint32_t>(data.size())) + type + data + big32(crcOf(type + data) + 1);
}

// The defaults describe a valid 16 x 8 RGBA image at 8 bits a channel, so each case names just the
// fields it changes.
struct Header {
  uint32_t width = 16;
  uint32_t height = 8;
  int depth = 8;
  int colour = 6;
  int compression = 0;
  int filter = 0;
  int interlace = 0;
};

// Two 4-byte sizes and five single bytes make the 13 bytes that IHDR must have. Values are not
// checked, so the refusal tests can encode bad ones.
std::string ihdrData(const Header& h) {
  return big32(h.width) + big32(h.height) + static_cast<char>(h.depth) +
         static_cast<char>(h.colour) + static_cast<char>(h.compression) +
         static_cast<char>(h.filter) + static_cast<char>(h.interlace);
}

std::string ihdr(const Header& h) { return chunk("IHDR", ihdrData(h)); }

// After the two zlib header bytes comes plain text, not a deflate stream, so a reader that tried
// to inflate it would fail. The chunk's own CRC is right.
const std::string kIdat = chunk("IDAT", "\x78\x9c garbage never inflated");
const std::string kIend = chunk("IEND", "");

// An entry is three bytes, so palette(257) holds 771 bytes: whole entries, but one too many.
std::string palette(size_t entries) { return chunk("PLTE", std::string(entries * 3, '\x40')); }

// The caller's chunks land between IHDR and the image data, the stretch that is checked for
// palette images. Cases that need another order or an early end build their bytes by hand.
std::string paletteImage(const std::string& beforeImageData, int depth = 8) {
  return kSignature + ihdr({.width = 3, .height = 2, .depth = depth, .colour = 3}) +
         beforeImageData + kIdat + kIend;
}

// A failed ASSERT_TRUE returns from this helper alone: it prevents reading an absent size, and the
// caller's loop still goes on to its next case.
void expectSize(const std::string& png, uint32_t width, uint32_t height, const char* name) {
  const auto size = readPngHeader(png);
  ASSERT_TRUE(size) << name;
  EXPECT_EQ(size->width, width) << name;
  EXPECT_EQ(size->height, height) << name;
}

TEST(PngTest, ReadsTheSizeOfWellFormedHeaders) {
  expectSize(wanderkin::testing::writePng(64, 48), 64, 48, "RGBA from the test writer");
  // The rows take valid pairs of depth and colour type. The largest size, 0x7fffffff, is the last
  // one PNG allows; RefusesMalformedHeaders tries the next value, 0x80000000, for width and
  // height.
  const struct {
    const char* name;
    Header header;
  } headers[] = {
      {"grey 1", {.depth = 1, .colour = 0}},
      {"grey 2", {.depth = 2, .colour = 0}},
      {"grey 4", {.depth = 4, .colour = 0}},
      {"grey 16", {.depth = 16, .colour = 0}},
      {"RGB 8", {.depth = 8, .colour = 2}},
      {"RGB 16", {.depth = 16, .colour = 2}},
      {"grey alpha 8", {.depth = 8, .colour = 4}},
      {"grey alpha 16", {.depth = 16, .colour = 4}},
      {"RGBA 16", {.depth = 16, .colour = 6}},
      {"interlaced", {.interlace = 1}},
      {"largest size", {.width = 0x7fffffff, .height = 0x7fffffff}},
  };
  for (const auto& h : headers) {
    expectSize(kSignature + ihdr(h.header) + kIdat + kIend, h.header.width, h.header.height,
               h.name);
  }
  // Only IHDR is read for images without a palette: what follows it is not judged.
  expectSize(kSignature + ihdr({}), 16, 8, "nothing after the header");
  // Read as a chunk length, ff ff ff ff would be out of range, so this passes only if reading
  // stops after IHDR.
  expectSize(kSignature + ihdr({}) + "\xff\xff\xff\xff garbage", 16, 8, "garbage after it");
  expectSize(kSignature + ihdr({}) + badCrc("gAMA", big32(45455)) + kIdat, 16, 8,
             "ancillary chunk with a bad CRC");
}

// A palette may have up to 2^depth entries, so 2, 4, 16 and 256 sit exactly on the limits for
// depths 1, 2, 4 and 8. The refusal test below goes one over each. Transparency may cover fewer
// entries than the palette, or none. A bad CRC is tolerated on the tEXt chunk, but not on PLTE or
// tRNS.
TEST(PngTest, ReadsPaletteImagesUpToTheImageData) {
  const struct {
    const char* name;
    std::string chunks;
    int depth;
  } images[] = {
      {"one entry", palette(1), 8},
      {"256 entries", palette(256), 8},
      {"two entries at depth 1", palette(2), 1},
      {"four entries at depth 2", palette(4), 2},
      {"16 entries at depth 4", palette(16), 4},
      {"full transparency", palette(4) + chunk("tRNS", std::string(4, '\x80')), 8},
      {"shorter transparency", palette(4) + chunk("tRNS", "\x80"), 8},
      {"empty transparency", palette(4) + chunk("tRNS", ""), 8},
      {"other chunks around, unread",
       chunk("gAMA", big32(45455)) + badCrc("tEXt", "a\0b") + palette(4) + chunk("bKGD", "\x01") +
           chunk("tRNS", "\x80") + chunk("zzZz", "private"),
       8},
  };
  for (const auto& image : images) {
    expectSize(paletteImage(image.chunks, image.depth), 3, 2, image.name);
  }
  // Damaged pixel data does not matter: it is never decompressed.
  expectSize(kSignature + ihdr({.colour = 3}) + palette(2) + chunk("IDAT", "not zlib"), 16, 8,
             "damaged image data");
}

TEST(PngTest, RefusesMalformedHeaders) {
  const std::string good = wanderkin::testing::writePng(4, 4);
  const std::string goodIhdr = ihdrData({});
  // The chunk helper computes a matching CRC even for odd contents, so the 12-byte, 14-byte and
  // lower-case IHDR cases are wrong in length or type alone. The truncated case keeps the
  // signature (8), length and type (8), data (13) and 3 of the 4 CRC bytes. Adding '\0' as a char
  // really appends a byte, where an empty literal would add nothing.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"signature only", kSignature},
      {"wrong signature", "\x89PNG\r\n\x1a\r" + good.substr(8)},
      {"truncated IHDR", good.substr(0, 8 + 8 + 13 + 3)},
      {"IHDR not first", kSignature + chunk("gAMA", big32(45455)) + ihdr({}) + kIdat},
      {"IHDR of 12 bytes", kSignature + chunk("IHDR", goodIhdr.substr(0, 12)) + kIdat},
      {"IHDR of 14 bytes", kSignature + chunk("IHDR", goodIhdr + '\0') + kIdat},
      {"IHDR with a bad CRC", kSignature + badCrc("IHDR", goodIhdr) + kIdat},
      {"lower-case ihdr", kSignature + chunk("iHDR", goodIhdr) + kIdat},
      {"zero width", kSignature + ihdr({.width = 0}) + kIdat},
      {"zero height", kSignature + ihdr({.height = 0}) + kIdat},
      {"width of 2^31", kSignature + ihdr({.width = 0x80000000}) + kIdat},
      {"height of 2^31", kSignature + ihdr({.height = 0x80000000}) + kIdat},
      {"colour type 1", kSignature + ihdr({.colour = 1}) + kIdat},
      {"colour type 5", kSignature + ihdr({.colour = 5}) + kIdat},
      {"colour type 7", kSignature + ihdr({.colour = 7}) + kIdat},
      {"grey at depth 3", kSignature + ihdr({.depth = 3, .colour = 0}) + kIdat},
      {"grey at depth 32", kSignature + ihdr({.depth = 32, .colour = 0}) + kIdat},
      {"RGB at depth 4", kSignature + ihdr({.depth = 4, .colour = 2}) + kIdat},
      {"grey alpha at depth 1", kSignature + ihdr({.depth = 1, .colour = 4}) + kIdat},
      {"RGBA at depth 0", kSignature + ihdr({.depth = 0, .colour = 6}) + kIdat},
      {"palette at depth 16", kSignature + ihdr({.depth = 16, .colour = 3}) + palette(2) + kIdat},
      {"compression 1", kSignature + ihdr({.compression = 1}) + kIdat},
      {"filter 1", kSignature + ihdr({.filter = 1}) + kIdat},
      {"interlace 2", kSignature + ihdr({.interlace = 2}) + kIdat},
      {"IHDR length beyond 2^31-1",
       kSignature + big32(0x80000000) + "IHDR" + goodIhdr + big32(0) + kIdat},
  };
  // EXPECT rather than ASSERT, so one wrongly accepted case does not hide those after it.
  for (const auto& c : cases) EXPECT_FALSE(readPngHeader(c.bytes)) << c.name;
}

TEST(PngTest, RefusesPaletteImagesWithMalformedChunksBeforeTheImageData) {
  // For the cases that paletteImage cannot express, as it always ends with IDAT and IEND.
  const std::string head = kSignature + ihdr({.width = 3, .height = 2, .depth = 8, .colour = 3});
  // Some cuts are counted in bytes. "Ends inside the palette" keeps 10 bytes after head: length,
  // type and 2 of the 6 palette bytes. "Ends inside a chunk header" keeps the IDAT length and two
  // letters of its type. "abcd" is one entry and a third. The chunk longer than the file declares
  // 1000 bytes but brings 3. In "transparency longer than the palette", three alpha bytes meet two
  // entries.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no palette", paletteImage("")},
      {"palette after the image data", head + kIdat + palette(2) + kIend},
      {"two palettes", paletteImage(palette(2) + palette(2))},
      {"empty palette", paletteImage(chunk("PLTE", ""))},
      {"palette not of whole entries", paletteImage(chunk("PLTE", "abcd"))},
      {"257 entries", paletteImage(palette(257))},
      {"three entries at depth 1", paletteImage(palette(3), 1)},
      {"five entries at depth 2", paletteImage(palette(5), 2)},
      {"17 entries at depth 4", paletteImage(palette(17), 4)},
      {"palette with a bad CRC", paletteImage(badCrc("PLTE", std::string(6, 'a')))},
      {"transparency before the palette", paletteImage(chunk("tRNS", "\x80") + palette(2))},
      {"transparency without a palette", paletteImage(chunk("tRNS", "\x80"))},
      {"transparency longer than the palette", paletteImage(palette(2) + chunk("tRNS", "abc"))},
      {"two transparency chunks",
       paletteImage(palette(2) + chunk("tRNS", "a") + chunk("tRNS", "a"))},
      {"transparency with a bad CRC", paletteImage(palette(2) + badCrc("tRNS", "a"))},
      {"second IHDR", paletteImage(palette(2) + ihdr({.colour = 3}))},
      {"end before the image data", head + palette(2) + kIend + kIdat},
      {"ends before the image data", head + palette(2)},
      {"ends inside the palette", (head + palette(2)).substr(0, head.size() + 10)},
      {"ends inside a chunk header", head + palette(2) + kIdat.substr(0, 6)},
      {"chunk longer than the file", head + big32(1000) + "tEXt" + "abc"},
      {"chunk length beyond 2^31-1", head + big32(0x80000000) + "tEXt" + palette(2) + kIdat},
      {"chunk type not letters", paletteImage(chunk("te1t", "x") + palette(2))},
  };
  for (const auto& c : cases) EXPECT_FALSE(readPngHeader(c.bytes)) << c.name;
}

}  // namespace
}  // namespace kennel
