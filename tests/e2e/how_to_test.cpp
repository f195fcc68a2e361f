// The README's how-tos, run as written: the backup of a running Pelmo's store with the data
// directory set as the first-day recipe sets it, and the debugger on the program built here.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "store/settings_db_handler.h"
#include "store/sqlite_db.h"
#include "support/child_test.h"
#include "support/test_util.h"

#include <sys/stat.h>

namespace {
const QString checkout = QDir::cleanPath(QStringLiteral(PELMO_STANDIN_DIR "/../.."));

struct Ran {
    int code = -1;
    QString said;
};

Ran runIn(const QString& folder, const QString& program, const QStringList& arguments,
          const QProcessEnvironment& env) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    Ran ran;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        ran.said = QStringLiteral("still running after 120 s\n");
    }
    ran.said += QString::fromLocal8Bit(p.readAll());
    ran.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return ran;
}
} // namespace

// `scripts/backup pelmo-copy.db` beside a running Pelmo whose data directory is XDG_DATA_HOME:
// the copy is whole, holds what the store holds and is its owner's alone; run without the data
// directory Pelmo uses, or onto a file that exists, it says why and makes or changes nothing.
TEST(HowTo, BackupFindsTheStoreOfTheDataDirectoryAndKeepsTheCopyPrivate) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_RUNTIME_DIR", QDir::tempPath());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess pelmo;
    const ChildOutputOnFailure shown(pelmo, "pelmo");
    pelmo.setProcessEnvironment(env);
    pelmo.setProcessChannelMode(QProcess::MergedChannels);
    pelmo.start(QStringLiteral(PELMO_BINARY), {});
    ASSERT_TRUE(pelmo.waitForStarted());
    QByteArray pelmoSaid;
    ASSERT_TRUE(waitUntil(
        [&] {
            pelmoSaid += pelmo.readAll();
            return pelmoSaid.contains("Usable screen drawn");
        },
        60000));
    const QString store = home.path() + "/data/Pelmo/Pelmo.db";
    const auto deviceIdIn = [](const QString& path) {
        sql::Database db(path);
        return db
            .query(QStringLiteral("SELECT value FROM ") + SettingsDbHandler::ownTableName +
                   " WHERE key = 'device_id'")
            .first()
            .at(0)
            .toString();
    };
    const QString deviceId = deviceIdIn(store);
    ASSERT_FALSE(deviceId.isEmpty());

    QTemporaryDir work;
    const QString backup = checkout + "/scripts/backup";
    // The umask that leaves new files readable by everyone.
    const QStringList asWritten{QStringLiteral("-c"), QStringLiteral("umask 022; exec \"$0\" pelmo-copy.db"),
                                backup};
    const Ran made = runIn(work.path(), QStringLiteral("/bin/sh"), asWritten, env);
    ASSERT_EQ(made.code, 0) << made.said.toStdString();
    const QString copy = work.path() + "/pelmo-copy.db";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    {
        sql::Database db(copy);
        EXPECT_EQ(db.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    }
    EXPECT_EQ(deviceIdIn(copy), deviceId);
    // Only the copy: no half-made file, no log beside it.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"pelmo-copy.db"});

    // The data directory Pelmo does not use (the usual ~/.local/share here): nothing to copy.
    QProcessEnvironment usual = env;
    usual.remove("XDG_DATA_HOME");
    QTemporaryDir elsewhere;
    const Ran none = runIn(elsewhere.path(), QStringLiteral("/bin/sh"), asWritten, usual);
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.said.contains(home.path() + "/.local/share/Pelmo/Pelmo.db")) << none.said.toStdString();
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFile::exists(home.path() + "/.local/share/Pelmo/Pelmo.db"));

    // A copy already there stays as it is.
    const QByteArray before = [&] {
        QFile f(copy);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const Ran again = runIn(work.path(), QStringLiteral("/bin/sh"), asWritten, env);
    EXPECT_EQ(again.code, 1) << again.said.toStdString();
    QFile after(copy);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);

    // The data directory named from the current folder (`XDG_DATA_HOME=data`), the copy in a folder
    // below it: the store is the one Pelmo uses from that folder.
    QProcessEnvironment relative = env;
    relative.insert("XDG_DATA_HOME", "data");
    ASSERT_TRUE(QDir(home.path()).mkpath("out"));
    const Ran below = runIn(home.path(), backup, {QStringLiteral("out/c.db")}, relative);
    ASSERT_EQ(below.code, 0) << below.said.toStdString();
    EXPECT_EQ(deviceIdIn(home.path() + "/out/c.db"), deviceId);

    pelmo.terminate();
    EXPECT_TRUE(pelmo.waitForFinished(20000));
    EXPECT_EQ(pelmo.exitCode(), 143); // SIGTERM's status, after its orderly end
    // The backup left the store as SQLite keeps it: Pelmo's end folded its log back and removed it.
    EXPECT_FALSE(QFile::exists(store + "-wal"));
}

// The program's debug information names its sources relative to the checkout, so an object the
// compiler cache kept from another clone names no other clone's folder; `gdb build/src/app/pelmo`
// started in the checkout shows this checkout's sources.
TEST(HowTo, TheDebuggerShowsThisCheckoutsSources) {
    const QString binary = QStringLiteral(PELMO_BINARY);
    if (!binary.startsWith(checkout + "/"))
        GTEST_SKIP() << "the build folder is outside the checkout";
    // The compilation folders of the program's own units (the first units' header of each).
    const Ran dump = runIn(checkout, QStringLiteral("readelf"),
                           {QStringLiteral("--debug-dump=info"), QStringLiteral("--dwarf-depth=1"), binary},
                           QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(dump.code, 0) << dump.said.left(2000).toStdString();
    const QRegularExpression compDir(QStringLiteral("DW_AT_comp_dir\\s*:.*:\\s*(\\S.*)$"),
                                     QRegularExpression::MultilineOption);
    QStringList folders;
    for (auto it = compDir.globalMatch(dump.said); it.hasNext();)
        folders << it.next().captured(1).trimmed();
    folders.removeDuplicates();
    ASSERT_FALSE(folders.isEmpty()) << dump.said.left(2000).toStdString();
    const QString parent = QFileInfo(checkout).absolutePath() + "/";
    for (const QString& folder : folders)
        EXPECT_FALSE(folder.startsWith(parent)) << folder.toStdString() << " names a checkout's folder";

    if (QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
        GTEST_SKIP() << "gdb is not installed (scripts/setup installs it)";
    const QString relative = QDir(checkout).relativeFilePath(binary);
    const Ran gdb =
        runIn(checkout, QStringLiteral("gdb"),
              {QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-ex"),
               QStringLiteral("info line main"), QStringLiteral("-ex"), QStringLiteral("list main"),
               QStringLiteral("-ex"), QStringLiteral("info source"), relative},
              QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(gdb.code, 0) << gdb.said.toStdString();
    EXPECT_TRUE(gdb.said.contains("ServerSqlRunner::runIfAsked")) << gdb.said.toStdString();
    EXPECT_TRUE(gdb.said.contains("Located in " + checkout + "/src/")) << gdb.said.toStdString();
}
