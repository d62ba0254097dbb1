#pragma once

// Measuring a child's memory the same way on each system: one file per platform
// (resident_linux.cpp, resident_mac.cpp) holds its allocator's and its kernel's ways.
#include <sys/resource.h>

namespace wanderkin::testing {

// Hands the free memory of this process's heap back to the system, so that a child forked next
// does not start its peak from what this process no longer uses.
void trimHeap();

// The peak resident size that `usage` (of a child, from wait4) gives, in KiB.
long peakResidentKiB(const rusage& usage);

}  // namespace wanderkin::testing
