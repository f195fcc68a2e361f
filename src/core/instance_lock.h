#pragma once
#include <QString>

// One running Pelmo per data directory: two would download into the same tables at once.
namespace InstanceLock {
// What taking the lock came to. Only `heldByAnother` means another Pelmo runs: a lock file that
// cannot be made (full disk, a folder that cannot be written) says so instead.
enum class Claim { taken, heldByAnother, diskFull, notWritable, failed };

// Takes the lock file of the data directory for the rest of the process. A lock left by a process
// that is gone is taken over.
Claim acquire();
// Where the lock lives ("Pelmo.lock" in the data directory).
QString path();

// Why a lock file could not be made, from what was seen: the lock's own error (`lockError` is
// QLockFile::LockError), whether the folder exists and can be written, and the bytes free in it.
Claim classify(int lockError, bool folderWritable, qint64 bytesFree);
} // namespace InstanceLock
