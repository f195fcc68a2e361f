/*
 * Decides whether a path may be read, from a set of picked files and the program's data directory.
 * Paths are compared in canonical form, with links and ".." resolved, so a link is judged by its
 * target.
 */
#include "platform/picked_files.h"

#include "core/directory_path.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {
QSet<QString>& picked() {
    static QSet<QString> s;
    return s;
}
} // namespace

namespace PickedFiles {
void remember(const QString& path) {
    // Empty when the file does not exist; such a path is not remembered.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        picked().insert(canonical);
}

bool mayRead(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    const QString canonical = info.canonicalFilePath();
    if (picked().contains(canonical))
        return true;
    QString root;
    try {
        root = QFileInfo(DirectoryPath::getApplicationDocumentsDirectoryPath()).canonicalFilePath();
    } catch (...) {
        return false;
    }
    // The added slash keeps siblings out: with root /data/app, /data/app2/x does not match.
    return !root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'));
}

void clear() { picked().clear(); }
} // namespace PickedFiles
