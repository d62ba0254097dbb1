// Reads the PNG header of arbitrary bytes; a size, when given, must be in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto header =
      kennel::readPngHeader(std::string_view(reinterpret_cast<const char*>(data), size));
  if (header && (header->width == 0 || header->height == 0 || header->width > 0x7fffffff ||
                 header->height > 0x7fffffff)) {
    std::abort();
  }
  return 0;
}
