/*
 * Computes a SHA-256 digest with OpenSSL in one call and returns it as hexadecimal text, aborting
 * if that fails.
 */
#include "sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "text.h"

namespace wanderkin::testing {

std::string sha256Hex(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr) != 1) {
    std::fputs("sha256: digest computation failed\n", stderr);
    std::abort();
  }
  // Only the 32 bytes written are converted, not the whole buffer.
  return wanderkin::lowerHex(std::string_view(reinterpret_cast<const char*>(sum), length));
}

}  // namespace wanderkin::testing
