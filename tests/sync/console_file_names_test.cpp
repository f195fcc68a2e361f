// The SQL console names files (ATTACH, VACUUM INTO) as plain names: no URI form, however it is
// spelt or encoded (`?vfs=`, `?%76fs=`, `?%56%46%53=`, another VFS, the store itself by URI),
// opens a file of the store beside the program's connections, while another process opens and
// closes the store. Such an open would drop the program's locks on that file, and the other
// process would take the log and the shared memory for its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "core/store_files.h"
#include "store/database_handler.h"
#include "store/query_notifier.h"
#include "support/outside_sqlite.h"
#include "support/test_util.h"

TEST(ConsoleFileNames, NoUriFormOpensAFileOfTheStoreBesideTheProgramsConnections) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    LogCapture log;
    DatabasePreferences* prefs = storeWithATypedSetting();
    const QString path = DatabaseHandler::databasePath();

    // A working folder where a plain "file:/…" name leads to the real path ("file:" a link to the
    // root): the name the console is given reaches the store's files as a plain name too, and the
    // guard must see that very file.
    QTemporaryDir work;
    ASSERT_TRUE(QFile::link(QStringLiteral("/"), work.filePath(QStringLiteral("file:"))));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));

    LockWatch watch(path);
    ASSERT_TRUE(watch.watching());
    auto reader = outsideSqliteLoop(sqlite3, path, QStringLiteral("SELECT count(*) FROM app_settings"));
    ASSERT_TRUE(reader->waitForStarted());
    letOthersRun(200);

    const QString shm = path + "-shm", wal = path + "-wal";
    QString encodedShm = path;
    encodedShm.replace(QLatin1String("Pelmo.db"), QLatin1String("Pelmo%2Edb%2Dshm"));
    // What SQLite would read as a URI had it URIs on; plain names of the files they spell, or of
    // files that are not the store's.
    const QStringList attached{
        "file:" + shm + "?%76fs=unix",
        "file:" + shm + "?%56%46%53=unix",
        "file:" + shm + "?vfs=unix",
        "file:" + shm + "?vfs=unix-none",
        "file:" + shm + "?vfs=unix-dotfile",
        "file:" + wal + "?%76fs=unix-excl",
        "file:" + path + "?%76fs=unix",
        "file:" + path + "?mode=ro&%76fs=unix-none",
        "FILE:" + shm + "?%76fs=unix",
        "file://localhost" + shm + "?%76fs=unix",
        "file:" + encodedShm + "?%76fs=unix",
        "file:" + shm,
        "file:" + path,
    };
    QueryNotifier console;
    for (const QString& name : attached) {
        SCOPED_TRACE(name.toStdString());
        runTask(console.executeQuery("ATTACH '" + name +
                                     "' AS x; SELECT file FROM pragma_database_list "
                                     "WHERE name = 'x'"));
        // Refused, or a plain file that is none of the store's attached.
        if (console.error().isEmpty()) {
            ASSERT_EQ(console.results().size(), 1);
            const QString file = console.results().first().at(0).toString();
            EXPECT_FALSE(StoreFiles::reaches(file, path)) << file.toStdString();
        }
        letOthersRun(150);
    }
    for (const QString& name : {"file:" + shm + "?%76fs=unix", "file:" + shm + "?vfs=unix-dotfile",
                                "file:" + wal + "?%56%46%53=unix", "file:" + shm}) {
        SCOPED_TRACE(name.toStdString());
        runTask(console.executeQuery("VACUUM INTO '" + name + "'"));
        letOthersRun(150);
    }
    // The names that reach the store's files, taken plainly, are the guard's to refuse.
    EXPECT_TRUE(log.contains(QStringLiteral("Refused to open a file of the store beside its connections")))
        << log.all().toStdString();

    reader->kill();
    reader->waitForFinished();
    watch.stop();
    ASSERT_TRUE(QDir::setCurrent(before));
    expectTheStoreHeldThroughout(watch, log);
    expectTheStoreGoesOnWhole(prefs, path);
}
