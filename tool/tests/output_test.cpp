/*
 * Checks the JSON written for a pet and for entry lists, the number and string writers, the filter
 * for text shown on a terminal, and Base64 appending. The number, string and Base64 tests call the
 * append functions directly on a local string; the pet tests go through encode, whose result can
 * fail instead of holding text. No state is shared between tests, so they can run in any order.
 * Expected output is compared byte for byte, so a change in key order, spacing or escape style
 * fails here.
 */
#include "output.h"

#include <gtest/gtest.h>

#include <limits>

#include "base64.h"

namespace kennel {
namespace {

struct NumberCase {
  double value;
  const char* written;
};

TEST(OutputTest, NumbersAreShortestWithPlainOrExponentForm) {
  // Two pairs pin where the form switches: 1e-6 is still plain but 1e-7 is not, and 1e20 is
  // written out in full but 1e21 is not. A positive exponent carries a plus sign.
  const NumberCase cases[] = {
      {0, "0"},
      {64, "64"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {128, "128"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789.125, "123456789.125"},
      {1e-10, "1e-10"},
      {2.5e-300, "2.5e-300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.3333333333333333, "0.3333333333333333"},
      {-3.5, "-3.5"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(appendNumber(out, c.value)) << c.written;
    EXPECT_EQ(out, c.written);
  }
}

TEST(OutputTest, NonFiniteNumbersFailToEncode) {
  for (double v :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    std::string out;
    EXPECT_FALSE(appendNumber(out, v));
  }
  Pet pet;
  // The infinity sits in X, the fourth value, so a single frame's number must be able to fail the
  // whole pet.
  pet.Walk.push_back({"images/a.png", 1, 1, std::numeric_limits<double>::infinity(), 1, 0, 1});
  EXPECT_FALSE(encode(pet));
}

struct StringCase {
  const char* name;
  // A std::string rather than a C string, because one input starts with a NUL and needs its length
  // given explicitly.
  std::string input;
  std::string written;
};

TEST(OutputTest, StringsAreEscapedAsPromised) {
  const StringCase cases[] = {
      {"plain", "Pip", "\"Pip\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"html characters", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"delete is raw", "\x7f", "\"\x7f\""},
      {"line and paragraph separators", "\u2028\u2029", R"("\u2028\u2029")"},
      {"valid multibyte", "Ä€😀", "\"Ä€😀\""},
      {"stray byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"one per invalid byte", "\xc3\x28", R"("\ufffd(")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendString(out, c.input);
    EXPECT_EQ(out, c.written) << c.name;
  }
}

TEST(OutputTest, PetMembersInOrderWithSortedImagesAndNullForAbsentAnimations) {
  Pet pet;
  pet.Name = "Pip";
  pet.Slug = "pip";
  pet.Hash = std::string(64, 'a');
  pet.Tick = 40;
  // The texts of "\0\xff" and "xyz", the second image's first: the map's order decides.
  pet.ImageText = "eHl6AP8=";
  // Slices count characters of the Base64 text, not decoded bytes: {0, 4} is eHl6 and {4, 4} is
  // AP8=.
  pet.Images = {{"images/b.png", {0, 4}}, {"images/a.png", {4, 4}}};
  pet.Idle = {{"images/b.png", 64, 64, 32, 64, 0, 3}, {"images/a.png", 12.5, 1, 0, 0.5, 10, 1500}};
  auto text = encode(pet);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      "{\"Name\":\"Pip\",\"Slug\":\"pip\",\"Hash\":\"" + std::string(64, 'a') +
          "\",\"Tick\":40,\"Images\":{\"images/a.png\":\"AP8=\",\"images/b.png\":\"eHl6\"},"
          "\"Walk\":null,\"Idle\":[{\"Image\":\"images/b.png\",\"Width\":64,\"Height\":64,"
          "\"X\":32,\"Y\":64,\"Step\":0,\"Ticks\":3},{\"Image\":\"images/a.png\",\"Width\":12.5,"
          "\"Height\":1,\"X\":0,\"Y\":0.5,\"Step\":10,\"Ticks\":1500}]}");

  std::swap(pet.Walk, pet.Idle);
  EXPECT_TRUE(encode(pet)->ends_with("\"Ticks\":1500}],\"Idle\":null}"));

  // A slice that leaves the text is refused, not read past its end.
  pet.Images["images/c.png"] = {6, 3};
  // The text has 8 characters and the slice would end at 6 + 3 = 9.
  ASSERT_FALSE(encode(pet));
  EXPECT_EQ(encode(pet).error().message(), "json: image outside the image text: images/c.png");
}

TEST(OutputTest, EntryListsAreAlwaysArrays) {
  EXPECT_EQ(encode(std::vector<Entry>{}), "[]");
  // A bad byte in a name is replaced and does not fail the list.
  EXPECT_EQ(encode(std::vector<Entry>{{"A\n", "h1"}, {"\xff", "h2"}}),
            R"([{"Name":"A\n","Hash":"h1"},{"Name":"\ufffd","Hash":"h2"}])");
}

}  // namespace
}  // namespace kennel

namespace kennel {
namespace {

// Base64 the plain way, one bit at a time: what the encoder's faster paths must agree with.
std::string referenceBase64(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    // Without the unsigned cast, a negative char would sign-extend and overwrite the bits still
    // waiting.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) out += alphabet[(bits >> (count -= 6)) & 63];
  }
  // One or two bytes left over leave 2 or 4 bits, padded with zeros on the right. For the single
  // byte ff, the loop writes "/", then the last 2 bits become 110000, which is "w", giving "/w==".
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// Every length up to several wide steps and past them, every byte value, appended after text
// already in the output.
// What a terminal is given: text that can neither run escape sequences nor break or reorder the
// line; everything else as it is.
TEST(OutputTest, PrintableTextKeepsOnlyWhatATerminalShows) {
  // Unlike in the JSON strings, DEL and line breaks are replaced here. A well-formed but unwanted
  // character such as C2 9B becomes one replacement, while malformed bytes get one each.
  const struct {
    const char* name;
    std::string text, shown;
  } cases[] = {
      {"plain and accented text", "Pip \xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xBE",
       "Pip \xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xBE"},
      {"an escape sequence", "\x1b[31mred", "\uFFFD[31mred"},
      {"line breaks, tab, bell and DEL", "a\nb\rc\td\x07\x7f",
       "a\uFFFDb\uFFFDc\uFFFDd\uFFFD\uFFFD"},
      {"a C1 control (CSI)",
       "\xC2\x9B"
       "2J",
       "\uFFFD"
       "2J"},
      {"the first character past the C1 controls", "\xC2\xA0", "\xC2\xA0"},
      {"bidirectional overrides and isolates", "\u202Eabc\u2066d\u200F", "\uFFFDabc\uFFFDd\uFFFD"},
      {"bytes that are not UTF-8", "\xff\xC3(\xED\xA0\x80", "\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD"},
      {"a NUL", std::string("a\0b", 3), "a\uFFFDb"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.name;
}

TEST(OutputTest, Base64MatchesThePlainEncodingAtEveryLength) {
  std::string bytes;
  uint32_t state = 12345;
  for (int i = 0; i < 1000; ++i) {
    state = state * 1103515245 + 12345;
    // The first 256 bytes run through each value once; the rest come from a fixed seed, so a
    // failure repeats.
    bytes += static_cast<char>(i < 256 ? i : state >> 24);
  }
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view part = std::string_view(bytes).substr(0, length);
    // The leading "x" shows that existing text survives and that output may start at an offset
    // that is not a multiple of four.
    std::string out = "x";
    wanderkin::appendBase64(out, part);
    ASSERT_EQ(out, "x" + referenceBase64(part)) << length;
  }
}

}  // namespace
}  // namespace kennel
