#include "forms/capture_paths.h"

#include "core/directory_path.h"
#include "core/file_gate.h"
#include "core/guarded.h"
#include "core/store_files.h"
#include "store/database_preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace CapturePaths {
namespace {
QSet<QString>& picked() {
    static QSet<QString> s;
    return s;
}

QSet<QString> kept() {
    QSet<QString> out;
    auto* prefs = DatabasePreferences::loadedInstance();
    if (!prefs)
        return out;
    const QJsonArray list =
        QJsonDocument::fromJson(prefs->getString(settingsKey).value_or(QString()).toUtf8()).array();
    for (const auto& v : list)
        if (v.isString())
            out.insert(v.toString());
    return out;
}

// A draft with a picture outlives the run that picked it: the list goes to the settings, one write
// at a time, each with the whole list of the moment, so a later write never loses an entry.
struct Writer {
    bool running = false;
    bool again = false;
};
Writer& writer() {
    static Writer w;
    return w;
}

QCoro::Task<> writeKept() {
    struct Done {
        ~Done() { writer().running = false; }
    } done; // also when a write raises: the next pick starts a new writer
    auto* prefs = co_await DatabasePreferences::getInstance();
    while (writer().again) {
        writer().again = false;
        QSet<QString> all = kept() + picked();
        QJsonArray list;
        for (const QString& path : all)
            if (QFileInfo(path).isFile()) // files gone are no longer worth keeping
                list.append(path);
        co_await prefs->setString(settingsKey,
                                  QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    }
}

void keep() {
    writer().again = true;
    if (writer().running)
        return;
    writer().running = true;
    Guarded::start(writeKept(), QStringLiteral("CapturePaths.keep"));
}
} // namespace

void rememberPicked(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || picked().contains(canonical))
        return;
    picked().insert(canonical);
    keep();
}

bool mayOpen(const QString& path, QString* reason) {
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("no file named"));
    // By the file reached, wherever the path lies: a hard link to the store passes every test of its name.
    if (StoreFiles::reaches(path))
        return refuse(QStringLiteral("a file of the program's store: ") + path);
    const auto systemFile = [](const QString& p) {
        for (const char* root : {"/proc/", "/sys/", "/dev/"})
            if (p.startsWith(QLatin1String(root)))
                return true;
        return false;
    };
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath(); // links resolved: the file really read
    if (systemFile(info.absoluteFilePath()) || systemFile(canonical))
        return refuse(QStringLiteral("a file of the system: ") + path);
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return refuse(QStringLiteral("not a regular file: ") + path);
    QString dataDir;
    try {
        dataDir = QFileInfo(DirectoryPath::getApplicationDocumentsDirectoryPath()).canonicalFilePath();
    } catch (...) {
        // no data directory: nothing of it to keep out
    }
    // The store, its journal and everything else the program keeps there are never sent as a capture.
    if (!dataDir.isEmpty() && canonical.startsWith(QDir(dataDir).absolutePath() + QLatin1Char('/')))
        return refuse(QStringLiteral("a file of the program's data folder: ") + path);
    return true;
}

bool mayRead(const QString& path, QString* reason) {
    if (!mayOpen(path, reason))
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (picked().contains(canonical) || kept().contains(canonical))
        return true;
    if (reason)
        *reason = QStringLiteral("not captured by the program nor chosen by the user: ") + path;
    return false;
}

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* reason) {
    if (!mayRead(path, reason))
        return std::nullopt;
    // Judged again by the file the gate holds: the name may lead elsewhere by now.
    return FileGate::read(path, maxBytes, reason, &mayRead);
}

void forgetPicked() {
    picked().clear();
}
} // namespace CapturePaths
