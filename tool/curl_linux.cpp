// The sonames of Debian's libcurl4 (the OpenSSL build) and of OpenSSL 3.
#include <dlfcn.h>

#include "curl.h"

namespace kennel {

void* openCurl() { return dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL); }

void* loadedSsl() { return dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); }

void* loadedCrypto() { return dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); }

void* openCrypto() { return dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL); }

}  // namespace kennel
