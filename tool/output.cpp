/*
 * Turns pets and library entries into JSON, or into plain lines for a person to read. For a pet,
 * encodePieces writes all the JSON into one string except the image texts, which it lists beside
 * it with the offset where each belongs. The caller then writes text and inserts in turn, or lets
 * encode splice them into one string. Names, keys and hashes bound for JSON go through
 * appendString, while names shown to a person go through printable.
 */
#include "output.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "text.h"

namespace kennel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendInteger(std::string& out, int64_t value) {
  // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

Status appendFrames(std::string& out, const std::vector<Frame>& frames) {
  // No frames gives null, not an empty array.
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
      // A number that is not finite stops here with half a frame in `out`, so the caller must drop
      // the text on failure.
      if (auto ok = appendNumber(out, value); !ok) return ok;
    }
    out += ",\"Ticks\":";
    appendInteger(out, f.Ticks);
    out += '}';
  }
  out += ']';
  return {};
}

// Quote, backslash and the controls that have one keep their short escapes.
constexpr std::pair<unsigned char, std::string_view> kShortEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
    {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"},
};

// An ASCII character inside a string. Other controls, and the <, > and & that would let the text
// close an HTML element it is embedded in, are written as \u00XX; the rest as themselves.
void appendAscii(std::string& out, unsigned char c) {
  for (const auto& [raw, escape] : kShortEscapes) {
    if (c == raw) {
      out += escape;
      return;
    }
  }
  if (c < 0x20 || c == '<' || c == '>' || c == '&') {
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendAscii(out, c);
      ++i;
      continue;
    }
    const size_t n = wanderkin::utf8SequenceLength(text.substr(i));
    // A bad byte is replaced alone, so a valid sequence right after it is still read. Below, the
    // mask 0xFE drops the lowest bit, so one test matches both E2 80 A8 and E2 80 A9.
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
  }
  out += '"';
}

std::string printable(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = wanderkin::utf8SequenceLength(text.substr(i));
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    uint32_t code = static_cast<unsigned char>(text[i]);
    if (n > 1) {
      // Strips the length bits of the lead byte, then each further byte adds six bits. For E2 80
      // AE, n is 3 and the mask 0x0F leaves 2, which grows to 0x80 and then 0x202E.
      code &= 0x7Fu >> n;
      for (size_t k = 1; k < n; ++k)
        code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // Controls could drive the terminal, and bidirectional marks could reorder what is shown. DEL
    // and the range 0x80 to 0x9F count as controls too.
    const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
    const bool bidi = (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
                      code == 0x200E || code == 0x200F || code == 0x061C;
    if (control || bidi) {
      out += kReplacement;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string describe(const Pet& pet) {
  return printable(pet.Name) + " is in the library as " + pet.Hash + "\n";
}

std::string describe(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& entry : entries) {
    out.append(entry.Hash).append("  ").append(printable(entry.Name)).append("\n");
  }
  return out;
}

Status appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    return fail(Error("json: unsupported value: " + std::to_string(value)));
  }
  const double magnitude = std::fabs(value);
  // Zero is tested apart because it lies below 1e-6 yet is written plainly. 1e20 is written out in
  // full, 1e21 as 1e+21.
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific)
                       .ptr;
  std::string_view written(text, static_cast<size_t>(end - text));
  if (!plain) {
    // to_chars writes at least two exponent digits; a negative exponent keeps no leading zero.
    const size_t e = written.find('e');
    // Turns 1e-07 into 1e-7 by copying up to the minus sign and skipping the zero; 1e-10 does not
    // match. Positive exponents start at 21 here, so they have no leading zero.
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
    // Offsets count within pieces->text, not `out`, and must ascend, or at - copied would wrap
    // around.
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
  for (const auto& [key, slice] : pet.Images) images += key.size() + 8;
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
  const std::string_view texts = pet.ImageText;
  for (const auto& [key, slice] : pet.Images) {  // std::map: ascending unsigned byte order
    // The length is compared with what remains after `at`, because the sum of the two could
    // overflow.
    if (slice.at > texts.size() || slice.length > texts.size() - slice.at) {
      return fail(Error("json: image outside the image text: " + key));
    }
    if (!first) out += ',';
    first = false;
    appendString(out, key);
    out += ":\"";
    // The offset falls between the two quotes. The image text goes in unescaped, so it must hold
    // nothing that a JSON string has to escape.
    pieces.inserts.emplace_back(out.size(), texts.substr(slice.at, slice.length));
    out += '"';
  }
  out += "},\"Walk\":";
  if (auto ok = appendFrames(out, pet.Walk); !ok) return fail(ok.error());
  out += ",\"Idle\":";
  if (auto ok = appendFrames(out, pet.Idle); !ok) return fail(ok.error());
  out += '}';
  return pieces;
}

// Cannot fail as a pet can, since an entry has no numbers or image slices; an empty list gives [].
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
