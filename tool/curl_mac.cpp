// The install names of libcurl 4 and of OpenSSL 3 on macOS.
#include <dlfcn.h>

#include "curl.h"

namespace kennel {

void* openCurl() { return dlopen("libcurl.4.dylib", RTLD_NOW | RTLD_LOCAL); }

void* loadedSsl() { return dlopen("libssl.3.dylib", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); }

void* loadedCrypto() { return dlopen("libcrypto.3.dylib", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); }

void* openCrypto() { return dlopen("libcrypto.3.dylib", RTLD_NOW | RTLD_LOCAL); }

}  // namespace kennel
