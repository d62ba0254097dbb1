/*
 * Builds small test packs in memory: ZIP archives with a manifest, a character description and one
 * PNG. validPack gives these three members to writeZip, while paddedPack lays out the archive
 * bytes itself, so that a long run of zeros stays a mere count between two strings. For that,
 * layout puts the local headers and data first, notes the offset of each member, and then appends
 * the central directory and its end record. paddedPack runs layout twice, first to measure and
 * then with the real padding.
 */
#include "packfixture.h"

#include <zlib.h>

#include <vector>

#include "zipwriter.h"

namespace wanderkin::testing {

namespace {

// Must be defined before kCharacter, which copies it during static initialisation. The same string
// names the archive member, so the URL and the member agree.
const std::string kImage = "images/" + std::string(64, 'a') + ".png";

// Both arguments go into the JSON unescaped, so they must hold no quotes or backslashes.
std::string manifest(const std::string& name, const std::string& slug) {
  return R"({"SchemaVersion":2,"Status":"ready","Character":"character.json","Name":")" + name +
         R"(","Slug":")" + slug + R"(","Controls":{"walk":"Walk"}})";
}

// Width and Height match the writePng(4, 3) calls in layout and validPack; change them together.
const std::string kCharacter = R"({"Sprites":{"step":{"URL":")" + kImage +
                               R"(","Width":4,"Height":3}},"Actions":[{"Name":"Walk",)"
                               R"("Animations":[{"Poses":[{"Sprite":"step","Duration":2}]}]}]})";

void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// Low half first, as ZIP is little-endian: 0x04034b50 comes out as 50 4b 03 04, "PK" and two
// marker bytes.
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

struct Stored {
  std::string name;
  uint32_t crc = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};

// Gives 30 fixed bytes and the name. The size is written twice because a stored member's
// compressed and plain sizes are equal.
std::string localHeader(const Stored& member) {
  std::string out;
  put32(out, 0x04034b50);
  put16(out, 20);    // version needed
  put16(out, 0);     // flags
  put16(out, 0);     // stored
  put16(out, 0);     // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, member.crc);
  put32(out, member.size);
  put32(out, member.size);
  put16(out, static_cast<uint32_t>(member.name.size()));
  put16(out, 0);
  return out + member.name;
}

std::string centralRecord(const Stored& member) {
  std::string out;
  put32(out, 0x02014b50);
  put16(out, 20);  // made by
  put16(out, 20);  // needed
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, member.crc);
  put32(out, member.size);
  put32(out, member.size);
  put16(out, static_cast<uint32_t>(member.name.size()));
  put16(out, 0);  // extra
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, member.offset);
  return out + member.name;
}

// Feeds zlib blocks of at most 64 KiB, so memory use does not grow with the count. A count of 0
// gives 0.
uint32_t crcOfZeros(uint64_t count) {
  const std::vector<unsigned char> zeros(1 << 16, 0);
  uLong crc = crc32(0, nullptr, 0);
  while (count > 0) {
    const uInt n = static_cast<uInt>(std::min<uint64_t>(count, zeros.size()));
    crc = crc32(crc, zeros.data(), n);
    count -= n;
  }
  return static_cast<uint32_t>(crc);
}

// The pieces for a padding member of `zeros` bytes followed by the pack's members, stored.
PaddedPack layout(uint64_t zeros, uint32_t padCrc) {
  const std::vector<std::pair<std::string, std::string>> contents = {
      {"manifest.json", manifest("Pip", "pip")},
      {"character.json", kCharacter},
      {kImage, writePng(4, 3)},
  };
  Stored pad{"pad", padCrc, static_cast<uint32_t>(zeros), 0};
  PaddedPack pack;
  pack.head = localHeader(pad);
  pack.zeros = zeros;
  std::vector<Stored> members{pad};
  // The zeros count towards the offsets although no string here contains them.
  uint64_t offset = pack.head.size() + zeros;
  for (const auto& [name, data] : contents) {
    Stored member{name,
                  static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                              static_cast<uInt>(data.size()))),
                  static_cast<uint32_t>(data.size()), static_cast<uint32_t>(offset)};
    const std::string local = localHeader(member) + data;
    pack.tail += local;
    offset += local.size();
    members.push_back(member);
  }
  std::string central;
  for (const Stored& member : members) central += centralRecord(member);
  pack.tail += central;
  put32(pack.tail, 0x06054b50);
  put16(pack.tail, 0);
  put16(pack.tail, 0);
  put16(pack.tail, static_cast<uint32_t>(members.size()));
  put16(pack.tail, static_cast<uint32_t>(members.size()));
  put32(pack.tail, static_cast<uint32_t>(central.size()));
  // By now offset has passed the last member's data, which is where the central directory begins.
  put32(pack.tail, static_cast<uint32_t>(offset));
  put16(pack.tail, 0);
  return pack;
}

}  // namespace

std::string validPack(const std::string& name, const std::string& slug) {
  std::vector<Member> members(3);
  members[0].name = "manifest.json";
  members[0].data = manifest(name, slug);
  members[1].name = "character.json";
  members[1].data = kCharacter;
  members[2].name = kImage;
  members[2].data = writePng(4, 3);
  return writeZip(members);
}

PaddedPack paddedPack(uint64_t total) {
  // Header and tail lengths do not depend on the padding's size, so one dry run measures them.
  const PaddedPack measure = layout(0, 0);
  // The subtraction is unsigned, so total must be at least the combined length of head and tail.
  const uint64_t zeros = total - measure.head.size() - measure.tail.size();
  return layout(zeros, crcOfZeros(zeros));
}

}  // namespace wanderkin::testing
