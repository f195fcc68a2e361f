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
#include "core/file_gate.h"
#include "forms/capture_paths.h"
#include "forms/fields/filled_xml.h"
#include "platform/share.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/query_notifier.h"
#include "support/lock_watch.h"
#include "support/outside_sqlite.h"
#include "support/store_outsider.h"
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
    StoreOutsider reader(path);
    ASSERT_TRUE(reader.started());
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

    expectLocksKept(watch, reader, 50);
    EXPECT_FALSE(log.contains(QStringLiteral("disk I/O error"))) << log.all().toStdString();
    // The program goes on with its store whole, as the next program would see it.
    ASSERT_TRUE(runTask(prefs->setString(QStringLiteral("typed"), QStringLiteral("after"))));
    sql::Database fresh(path);
    EXPECT_EQ(fresh.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(fresh.query("SELECT value FROM app_settings WHERE key = 'typed'").first().at(0).toString(),
              "after");
    EXPECT_FALSE(QFile::exists(path + "-journal"));
}

// The picked file's name swapped for a link to the store between any two steps of the upload's read
// (injected), and the share's target swapped the same way between any two steps of its write: the
// store is never read nor written, and the program keeps its locks, another process beside it.
TEST(StoreFilesGuard, ANameSwappedForALinkToTheStoreMidwayReachesNothingOfTheStore) {
    runTask(DatabaseHandler::database());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString(QStringLiteral("typed"), QStringLiteral("before"))));
    const QString path = DatabaseHandler::databasePath();
    QTemporaryDir elsewhere;
    LockWatch watch(path);
    ASSERT_TRUE(watch.watching());
    StoreOutsider reader(path);
    ASSERT_TRUE(reader.started());
    letOthersRun(200);

    // Puts a link to the store (hard or symbolic) in the name's place at once, as a rename does.
    const auto swapForStore = [&](const QString& name, bool hard) {
        const QString aside = name + ".aside";
        if (hard)
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()), 0);
        else
            ASSERT_TRUE(QFile::link(path, aside));
        ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(name).constData()), 0);
    };
    const QByteArray picture = "\x89PNG\r\n\x1a\n the seller's own picture";
    const FileGate::Step steps[] = {FileGate::Step::Named, FileGate::Step::Held, FileGate::Step::Judged,
                                    FileGate::Step::Opened};
    const QString shared = elsewhere.filePath(QStringLiteral("formulario.png"));
    {
        QFile f(shared);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(picture);
    }
    const QByteArray sqliteHeader("SQLite format 3\0", 16);
    ASSERT_EQ(headerApart(path), sqliteHeader);
    int n = 0;
    for (const bool hard : {true, false})
        for (const FileGate::Step step : steps) {
            SCOPED_TRACE(QStringLiteral("%1 link at step %2")
                             .arg(hard ? "hard" : "symbolic")
                             .arg(int(step))
                             .toStdString());
            // The upload's read.
            const QString picked = elsewhere.filePath(QStringLiteral("foto%1.png").arg(n++));
            {
                QFile f(picked);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(picture);
            }
            CapturePaths::rememberPicked(picked);
            bool swapped = false;
            FileGate::setStepHook([&](FileGate::Step at) {
                if (at == step && !std::exchange(swapped, true))
                    swapForStore(picked, hard);
            });
            // Refused while the name is still being judged (a file held whose name is gone is
            // judged too); once judged, the file held is read whatever its name leads to.
            const bool judged = step == FileGate::Step::Judged || step == FileGate::Step::Opened;
            std::optional<QByteArray> read;
            try {
                read = FilledXml::readUploadFile(picked, FilledXml::UploadFile::attachment);
            } catch (const PelmoError& e) {
                EXPECT_FALSE(judged) << e.message().toStdString();
            }
            EXPECT_TRUE(swapped);
            EXPECT_EQ(read, judged ? std::optional<QByteArray>(picture) : std::nullopt);

            // The share's write.
            const QString target = elsewhere.filePath(QStringLiteral("salida%1.png").arg(n));
            {
                QFile f(target);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("an earlier copy");
            }
            // The same steps come first in the read of the file shared, then in the write.
            int seen = 0;
            swapped = false;
            FileGate::setStepHook([&](FileGate::Step at) {
                if (at == step && ++seen == 2) {
                    swapped = true;
                    swapForStore(target, hard);
                }
            });
            DesktopShare::setChooseDestination(
                [target](QString, QString) -> QCoro::Task<QString> { co_return target; });
            DesktopShare share;
            runTask(share.shareFile(shared, QString()));
            EXPECT_TRUE(swapped);
            FileGate::setStepHook({});
            letOthersRun(100);
        }
    DesktopShare::setChooseDestination({});
    letOthersRun(200);
    // The program writes its own rows meanwhile (its log copied back moments later), so the bytes
    // are judged by their beginning, and the store as a whole by the outsider and the check below.
    EXPECT_EQ(headerApart(path), sqliteHeader);

    expectLocksKept(watch, reader, 50);
    ASSERT_TRUE(runTask(prefs->setString(QStringLiteral("typed"), QStringLiteral("after"))));
    sql::Database fresh(path);
    EXPECT_EQ(fresh.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
}
