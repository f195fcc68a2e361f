#pragma once
#include <cstdint>

// The heap bytes this process holds, counted at every malloc, realloc and free (Qt's arrays,
// SQLite and operator new all end there). Linked into a binary only when it calls these.
namespace AllocMeter {
int64_t held();
int64_t peak();
// Starts a new peak from what is held now.
void resetPeak();
} // namespace AllocMeter
