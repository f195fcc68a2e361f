#include "platform/share.h"

#include "core/debug_log.h"
#include "core/file_gate.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// A shared file is a picture of one form.
constexpr qint64 maxSharedBytes = 256LL * 1024 * 1024;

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
    // Both through the gate: a file of the store is never read here, and the copy is a new file
    // renamed over the target's name, never written through a link in its place.
    QString reason;
    const std::optional<QByteArray> bytes = FileGate::read(path, maxSharedBytes, &reason);
    if (!bytes) {
        DebugLog::print(QStringLiteral("Share: cannot read the file to share: ") + reason);
        co_return false;
    }
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
        co_return true;
    if (!FileGate::write(target, *bytes, &reason)) {
        DebugLog::print(QStringLiteral("Share: cannot copy the file: ") + reason);
        co_return false;
    }
    co_return true;
}
