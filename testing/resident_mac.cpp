#include <malloc/malloc.h>

#include "resident.h"

namespace wanderkin::testing {

// Every zone, as much as it can give.
void trimHeap() { (void)malloc_zone_pressure_relief(nullptr, 0); }

// macOS counts ru_maxrss in bytes.
long peakResidentKiB(const rusage& usage) { return usage.ru_maxrss / 1024; }

}  // namespace wanderkin::testing
