// The program's file dialogs (the picture and attachment pickers, the share's save dialog) shown
// on a folder holding links to the store's files and on the data folder itself, as a user browses
// them: they list no file of the store and never open one, so the program's locks on "Pelmo.db"
// and "-shm" are there at every look while another process opens and closes the store beside it.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QTemporaryDir>
#include <unistd.h>

#include "controls/desktop_file_picker.h"
#include "platform/share.h"
#include "screens/forms/show_form_opener.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "support/lock_watch.h"
#include "support/store_outsider.h"
#include "support/test_util.h"

namespace {
template <class T> QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}

QFileDialog* shownDialog() {
    QFileDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Goes to `folder` as a user would, lets the dialog show every entry with its icon and type, and
// answers the names it lists.
QStringList browse(QFileDialog* dialog, const QString& folder) {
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
} // namespace

TEST(FileDialogs, ThePickersAndTheShareDialogNeverOpenNorListTheStoresFiles) {
    runTask(DatabaseHandler::database());
    const QString store = DatabaseHandler::databasePath();
    const QString data = QFileInfo(store).absolutePath();
    QTemporaryDir folder;
    const auto at = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
    // Names whose type only the content would tell, as the store's own.
    ASSERT_TRUE(QFile::link(store, at("Pelmo.db")));
    ASSERT_EQ(
        ::link(QFile::encodeName(store + "-wal").constData(), QFile::encodeName(at("registro")).constData()),
        0);
    ASSERT_TRUE(QFile::link(store + "-shm", at("memoria")));
    ASSERT_EQ(::link(QFile::encodeName(store).constData(), QFile::encodeName(at("copia.db")).constData()), 0);
    {
        QFile own(at("foto.png"));
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("\x89PNG\r\n\x1a\n");
    }
    QTemporaryDir sharedFrom;
    {
        QFile own(sharedFrom.filePath("formulario.png"));
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("\x89PNG\r\n\x1a\n");
    }

    LockWatch watch(store);
    ASSERT_TRUE(watch.watching());
    StoreOutsider outsider(store);
    ASSERT_TRUE(outsider.started()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    letOthersRun(200);

    QWidget host;
    host.show();
    ShowFormOpener::install();
    DesktopFilePicker picker;
    DesktopShare share;
    std::optional<std::optional<QString>> picked;
    std::optional<bool> shared;
    const QList<std::pair<const char*, std::function<QCoro::Task<>()>>> dialogs{
        {"picture", [&] { return into(picker.pickImage(&host), &picked); }},
        {"attachment", [&] { return into(picker.pickFile(&host), &picked); }},
        {"share",
         [&] { return into(share.shareFile(sharedFrom.filePath("formulario.png"), "Pedido"), &shared); }},
    };
    const QStringList storeNames{"Pelmo.db", "Pelmo.db-wal", "Pelmo.db-shm", "Pelmo.db-journal"};
    for (const auto& [name, start] : dialogs) {
        SCOPED_TRACE(name);
        picked.reset();
        shared.reset();
        QCoro::Task<> running = start();
        QFileDialog* dialog = shownDialog();
        ASSERT_TRUE(dialog);
        const QStringList linked = browse(dialog, folder.path());
        EXPECT_TRUE(linked.contains("foto.png")) << linked.join(", ").toStdString();
        for (const char* link : {"Pelmo.db", "registro", "memoria", "copia.db"})
            EXPECT_FALSE(linked.contains(link)) << link;
        const QStringList own = browse(dialog, data);
        for (const QString& file : storeNames)
            EXPECT_FALSE(own.contains(file)) << file.toStdString();
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return picked.has_value() || shared.has_value(); }));
        // Cancelled: nothing picked, nothing shared.
        EXPECT_EQ(picked.value_or(std::nullopt), std::nullopt);
        EXPECT_EQ(shared.value_or(false), false);
    }
    DesktopShare::setChooseDestination({});

    letOthersRun(200);
    expectLocksKept(watch, outsider, 50);
    sql::Database look(store);
    EXPECT_EQ(look.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
}
