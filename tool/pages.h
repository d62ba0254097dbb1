#pragma once

#include <cstddef>

// Advice to the system about the pages of a large buffer that the caller owns. Linux acts on it at
// once (pages_linux.cpp); elsewhere it is POSIX's hint, which the system may act on later or not at
// all (pages_posix.cpp). Neither changes what the buffer's addresses may be used for.
namespace kennel {

// Asks for large pages behind the part of [data, data + size) that whole large pages cover, where
// the system offers them. Only the pages written are taken from the system either way.
void preferLargePages(void* data, std::size_t size);

// Gives the pages of [data, data + size), which starts and ends on page boundaries, back to the
// system. Their content is lost; writing to them again takes fresh pages.
void releasePages(void* data, std::size_t size);

}  // namespace kennel
