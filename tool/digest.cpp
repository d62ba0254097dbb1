/*
 * Computes SHA-256 either with the block function here or through libcrypto, and the constructor
 * settles which for the object's whole life. On the local path, update feeds whole 64-byte blocks
 * to compress and keeps the remainder in pending_, which digest pads and compresses last. On the
 * libcrypto path, fast_ is set, the local state goes unused and the first failed call is
 * remembered in ok_ until digest reports it. Take the result once, through digest or hex:
 * finishing changes the state it reads.
 */
#include "digest.h"

#include <dlfcn.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "curl.h"
#include "text.h"

namespace kennel {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Reads four bytes as a big-endian word, as SHA-256 defines its input: 61 62 63 80 gives
// 0x61626380. Each byte is widened to unsigned before the shift, since a byte of 0x80 or more
// moved up 24 bits would not fit a signed int.
uint32_t be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// libcrypto's own SHA-256 entry points, which skip the provider machinery that EVP would set up
// (and the configuration it would read).
struct Api {
  int (*init)(SHA256_CTX*) = nullptr;
  int (*update)(SHA256_CTX*, const void*, size_t) = nullptr;
  int (*final)(unsigned char*, SHA256_CTX*) = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

// libcrypto's entry points, loaded on the first call; nullptr when it cannot be.
const Api* crypto() {
  // The static initialiser runs once, so a failure is remembered too and later calls don't try the
  // library again. The table is handed out only when all three names were found.
  static const Api* const api = []() -> const Api* {
    void* library = openCrypto();
    if (library == nullptr) return nullptr;
    static Api loaded;
    if (bind(library, "SHA256_Init", loaded.init) &&
        bind(library, "SHA256_Update", loaded.update) &&
        bind(library, "SHA256_Final", loaded.final)) {
      return &loaded;
    }
    return nullptr;
  }();
  return api;
}

}  // namespace

// Defined here so that the header needs no OpenSSL type. It exists only for objects that hash
// through libcrypto, and the destructor frees it.
struct Sha256::Fast {
  const Api* api;
  SHA256_CTX context;
};

Sha256::Sha256(uint64_t expected) {
  std::memcpy(state_, kInitial, sizeof state_);
  if (expected < kFastFrom) return;
  const Api* api = crypto();
  if (api == nullptr) return;
  fast_ = new Fast{api, {}};
  // A failed init doesn't fall back to the code here: fast_ stays set and digest returns the
  // error.
  ok_ = api->init(&fast_->context) == 1;
}

Sha256::~Sha256() { delete fast_; }

void Sha256::update(const void* data, size_t size) {
  if (size == 0) return;
  if (fast_ != nullptr) {
    if (ok_) ok_ = fast_->api->update(&fast_->context, data, size) == 1;
    return;
  }
  auto bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  // Top up a partly filled block first, as blocks must be hashed in stream order. With 10 bytes
  // held and 100 arriving, 54 complete the block and the other 46 become the new remainder. Input
  // too short to fill it just waits, so held_ is below 64 after every update.
  if (held_ > 0) {
    const size_t n = std::min(size, sizeof pending_ - held_);
    std::memcpy(pending_ + held_, bytes, n);
    held_ += n;
    bytes += n;
    size -= n;
    if (held_ < sizeof pending_) return;
    compress(pending_, 1);
    held_ = 0;
  }
  compress(bytes, size / 64);
  held_ = size % 64;
  std::memcpy(pending_, bytes + size - held_, held_);
}

Result<std::array<unsigned char, 32>> Sha256::digest() {
  std::array<unsigned char, 32> sum{};
  if (fast_ != nullptr) {
    if (!ok_ || fast_->api->final(sum.data(), &fast_->context) != 1) {
      return fail(Error("sha256: digest computation failed"));
    }
    return sum;
  }
  // The message, a one bit, zeros and the length in bits fill a whole number of blocks.
  const uint64_t bits = length_ * 8;
  unsigned char tail[128] = {};
  std::memcpy(tail, pending_, held_);
  tail[held_] = 0x80;
  // The 0x80 byte and the 8-byte length must fit behind the held bytes: 55 + 1 + 8 is exactly 64,
  // so 56 held bytes or more need a second block.
  const size_t blocks = held_ < 56 ? 1 : 2;
  // The length goes big-endian into the last eight bytes; for a 3-byte message, 24 lands in the
  // very last one.
  for (int i = 0; i < 8; ++i)
    tail[64 * blocks - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  compress(tail, blocks);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j)
      sum[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  }
  return sum;
}

Result<std::string> Sha256::hex() {
  auto sum = digest();
  if (!sum) return fail(sum.error());
  return wanderkin::lowerHex(std::string_view(reinterpret_cast<const char*>(sum->data()), 32));
}

void Sha256::compress(const unsigned char* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    // A ring of the latest 16 schedule words instead of all 64. From round 16 on, slot i & 15
    // still holds the word of 16 rounds ago, and offsets 1, 9 and 14 reach those of 15, 7 and 2
    // rounds ago. Round 16 thus combines slots 0, 1, 9 and 14 and overwrites slot 0.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = be32(blocks + 4 * i);
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    // Eight rounds a step, the working variables renamed instead of moved.
#define KENNEL_ROUND(a, b, c, d, e, f, g, h, i, schedule)                                        \
  do {                                                                                           \
    uint32_t word = w[(i)&15];                                                                   \
    if (schedule) {                                                                              \
      const uint32_t x = w[((i) + 1) & 15], y = w[((i) + 14) & 15];                              \
      word += (std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3)) + w[((i) + 9) & 15] +              \
              (std::rotr(y, 17) ^ std::rotr(y, 19) ^ (y >> 10));                                 \
      w[(i)&15] = word;                                                                          \
    }                                                                                            \
    const uint32_t t = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +             \
                       (g ^ (e & (f ^ g))) + kRound[i] + word;                                   \
    d += t;                                                                                      \
    h = t + (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) | (c & (a | b))); \
  } while (false)
