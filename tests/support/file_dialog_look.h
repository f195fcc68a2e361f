#pragma once
// Looks at a file dialog as a user does: finds it once it shows, browses into a folder and reads
// every entry it lists with its icon and type, as the dialog's view draws them.
#include "support/store_outsider.h"
#include "support/test_util.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

// The file dialog shown, once one is; null when none shows in time.
inline QFileDialog* shownFileDialog(int timeoutMs = 10000) {
    QFileDialog* found = nullptr;
    waitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    found = d;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// Goes to `folder` as a user would, lets the dialog show every entry with its icon and type, and
// answers the names it lists.
inline QStringList browseFileDialog(QFileDialog* dialog, const QString& folder) {
    auto* files = dialog->findChild<QFileSystemModel*>();
    auto loaded = std::make_shared<bool>(false);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    QObject::connect(files, &QFileSystemModel::directoryLoaded, dialog,
                     [loaded, canonical](const QString& path) {
                         if (QFileInfo(path).canonicalFilePath() == canonical)
                             *loaded = true;
                     });
    dialog->setDirectory(folder);
    EXPECT_TRUE(waitUntil([&] { return *loaded; }));
    letOthersRun(200);
    dialog->grab(); // painted, icons included
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (!view)
        return names;
    const QAbstractItemModel* shown = view->model();
    for (int row = 0; row < shown->rowCount(view->rootIndex()); ++row) {
        const QModelIndex entry = shown->index(row, 0, view->rootIndex());
        names << entry.data().toString();
        entry.data(Qt::DecorationRole);                                // its icon
        shown->index(row, 2, view->rootIndex()).data(Qt::DisplayRole); // its type
    }
    letOthersRun(200);
    return names;
}

// A folder of the user's holding a picture of theirs, "foto.png", and links to the store at
// `store` under names whose type only the content would tell: "Pelmo.db" (symbolic, to the store),
// "registro" (hard, to its log), "memoria" (symbolic, to its shared memory) and "copia.db" (hard,
// to the store).
class StoreLinksFolder {
public:
    explicit StoreLinksFolder(const QString& store) {
        const auto hard = [](const QString& from, const QString& to) {
            return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        };
        QFile own(at("foto.png"));
        _made = QFile::link(store, at("Pelmo.db")) && hard(store + "-wal", at("registro")) &&
                QFile::link(store + "-shm", at("memoria")) && hard(store, at("copia.db")) &&
                own.open(QIODevice::WriteOnly) && own.write("\x89PNG\r\n\x1a\n") > 0;
    }
    bool made() const { return _made; }
    QString path() const { return _dir.path(); }
    QString at(const char* name) const { return _dir.filePath(QString::fromLatin1(name)); }
    static QStringList links() { return {"Pelmo.db", "registro", "memoria", "copia.db"}; }

private:
    QTemporaryDir _dir;
    bool _made = false;
};

// Browses `dialog` into the folder of links and into the data folder `data`: the user's own
// picture listed where files are (`filesShown`), none of the store's files under any name.
inline void expectNoStoreFileListed(QFileDialog* dialog, const StoreLinksFolder& folder, const QString& data,
                                    bool filesShown = true) {
    const QStringList linked = browseFileDialog(dialog, folder.path());
    EXPECT_EQ(linked.contains("foto.png"), filesShown) << linked.join(", ").toStdString();
    for (const QString& link : StoreLinksFolder::links())
        EXPECT_FALSE(linked.contains(link)) << link.toStdString();
    const QStringList own = browseFileDialog(dialog, data);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(own.contains(QStringLiteral("Pelmo.db") + suffix)) << suffix;
}
