/*
 * Holds decodeBase64 to the standard alphabet with exact padding: good text gives its bytes,
 * anything else is refused and leaves the output empty.
 */
#include <gtest/gtest.h>

#include "bridge.h"

namespace meadow {
namespace {

TEST(Base64, DecodesStandardText) {
  // The last row gives its length, as a C string would end at the leading zero byte.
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
    // The old content must be replaced, even by empty text.
    Bytes out = "junk";
    ASSERT_TRUE(decodeBase64(text, out));
    EXPECT_EQ(out, bytes);
  }
}

TEST(Base64, RefusesAnythingElse) {
  for (const char* text : {"Zg", "Zg=", "Zm9vY", "Z===", "====", "Zg==Zm9v", "Zm=v", "Zm9v\n",
                           " Zm9v", "Zm9-", "Zm9_", "Zm\x80v", "Zm9v===="}) {
    SCOPED_TRACE(text);
    Bytes out = "junk";
    EXPECT_FALSE(decodeBase64(text, out));
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace meadow
