#include "base64.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

namespace wanderkin {
namespace {

using std::size_t;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two base64 digits of every 12-bit value: three input bytes take two lookups.
constexpr auto kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kBase64[i >> 6], kBase64[i & 63]};
  return pairs;
}();

// One table per position in a quartet, each holding that character's six bits already shifted into
// place, so that a quartet is four loads and three ORs. Characters outside the alphabet carry bit
// 24, which survives the ORs and marks the quartet as bad.
constexpr uint32_t kBad = 1u << 24;

struct Tables {
  std::array<uint32_t, 256> at[4];
};

constexpr Tables makeTables() {
  Tables t{};
  for (auto& table : t.at) table.fill(kBad);
  for (uint32_t value = 0; value < 64; ++value) {
    const auto c = static_cast<unsigned char>(kBase64[value]);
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

#if defined(__x86_64__)
#define WANDERKIN_BASE64_AVX2 1

// Base64 with AVX2, 24 input bytes to 32 digits a step: the bytes are spread so that each 32-bit
// lane holds three of them, the four 6-bit groups are moved into place with two multiplies, and
// a 16-entry table gives the offset from each group's value to its digit.
__attribute__((target("avx2"))) __m256i spreadGroups(__m256i in) {
  in =
      _mm256_shuffle_epi8(in, _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 14,
                                              15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5));
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(t1, t3);
}

__attribute__((target("avx2"))) __m256i digits(__m256i groups) {
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  __m256i index = _mm256_subs_epu8(groups, _mm256_set1_epi8(51));
  index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(groups, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(groups, _mm256_shuffle_epi8(offsets, index));
}

// Encodes whole steps of 24 bytes while 28 remain (each load reaches 4 bytes before its step and
// 4 past it); returns the number of input bytes taken.
__attribute__((target("avx2"))) size_t encodeAvx2(const unsigned char* in, size_t length,
                                                  char* out) {
  if (length < 32) return 0;  // the first load takes 32 bytes
  size_t done = 0;
  // The first load starts at the input itself, and its words are moved one place up so that the
  // lanes look as if loaded from four bytes before.
  __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  block = _mm256_permutevar8x32_epi32(block, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  for (;;) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), digits(spreadGroups(block)));
    done += 24;
    out += 32;
    if (length - done < 28) return done;
    block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done - 4));
  }
}

// The 32 digits at `in` as their 6-bit values, checked with two 16-entry tables (by each byte's
// low and high four bits, whose bits meet only for bytes outside the alphabet) and turned into
// values by an offset per high four bits ('/' apart from '+'). False when one is not a digit.
__attribute__((target("avx2"), always_inline)) inline bool values(__m256i in, __m256i& out) {
  const __m256i lowBits =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highBits =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i offsets =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  // 0x2f keeps the four bits a table lookup takes and clears the top bit that would zero it.
  const __m256i mask = _mm256_set1_epi8(0x2f);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask);
  const __m256i low = _mm256_and_si256(in, mask);
  const __m256i slash = _mm256_cmpeq_epi8(in, mask);
  if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowBits, low), _mm256_shuffle_epi8(highBits, high))) {
    return false;
  }
  out = _mm256_add_epi8(in, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, high)));
  return true;
}

// Decodes whole steps of 32 digits to 24 bytes while the output has room for a 32-byte store;
// returns the number of digits taken, stopping before a step that holds anything else.
__attribute__((target("avx2"))) size_t decodeAvx2(const unsigned char* in, size_t digits,
                                                  unsigned char* out, size_t room) {
  size_t done = 0;
  for (; done + 32 <= digits && done / 4 * 3 + 32 <= room; done += 32) {
    __m256i six;
    if (!values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done)), six)) break;
    // Pairs of values to 12 bits, pairs of those to 24, in each 32-bit lane; then the three bytes
    // of each lane in order, and the lanes' 12 bytes side by side.
    const __m256i pairs = _mm256_maddubs_epi16(six, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_shuffle_epi8(
        words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i packed =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done / 4 * 3), packed);
  }
  return done;
}

// Whether the 32-digit steps from `in` are all base64, for as many as `digits` holds whole.
__attribute__((target("avx2"))) size_t checkAvx2(const unsigned char* in, size_t digits) {
  size_t done = 0;
  __m256i six;
  for (; done + 32 <= digits; done += 32) {
    if (!values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done)), six)) break;
  }
  return done;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
  const size_t at = out.size();
  const size_t length = base64Length(bytes.size());
  // The callback's own size argument is not used: g++ 12's library passes the grown capacity.
  out.resize_and_overwrite(at + length, [&](char* buffer, size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* to = buffer + at;
    size_t left = bytes.size();
#ifdef WANDERKIN_BASE64_AVX2
    if (hasAvx2()) {
      const size_t taken = encodeAvx2(in, left, to);
      in += taken;
      left -= taken;
      to += taken / 3 * 4;
    }
#endif
    for (; left >= 3; left -= 3, in += 3, to += 4) {
      const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
      std::memcpy(to, kBase64Pairs[v >> 12].data(), 2);
      std::memcpy(to + 2, kBase64Pairs[v & 0xFFF].data(), 2);
    }
    if (left > 0) {
      const uint32_t v = (uint32_t{in[0]} << 16) | (left == 2 ? uint32_t{in[1]} << 8 : 0);
      to[0] = kBase64[v >> 18];
      to[1] = kBase64[(v >> 12) & 63];
      to[2] = left == 2 ? kBase64[(v >> 6) & 63] : '=';
      to[3] = '=';
    }
    return at + length;
  });
}

bool isBase64(std::string_view text) {
  const std::size_t length = text.size();
  if (length % 4 != 0) return false;
  if (length == 0) return true;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t padding = in[length - 1] != '=' ? 0 : in[length - 2] != '=' ? 1 : 2;
  uint32_t bad = 0;
  const unsigned char* p = in;
  std::size_t i = 0;
#ifdef WANDERKIN_BASE64_AVX2
  // Whole steps before the last quartet; a step with a bad digit is left to the loop below.
  if (hasAvx2()) {
    i = checkAvx2(in, length - 4) / 4;
    p += i * 4;
  }
#endif
  for (; i < length / 4 - 1; ++i, p += 4) bad |= quartet(p);
  const unsigned char a = 'A';
  const unsigned char last[4] = {p[0], p[1], padding == 2 ? a : p[2], padding >= 1 ? a : p[3]};
  bad |= quartet(last);
  return (bad & kBad) == 0;
}

bool decodeBase64(std::string_view text, std::string& out) {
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
    std::size_t i = 0;
#ifdef WANDERKIN_BASE64_AVX2
    // Whole steps before the last quartet; a step with a bad digit is left to the loop below.
    if (hasAvx2()) {
      const std::size_t taken = decodeAvx2(in, whole * 4, o, size);
      i = taken / 4;
      p += taken;
      o += taken / 4 * 3;
    }
#endif
    for (; i < whole; ++i, p += 4, o += 3) {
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

}  // namespace wanderkin
