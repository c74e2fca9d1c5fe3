#include "core/ProcessMemory.h"

#include <cstddef>  // brings in the C library's feature macros

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sv {

bool pinMallocMmapThreshold() {
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD)
    // glibc's own starting value; setting it at all turns the adjustment off.
    return mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
#else
    return false;
#endif
}

}  // namespace sv
