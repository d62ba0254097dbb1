#include "png.h"

namespace kennel {

// Until the header reader lands, no image is accepted.
std::optional<PngSize> readPngHeader(std::string_view) { return std::nullopt; }

}  // namespace kennel
