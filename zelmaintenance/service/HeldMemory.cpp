#include "zelmaintenance/service/HeldMemory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstddef>
// A sanitizer's run-time replaces malloc: only it knows what is allocated.
// Its interface for that is declared here, as GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace zelmaintenance {

unsigned long long AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    // In use in the arenas, and the blocks mapped on their own.
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace zelmaintenance
