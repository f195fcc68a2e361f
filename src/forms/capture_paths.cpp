#include "forms/capture_paths.h"

#include "core/directory_path.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace CapturePaths {
namespace {
QSet<QString>& picked() {
    static QSet<QString> s;
    return s;
}
} // namespace

void rememberPicked(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        picked().insert(canonical);
}

bool mayRead(const QString& path, QString* reason) {
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("no file named"));
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath(); // links resolved: the file really read
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return refuse(QStringLiteral("not a regular file: ") + path);
    if (picked().contains(canonical))
        return true;
    QString dataDir;
    try {
        dataDir = QFileInfo(DirectoryPath::getApplicationDocumentsDirectoryPath()).canonicalFilePath();
    } catch (...) {
        // no data directory: only picked files qualify
    }
    if (!dataDir.isEmpty() && canonical.startsWith(QDir(dataDir).absolutePath() + QLatin1Char('/')))
        return true;
    return refuse(QStringLiteral("outside the program's data and not chosen by the user: ") + path);
}

void forgetPicked() { picked().clear(); }
} // namespace CapturePaths
