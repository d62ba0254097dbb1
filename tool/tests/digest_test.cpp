// Sha256: the digests of the code here and of libcrypto's agree with the standard's vectors and
// with each other, whatever the lengths and the way the bytes are split into updates.
#include "digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using kennel::Sha256;

std::string hexOf(std::string_view bytes, uint64_t expected, size_t piece) {
  Sha256 sum(expected);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    sum.update(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  auto hex = sum.hex();
  return hex ? *hex : "failed: " + hex.error().message();
}

// A message of `size` bytes that is not periodic in any block length.
std::string message(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string_view text;
    const char* want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    for (const uint64_t expected : {uint64_t{0}, Sha256::kFastFrom}) {
      EXPECT_EQ(hexOf(c.text, expected, 1), c.want) << c.text << " expecting " << expected;
      EXPECT_EQ(hexOf(c.text, expected, 64), c.want) << c.text << " expecting " << expected;
    }
  }
  // A million 'a', across many blocks.
  EXPECT_EQ(hexOf(std::string(1'000'000, 'a'), 0, 4096),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The padding differs around 55, 56 and 64 bytes a block, and updates may end anywhere in one.
TEST(Sha256, OwnCodeAgreesWithLibcrypto) {
  const std::string bytes = message(1000);
  for (size_t size = 0; size <= 200; ++size) {
    const std::string_view part(bytes.data(), size);
    const std::string want = hexOf(part, Sha256::kFastFrom, 200);
    for (const size_t piece : {1, 7, 63, 64, 65, 200}) {
      ASSERT_EQ(hexOf(part, 0, piece), want) << size << " bytes in pieces of " << piece;
    }
  }
  EXPECT_EQ(hexOf(bytes, 0, 333), hexOf(bytes, Sha256::kFastFrom, 1000));
}

TEST(Sha256, RawDigestIsTheHexOnesBytes) {
  const std::string raw = kennel::sha256("abc");
  ASSERT_EQ(raw.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0xba);
  EXPECT_EQ(static_cast<unsigned char>(raw[31]), 0xad);
}

}  // namespace
