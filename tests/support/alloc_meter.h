#pragma once
#include <cstdint>

// The heap bytes this process holds, counted at every malloc, realloc and free (Qt's arrays,
// SQLite and operator new all end there). Linked into a binary only when it calls these.
namespace AllocMeter {
int64_t held();
int64_t peak();
// The largest single block allocated since the last resetPeak(): what an allocator that copies on
// every realloc (the sanitizers') and one that grows a large block in place (glibc's) agree on,
// where the peak held does not.
int64_t largestBlock();
// Starts a new peak from what is held now, and a new largest block.
void resetPeak();
} // namespace AllocMeter
