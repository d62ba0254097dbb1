#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kennel {

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Width and height from a PNG's header chunks (and, for palette images, the chunks before the
// image data), or nothing when they are not well-formed. Pixel data is never decompressed.
std::optional<PngSize> readPngHeader(std::string_view bytes);

}  // namespace kennel
