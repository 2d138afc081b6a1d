/*
 * Fixes glibc allocator thresholds process-wide, which also stops glibc adjusting them itself;
 * does nothing elsewhere.
 */
#include "rtl/Heap.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace rtl {

void SetProgramHeap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_MXFAST, 0);
#endif
}

} // namespace rtl
