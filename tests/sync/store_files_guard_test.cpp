// Every name of a store file that reaches the program from outside (the SQL console's ATTACH and
// VACUUM INTO, a picture or attachment the seller picks, a file to upload, a share target) is judged
// by the file it reaches: none of the store's files is opened or replaced beside the program's own
// connections, however it is named, while another process opens and closes the store. Had one been
// opened and closed, the program's locks on it would be gone, and that process would take the log
// and the shared memory for its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <unistd.h>

#include "core/errors.h"
#include "forms/capture_paths.h"
#include "forms/fields/filled_xml.h"
#include "platform/share.h"
#include "store/database_handler.h"
#include "store/query_notifier.h"
#include "support/outside_sqlite.h"
#include "support/test_util.h"

TEST(StoreFilesGuard, NoNameOfAStoreFileIsOpenedBesideTheProgramsConnections) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    LogCapture log;
    DatabasePreferences* prefs = storeWithATypedSetting();
    const QString path = DatabaseHandler::databasePath();
    const QString dir = QFileInfo(path).absolutePath();

    // Other names of the store's files, outside the data folder.
    QTemporaryDir elsewhere;
    const auto at = [&](const char* name) { return elsewhere.filePath(QString::fromLatin1(name)); };
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(at("store.jpg")).constData()), 0);
    ASSERT_EQ(
        ::link(QFile::encodeName(path + "-shm").constData(), QFile::encodeName(at("shm.pdf")).constData()),
        0);
    ASSERT_TRUE(QFile::link(path + "-wal", at("log.jpg")));
    ASSERT_TRUE(QFile::link(dir, at("folder")));
    ASSERT_TRUE(QFile::link(path + "-journal", at("journal.pdf"))); // dangling: WAL mode has none

    LockWatch watch(path);
    ASSERT_TRUE(watch.watching());
    auto reader = outsideSqliteLoop(sqlite3, path, QStringLiteral("SELECT count(*) FROM app_settings"));
    ASSERT_TRUE(reader->waitForStarted());
    letOthersRun(200);

    QueryNotifier console;
    const QStringList refused{
        "ATTACH '" + path + "-shm' AS x",
        "ATTACH '" + path + "-wal' AS x",
        "ATTACH '" + path + "' AS x",
        "ATTACH '" + path + "-journal' AS x",
        "ATTACH '" + dir + "/./../" + QFileInfo(dir).fileName() + "/Pelmo.db-shm' AS x",
        "ATTACH '" + at("folder") + "/Pelmo.db-shm' AS x",
        "ATTACH '" + at("store.jpg") + "' AS x",
        "ATTACH '" + at("shm.pdf") + "' AS x",
        "ATTACH '" + at("log.jpg") + "' AS x",
        "ATTACH '" + at("journal.pdf") + "' AS x",
        "ATTACH 'file:" + path + "-shm' AS x",
        "ATTACH 'file:" + path + "-shm?vfs=unix-none' AS x",
        "ATTACH '" + path + "' || '-shm' AS x",
        "VACUUM INTO '" + path + "-journal'",
        "VACUUM INTO 'file:" + path + "-shm?vfs=unix'",
        "VACUUM INTO '" + at("shm.pdf") + "'",
    };
    for (const QString& statement : refused) {
        SCOPED_TRACE(statement.toStdString());
        runTask(console.executeQuery(statement));
        EXPECT_FALSE(console.error().isEmpty());
        letOthersRun(150);
    }
    // Another file is attached as before.
    {
        sql::Database notes(at("notes.db"));
        notes.exec("CREATE TABLE n (x)");
    }
    runTask(console.executeQuery("ATTACH '" + at("notes.db") +
                                 "' AS notes; INSERT INTO notes.n VALUES (1); "
                                 "SELECT count(*) AS c FROM notes.n"));
    EXPECT_TRUE(console.error().isEmpty()) << console.error().toStdString();
    EXPECT_EQ(console.results().size(), 1);

    // Picked as a picture or an attachment, read for an upload.
    for (const char* name : {"store.jpg", "shm.pdf", "log.jpg", "journal.pdf"}) {
        SCOPED_TRACE(name);
        CapturePaths::rememberPicked(at(name));
        QString reason;
        EXPECT_FALSE(CapturePaths::mayRead(at(name), &reason));
        if (QFileInfo::exists(at(name)))
            EXPECT_THROW(FilledXml::readUploadFile(at(name), FilledXml::UploadFile::attachment), PelmoError);
        letOthersRun(100);
    }
    // Chosen as the place to save a shared file: nothing is replaced.
    QFile shared(at("report.pdf"));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("%PDF-1.4 report");
    shared.close();
    for (const QString& target : {path, path + "-wal", at("store.jpg"), at("shm.pdf"), at("journal.pdf")}) {
        SCOPED_TRACE(target.toStdString());
        DesktopShare::setChooseDestination(
            [target](QString, QString) -> QCoro::Task<QString> { co_return target; });
        DesktopShare share;
        EXPECT_FALSE(runTask(share.shareFile(at("report.pdf"), QString())));
    }
    DesktopShare::setChooseDestination({});
    letOthersRun(300);

    reader->kill();
    reader->waitForFinished();
    watch.stop();
    expectTheStoreHeldThroughout(watch, log);
    expectTheStoreGoesOnWhole(prefs, path);
    EXPECT_FALSE(QFile::exists(path + "-journal"));
}
