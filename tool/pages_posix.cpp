// Systems without Linux's madvise advice (macOS among them): no large pages are asked for, and
// released pages are only marked as not needed.
#include <sys/mman.h>

#include "pages.h"

namespace kennel {

void preferLargePages(void*, std::size_t) {}

void releasePages(void* data, std::size_t size) {
  (void)posix_madvise(data, size, POSIX_MADV_DONTNEED);
}

}  // namespace kennel
