#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "error.h"

namespace kennel {

// SHA-256 over a stream of updates. The code here hashes small inputs: loading libcrypto and
// relocating it costs a run more than hashing a small pack takes. From kFastFrom expected bytes on,
// the object hashes through libcrypto's vector code, about twice as fast on a CPU without SHA
// instructions, loading it on first use (it then stays loaded); where it cannot be loaded, the
// code here hashes instead.
class Sha256 {
 public:
  static constexpr uint64_t kFastFrom = uint64_t{512} * 1024;

  // `expected` is how many bytes are likely to come; it picks the code, never the result.
  explicit Sha256(uint64_t expected = 0);
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);

  // The digest of everything given so far; no update may follow. Fails only when libcrypto
  // reports a failure.
  Result<std::array<unsigned char, 32>> digest();

  // The digest as 64 lower-case hexadecimal digits, high half of each byte first.
  Result<std::string> hex();

 private:
  struct Fast;
  void compress(const unsigned char* blocks, size_t count);

  uint32_t state_[8];
  uint64_t length_ = 0;  // bytes given
  unsigned char pending_[64];
  size_t held_ = 0;  // bytes of pending_ in use
  Fast* fast_ = nullptr;
  bool ok_ = true;
};

// The digest of `bytes`, as 32 raw bytes.
std::string sha256(std::string_view bytes);

}  // namespace kennel
