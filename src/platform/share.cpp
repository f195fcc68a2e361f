#include "platform/share.h"

#include "core/debug_log.h"
#include "core/store_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
std::unique_ptr<Share>& current() {
    static std::unique_ptr<Share> share;
    return share;
}
DesktopShare::ChooseDestination& chooser() {
    static DesktopShare::ChooseDestination choose;
    return choose;
}
} // namespace

Share& Share::instance() {
    auto& s = current();
    if (!s)
        s = std::make_unique<DesktopShare>();
    return *s;
}

void Share::setInstance(std::unique_ptr<Share> share) {
    current() = std::move(share);
}

void DesktopShare::setChooseDestination(ChooseDestination choose) {
    chooser() = std::move(choose);
}

QString DesktopShare::startPath(const QString& suggestedName) {
    // A folder that does not exist would make the dialog fall back to the working directory.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString folder = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    return QDir(folder).filePath(suggestedName);
}

QCoro::Task<bool> DesktopShare::shareFile(QString path, QString text) {
    auto choose = chooser();
    if (!choose) {
        DebugLog::print(QStringLiteral("Share: no place to save the file"));
        co_return false;
    }
    const QString target = co_await choose(QFileInfo(path).fileName(), text);
    if (target.isEmpty())
        co_return false;
    // The store's files are never replaced nor read here, by whatever name they are reached.
    if (StoreFiles::reaches(target) || StoreFiles::reaches(path)) {
        DebugLog::print(QStringLiteral("Share: a file of the program's store is not replaced nor copied: ") +
                        target);
        co_return false;
    }
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
        co_return true;
    if (QFile::exists(target) && !QFile::remove(target)) {
        DebugLog::print(QStringLiteral("Share: cannot replace ") + target);
        co_return false;
    }
    if (!QFile::copy(path, target)) {
        DebugLog::print(QStringLiteral("Share: cannot copy the file to ") + target);
        co_return false;
    }
    co_return true;
}
