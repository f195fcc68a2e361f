#pragma once
#include <QString>

// One running Pelmo per data directory: two would download into the same tables at once.
namespace InstanceLock {
// Takes the lock file of the data directory for the rest of the process; false when another
// running Pelmo holds it. A lock left by a process that is gone is taken over.
bool acquire();
// Where the lock lives ("Pelmo.lock" in the data directory).
QString path();
} // namespace InstanceLock
