#include <array>
#include <cstdint>

#include "bridge.h"

namespace meadow {
namespace {

// One table per position in a quartet, each holding that character's six bits already shifted into
// place, so that a quartet is four loads and three ORs. Characters outside the alphabet carry bit
// 24, which survives the ORs and marks the quartet as bad.
constexpr uint32_t kBad = 1u << 24;

struct Tables {
  std::array<uint32_t, 256> at[4];
};

constexpr Tables makeTables() {
  Tables t{};
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (auto& table : t.at) table.fill(kBad);
  for (uint32_t value = 0; value < 64; ++value) {
    const auto c = static_cast<unsigned char>(kAlphabet[value]);
    t.at[0][c] = value << 18;
    t.at[1][c] = value << 12;
    t.at[2][c] = value << 6;
    t.at[3][c] = value;
  }
  return t;
}

constexpr Tables kTables = makeTables();

inline uint32_t quartet(const unsigned char* p) {
  return kTables.at[0][p[0]] | kTables.at[1][p[1]] | kTables.at[2][p[2]] | kTables.at[3][p[3]];
}

}  // namespace

bool isBase64(std::string_view text) {
  const std::size_t length = text.size();
  if (length % 4 != 0) return false;
  if (length == 0) return true;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t padding = in[length - 1] != '=' ? 0 : in[length - 2] != '=' ? 1 : 2;
  uint32_t bad = 0;
  const unsigned char* p = in;
  for (std::size_t i = 0; i < length / 4 - 1; ++i, p += 4) bad |= quartet(p);
  const unsigned char a = 'A';
  const unsigned char last[4] = {p[0], p[1], padding == 2 ? a : p[2], padding >= 1 ? a : p[3]};
  bad |= quartet(last);
  return (bad & kBad) == 0;
}

bool decodeBase64(std::string_view text, Bytes& out) {
  out.clear();
  const std::size_t length = text.size();
  if (length % 4 != 0) return false;
  if (length == 0) return true;

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t padding = in[length - 1] != '=' ? 0 : in[length - 2] != '=' ? 1 : 2;
  const std::size_t size = length / 4 * 3 - padding;
  const std::size_t whole = length / 4 - 1;  // quartets before the last, which may be padded

  bool good = true;
  out.resize_and_overwrite(size, [&](char* buffer, std::size_t) -> std::size_t {
    auto* o = reinterpret_cast<unsigned char*>(buffer);
    uint32_t bad = 0;
    const unsigned char* p = in;
    for (std::size_t i = 0; i < whole; ++i, p += 4, o += 3) {
      const uint32_t v = quartet(p);
      bad |= v;
      o[0] = static_cast<unsigned char>(v >> 16);
      o[1] = static_cast<unsigned char>(v >> 8);
      o[2] = static_cast<unsigned char>(v);
    }
    // `=` stands only at the end: in the last quartet, as its last one or two characters.
    const unsigned char a = 'A';  // zero bits in place of padding
    const unsigned char last[4] = {p[0], p[1], padding == 2 ? a : p[2], padding >= 1 ? a : p[3]};
    const uint32_t v = quartet(last);
    bad |= v;
    o[0] = static_cast<unsigned char>(v >> 16);
    if (padding < 2) o[1] = static_cast<unsigned char>(v >> 8);
    if (padding < 1) o[2] = static_cast<unsigned char>(v);
    good = (bad & kBad) == 0;
    return good ? size : 0;
  });
  return good;
}

}  // namespace meadow
