#include "output.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kennel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two base64 digits of every 12-bit value: three input bytes take two lookups.
constexpr auto kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kBase64[i >> 6], kBase64[i & 63]};
  return pairs;
}();

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when its first byte does not begin
// one (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t validSequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

void appendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

Status appendFrames(std::string& out, const std::vector<Frame>& frames) {
  if (frames.empty()) {
    out += "null";
    return {};
  }
  out += '[';
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (i > 0) out += ',';
    out += "{\"Image\":";
    appendString(out, f.Image);
    const std::pair<const char*, double> numbers[] = {
        {",\"Width\":", f.Width}, {",\"Height\":", f.Height}, {",\"X\":", f.X},
        {",\"Y\":", f.Y},         {",\"Step\":", f.Step},
    };
    for (const auto& [key, value] : numbers) {
      out += key;
      if (auto ok = appendNumber(out, value); !ok) return ok;
    }
    out += ",\"Ticks\":";
    appendInteger(out, f.Ticks);
    out += '}';
  }
  out += ']';
  return {};
}

#if defined(__x86_64__)
#define KENNEL_BASE64_AVX2 1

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

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
  const size_t at = out.size();
  const size_t length = 4 * ((bytes.size() + 2) / 3);
  // The callback's own size argument is not used: g++ 12's library passes the grown capacity.
  out.resize_and_overwrite(at + length, [&](char* buffer, size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* to = buffer + at;
    size_t left = bytes.size();
#ifdef KENNEL_BASE64_AVX2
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

void appendString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = validSequence(text.substr(i));
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in JavaScript.
        out += (text[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

Status appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) return fail(Error("json: unsupported value: " + std::to_string(value)));
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific)
                       .ptr;
  std::string_view written(text, static_cast<size_t>(end - text));
  if (!plain) {
    // to_chars writes at least two exponent digits; a negative exponent keeps no leading zero.
    const size_t e = written.find('e');
    if (e != std::string_view::npos && written.substr(e, 3) == "e-0" && written.size() - e == 4) {
      out.append(written.substr(0, e + 2));
      out.append(written.substr(e + 3));
      return {};
    }
  }
  out.append(written);
  return {};
}

Result<std::string> encode(const Pet& pet) {
  auto pieces = encodePieces(pet);
  if (!pieces) return fail(pieces.error());
  if (pieces->inserts.empty()) return std::move(pieces->text);
  size_t length = pieces->text.size();
  for (const auto& [at, text] : pieces->inserts) length += text.size();
  std::string out;
  out.reserve(length);
  size_t copied = 0;
  for (const auto& [at, text] : pieces->inserts) {
    out.append(pieces->text, copied, at - copied).append(text);
    copied = at;
  }
  out.append(pieces->text, copied);
  return out;
}

Result<Pieces> encodePieces(const Pet& pet) {
  Pieces pieces;
  std::string& out = pieces.text;
  size_t images = 0;
  for (const auto& [key, bytes] : pet.Images) images += key.size() + 8 + bytes.size() / 3 * 4 + 4;
  out.reserve(256 + pet.Name.size() + pet.Slug.size() + images +
              160 * (pet.Walk.size() + pet.Idle.size()));
  out += "{\"Name\":";
  appendString(out, pet.Name);
  out += ",\"Slug\":";
  appendString(out, pet.Slug);
  out += ",\"Hash\":";
  appendString(out, pet.Hash);
  out += ",\"Tick\":";
  appendInteger(out, pet.Tick);
  out += ",\"Images\":{";
  bool first = true;
  for (const auto& [key, bytes] : pet.Images) {  // std::map: ascending unsigned byte order
    if (!first) out += ',';
    first = false;
    appendString(out, key);
    out += ":\"";
    if (pet.ImagesEncoded) {
      const auto found = pet.EncodedAt.find(key);
      if (found == pet.EncodedAt.end()) return fail(Error("json: image without its text: " + key));
      const auto [at, length] = found->second;
      pieces.inserts.emplace_back(out.size(), std::string_view(pet.EncodedText).substr(at, length));
    } else {
      appendBase64(out, bytes);
    }
    out += '"';
  }
  out += "},\"Walk\":";
  if (auto ok = appendFrames(out, pet.Walk); !ok) return fail(ok.error());
  out += ",\"Idle\":";
  if (auto ok = appendFrames(out, pet.Idle); !ok) return fail(ok.error());
  out += '}';
  return pieces;
}

std::string encode(const std::vector<Entry>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"Name\":";
    appendString(out, entries[i].Name);
    out += ",\"Hash\":";
    appendString(out, entries[i].Hash);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace kennel
