#include <sys/mman.h>

#include <cstdint>

#include "pages.h"

namespace kennel {

void preferLargePages(void* data, std::size_t size) {
  // Transparent huge pages are 2 MiB here; the advice covers whole ones.
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (start + size) & ~(kLarge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void releasePages(void* data, std::size_t size) { (void)madvise(data, size, MADV_DONTNEED); }

}  // namespace kennel
