#include "core/instance_lock.h"

#include "core/directory_path.h"

#include <QDir>
#include <QLockFile>
#include <memory>

namespace InstanceLock {

QString path() {
    return QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath(QStringLiteral("Pelmo.lock"));
}

bool acquire() {
    static std::unique_ptr<QLockFile> held;
    if (held)
        return true;
    auto lock = std::make_unique<QLockFile>(path());
    // Never stale by age: only a lock whose process has ended is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    held = std::move(lock);
    return true;
}

} // namespace InstanceLock
