/*
 * Gives Windows callers the same function, with no effect.
 */
#include "internal/platform/os/memory.h"

namespace platform {

void ReturnBigBlocks() {}

}  // namespace platform
