#include "core/directory_path.h"

#include "core/debug_log.h"
#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString DirectoryPath::getApplicationDocumentsDirectoryPath() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty()) {
        const QString error = QStringLiteral("no application support directory on this platform");
        DebugLog::print("Error fetching directory path: " + error);
        throw PelmoError(error);
    }
    // The user's records live here: a new directory is the owner's alone.
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return path;
}

void DirectoryPath::makePrivate(const QString& path, bool directory) {
    const QFileDevice::Permissions owner =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    const QFileDevice::Permissions exec = QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (!QFileInfo::exists(path))
        return;
    // Others lose what they had; the owner keeps what the owner chose: a file made read-only stays
    // so (the store's opening then says it cannot write, rather than writing anyway).
    const QFileDevice::Permissions now = QFile::permissions(path);
    QFile::setPermissions(path, directory ? owner | exec
                                          : now & (QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}
