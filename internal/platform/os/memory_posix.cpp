#include "internal/platform/os/memory.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void ReturnBigBlocks() {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from adjusting it.
  // Safe beside other threads: glibc takes the heap's lock, and a thread that
  // allocates meanwhile only maps or does not map that one block.
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);  // NOLINT(concurrency-mt-unsafe)
#endif
}

}  // namespace platform