// A round writes only its d and h arguments, so shifting the names by one place stands for moving
// all eight values. After eight rounds the names are back where they began, which lets the steps
// follow each other and the final additions match a to state_[0].
#define KENNEL_ROUNDS(i, schedule)                       \
  KENNEL_ROUND(a, b, c, d, e, f, g, h, i, schedule);     \
  KENNEL_ROUND(h, a, b, c, d, e, f, g, i + 1, schedule); \
  KENNEL_ROUND(g, h, a, b, c, d, e, f, i + 2, schedule); \
  KENNEL_ROUND(f, g, h, a, b, c, d, e, i + 3, schedule); \
  KENNEL_ROUND(e, f, g, h, a, b, c, d, i + 4, schedule); \
  KENNEL_ROUND(d, e, f, g, h, a, b, c, i + 5, schedule); \
  KENNEL_ROUND(c, d, e, f, g, h, a, b, i + 6, schedule); \
  KENNEL_ROUND(b, c, d, e, f, g, h, a, i + 7, schedule)
    // The first 16 rounds take the message words as they are; the schedule starts at round 16,
    // once the ring has been used in full.
    KENNEL_ROUNDS(0, false);
    KENNEL_ROUNDS(8, false);
    KENNEL_ROUNDS(16, true);
    KENNEL_ROUNDS(24, true);
    KENNEL_ROUNDS(32, true);
    KENNEL_ROUNDS(40, true);
    KENNEL_ROUNDS(48, true);
    KENNEL_ROUNDS(56, true);
#undef KENNEL_ROUNDS
#undef KENNEL_ROUND
    state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
    state_[4] += e, state_[5] += f, state_[6] += g, state_[7] += h;
  }
}

// The default expected size of 0 keeps this on the local code whatever the length of the input,
// which is why the result is read without a check.
std::string sha256(std::string_view bytes) {
  Sha256 sum;
  sum.update(bytes.data(), bytes.size());
  auto digest = sum.digest();  // never fails without libcrypto
  return std::string(reinterpret_cast<const char*>(digest->data()), digest->size());
}

}  // namespace kennel
