#include "internal/platform/os/memory.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void ReturnBigBlocks() {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from adjusting it.
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace platform
