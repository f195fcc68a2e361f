#include "core/instance_lock.h"

#include "core/directory_path.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStorageInfo>
#include <memory>

namespace InstanceLock {

QString path() {
    return QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath(QStringLiteral("Pelmo.lock"));
}

Claim classify(int lockError, bool folderWritable, qint64 bytesFree) {
    switch (static_cast<QLockFile::LockError>(lockError)) {
    case QLockFile::NoError:
        return Claim::taken;
    case QLockFile::LockFailedError:
        return Claim::heldByAnother;
    case QLockFile::PermissionError:
        return Claim::notWritable;
    case QLockFile::UnknownError:
        break;
    }
    // Qt reports a write that ran out of space, and any other failure to make the file, as unknown.
    if (!folderWritable)
        return Claim::notWritable;
    if (bytesFree >= 0 && bytesFree < 4096)
        return Claim::diskFull;
    return Claim::failed;
}

Claim acquire() {
    // file open: the lock file, the program's own name in its private folder, claimed before the
    // store is opened (a file made exclusively; one that is there is read for its holder's pid)
    static std::unique_ptr<QLockFile> held;
    if (held)
        return Claim::taken;
    const QString file = path();
    auto lock = std::make_unique<QLockFile>(file); // file open: the lock file, as above
    // Never stale by age: only a lock whose process has ended is taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        held = std::move(lock);
        return Claim::taken;
    }
    const QString folder = QFileInfo(file).absolutePath();
    const QFileInfo info(folder);
    const QStorageInfo storage(folder);
    return classify(lock->error(), info.isDir() && info.isWritable(),
                    storage.isValid() ? storage.bytesAvailable() : -1);
}

} // namespace InstanceLock
