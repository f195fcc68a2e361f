#include "core/directory_path.h"

#include "core/debug_log.h"
#include "core/errors.h"

#include <QStandardPaths>

QString DirectoryPath::getApplicationDocumentsDirectoryPath() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty()) {
        const QString error = QStringLiteral("no application support directory on this platform");
        DebugLog::print("Error fetching directory path: " + error);
        throw PelmoError(error);
    }
    return path;
}
