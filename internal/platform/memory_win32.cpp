#include "internal/platform/memory.h"

namespace platform {

void ReturnBigBlocks() {}

}  // namespace platform
