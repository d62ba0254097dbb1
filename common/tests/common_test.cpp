#include <gtest/gtest.h>

#include <string>

#include "base64.h"
#include "files.h"
#include "text.h"

namespace wanderkin {
namespace {

TEST(Base64, DecodesStandardText) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    std::string out = "junk";
    ASSERT_TRUE(decodeBase64(text, out));
    EXPECT_EQ(out, bytes);
  }
}

TEST(Base64, RefusesAnythingElse) {
  for (const char* text : {"Zg", "Zg=", "Zm9vY", "Z===", "====", "Zg==Zm9v", "Zm=v", "Zm9v\n",
                           " Zm9v", "Zm9-", "Zm9_", "Zm\x80v", "Zm9v===="}) {
    SCOPED_TRACE(text);
    std::string out = "junk";
    EXPECT_FALSE(decodeBase64(text, out));
    EXPECT_TRUE(out.empty());
  }
}

// Every length around the vector encoder's steps (24 bytes, with 32 needed to start) reads back
// as it was written, and its length is the one promised.
TEST(Base64, EncodingReadsBack) {
  std::string bytes;
  for (int n = 0; n < 200; ++n) {
    SCOPED_TRACE(n);
    std::string text = "prefix";
    appendBase64(text, bytes);
    ASSERT_EQ(text.size(), 6 + base64Length(bytes.size()));
    ASSERT_TRUE(isBase64(std::string_view(text).substr(6)));
    std::string back;
    ASSERT_TRUE(decodeBase64(std::string_view(text).substr(6), back));
    ASSERT_EQ(back, bytes);
    bytes += static_cast<char>(n * 37 + 11);
  }
}

// A character outside the alphabet, or padding, anywhere but at the end fails a text long enough
// for the vector steps (32 digits each), wherever it stands in a step; the same text without it
// decodes as the scalar tables do.
TEST(Base64, RefusesABadDigitAnywhere) {
  std::string bytes;
  for (int n = 0; n < 256; ++n) bytes += static_cast<char>(n * 73 + 5);  // every byte value
  std::string text;
  appendBase64(text, bytes);
  for (std::size_t at = 0; at + 4 < text.size(); ++at) {
    for (const char bad : {'=', '-', '\n', '\x80', '@', '[', '`', '{', ':', '\0'}) {
      SCOPED_TRACE(testing::Message() << at << " " << int(bad));
      std::string broken = text;
      broken[at] = bad;
      std::string out;
      ASSERT_FALSE(isBase64(broken));
      ASSERT_FALSE(decodeBase64(broken, out));
    }
  }
  std::string back;
  ASSERT_TRUE(decodeBase64(text, back));
  EXPECT_EQ(back, bytes);
}

// Whether all of `text` is valid UTF-8, sequence by sequence.
bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = utf8SequenceLength(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

TEST(Text, Utf8AndHex) {
  const std::pair<std::string, bool> utf8[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x90\xb1", true},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false},
      {"a\x80", false},
  };
  for (const auto& [text, valid] : utf8) {
    SCOPED_TRACE(text);
    EXPECT_EQ(isUtf8(text), valid);
  }
  EXPECT_EQ(utf8SequenceLength("\xe2\x82\xacx"), 3u);
  EXPECT_EQ(utf8SequenceLength(""), 0u);

  EXPECT_TRUE(isHash(std::string(64, 'a')));
  EXPECT_TRUE(isLowerHex("0123456789abcdef"));
  for (const std::string& text : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                  std::string(63, 'a') + "A", std::string(63, 'a') + "g"}) {
    EXPECT_FALSE(isHash(text)) << text;
  }
  EXPECT_FALSE(isLowerHex(""));
  EXPECT_FALSE(isLowerHex("12 4"));
  EXPECT_EQ(lowerHex(std::string("\x00\x1f\xa0\xff", 4)), "001fa0ff");
}

// The two joins differ only in what they do to the path around the '/' between: joinPath keeps
// it as given, joinClean spells it one way.
TEST(Paths, JoinedPlainAndClean) {
  struct Case {
    const char* base;
    const char* element;
    const char* joined;
    const char* clean;
  };
  const Case kCases[] = {
      {"/a", "b", "/a/b", "/a/b"},
      {"/a//", "b/c", "/a/b/c", "/a/b/c"},
      {"/", "b", "/b", "/b"},
      {"/a/./b", "c", "/a/./b/c", "/a/b/c"},
      {"/a/b/..", "c", "/a/b/../c", "/a/c"},
      {"/..", "c", "/../c", "/c"},
      {"a", "../../c", "a/../../c", "../c"},
      {"a", "..", "a/..", "."},
      {"..", "..", "../..", "../.."},
      {"/a", "b/", "/a/b/", "/a/b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.element);
    EXPECT_EQ(joinPath(c.base, c.element), c.joined);
    EXPECT_EQ(joinClean(c.base, c.element), c.clean);
  }
}

}  // namespace
}  // namespace wanderkin
