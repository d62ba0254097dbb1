#pragma once

// The HTTPS stack's libraries, opened by the names this platform gives them: libcurl, and the
// OpenSSL libraries that libcurl is built on. Each platform's file (curl_linux.cpp,
// curl_mac.cpp) holds its names; what is opened stays loaded until the process ends.
namespace kennel {

// libcurl, loaded with RTLD_NOW | RTLD_LOCAL; nullptr when the system has none.
void* openCurl();

// libssl and libcrypto as libcurl has loaded them, never loaded here: nullptr when libcurl has not
// (it is built on another TLS library) or is not loaded yet.
void* loadedSsl();
void* loadedCrypto();

// libcrypto, loaded here (RTLD_NOW | RTLD_LOCAL) for hashing large packs; nullptr when the system
// has none.
void* openCrypto();

}  // namespace kennel
