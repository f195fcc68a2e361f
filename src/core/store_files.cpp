#include "core/store_files.h"

#include "core/directory_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace StoreFiles {
namespace {
// The path with its folder's links resolved and its last link followed, as far as they exist: what
// an open of it would create or reach. Empty when the links go round.
QString resolved(QString path) {
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (info.isSymLink()) {
            path = info.symLinkTarget(); // absolute, even when it dangles
            continue;
        }
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
    }
    return {};
}
} // namespace

bool sameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString target = resolved(a);
    if (target.isEmpty())
        return true; // a loop of links: not judged, taken for the file
    struct stat sa {
    }, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
        ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino)
        return true;
    return target == resolved(b);
}

bool reaches(const QString& path, const QString& storePath) {
    if (path.isEmpty() || storePath.isEmpty())
        return false;
    for (const QString& suffix : suffixes)
        if (sameFile(path, storePath + suffix))
            return true;
    return false;
}

bool reaches(const QString& path) {
    QString folder;
    try {
        folder = DirectoryPath::getApplicationDocumentsDirectoryPath();
    } catch (...) {
        return false;
    }
    return reaches(path, QDir(folder).filePath(fileName));
}
} // namespace StoreFiles
