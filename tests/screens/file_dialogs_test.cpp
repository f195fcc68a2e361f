// The program's file dialogs (the picture and attachment pickers, the share's save dialog) shown
// on a folder holding links to the store's files and on the data folder itself, as a user browses
// them: they list no file of the store and never open one, so the program's locks on "Pelmo.db"
// and "-shm" are there at every look while another process opens and closes the store beside it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include "controls/desktop_file_picker.h"
#include "platform/share.h"
#include "screens/forms/show_form_opener.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"
#include "support/file_dialog_look.h"
#include "support/lock_watch.h"
#include "support/store_outsider.h"
#include "support/test_util.h"

namespace {
template <class T> QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}
} // namespace

TEST(FileDialogs, ThePickersAndTheShareDialogNeverOpenNorListTheStoresFiles) {
    runTask(DatabaseHandler::database());
    const QString store = DatabaseHandler::databasePath();
    const QString data = QFileInfo(store).absolutePath();
    StoreLinksFolder folder(store);
    ASSERT_TRUE(folder.made());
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
    for (const auto& [name, start] : dialogs) {
        SCOPED_TRACE(name);
        picked.reset();
        shared.reset();
        QCoro::Task<> running = start();
        QFileDialog* dialog = shownFileDialog();
        ASSERT_TRUE(dialog);
        expectNoStoreFileListed(dialog, folder, data);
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
