#include <malloc.h>

#include "resident.h"

namespace wanderkin::testing {

void trimHeap() { malloc_trim(0); }

// Linux counts ru_maxrss in KiB.
long peakResidentKiB(const rusage& usage) { return usage.ru_maxrss; }

}  // namespace wanderkin::testing
