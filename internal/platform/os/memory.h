#pragma once
// How this process's heap treats big blocks.

namespace platform {

// Makes the heap hand blocks of 1 MiB and more back to the system as soon
// as they are freed, for good. By default glibc raises that threshold after
// the first big block is freed, and a flood of multi-megabyte bodies then
// leaves its freed buffers resident in the heaps of many threads. The cost
// is a fresh mapping per big block. Safe to call more than once; nothing to
// do on Windows, whose heap does this already.
void ReturnBigBlocks();

}  // namespace platform
