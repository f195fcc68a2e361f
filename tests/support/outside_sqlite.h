#pragma once
// Another process on the store: a shell loop that runs the sqlite3 tool on it again and again, as
// a backup or a curious user would, opening and closing the store's files each time; and the
// verdict on the program's hold of its store meanwhile.
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/sqlite_db.h"
#include "support/lock_watch.h"
#include "support/store_outsider.h"
#include "support/test_util.h"

// The program's store open, with a setting typed before, to be written again after.
inline DatabasePreferences* storeWithATypedSetting() {
    runTask(DatabaseHandler::database());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_TRUE(runTask(prefs->setString(QStringLiteral("typed"), QStringLiteral("before"))));
    return prefs;
}

// The program goes on with its store at `path` whole, as the next program would see it.
inline void expectTheStoreGoesOnWhole(DatabasePreferences* prefs, const QString& path) {
    ASSERT_TRUE(runTask(prefs->setString(QStringLiteral("typed"), QStringLiteral("after"))));
    sql::Database fresh(path);
    EXPECT_EQ(fresh.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    EXPECT_EQ(fresh.query("SELECT value FROM app_settings WHERE key = 'typed'").first().at(0).toString(),
              "after");
}

inline std::unique_ptr<QProcess> outsideSqliteLoop(const QString& sqlite3, const QString& path,
                                                   const QString& sql,
                                                   const QString& pause = QStringLiteral("0.05")) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), QStringLiteral("while :; do \"$0\" \"$1\" \"$2\"; sleep \"$3\"; done"),
              sqlite3, path, sql, pause});
    return p;
}

// Every look of `watch` (stopped) found the program's locks on the store held and its log and shared
// memory the same files, and SQLite met no I/O error in the program's `log`.
inline void expectTheStoreHeldThroughout(const LockWatch& watch, const LogCapture& log) {
    EXPECT_GT(watch.looks(), 50);
    EXPECT_EQ(watch.missing(), 0) << "a lock of the program's on the store was gone " << watch.missing()
                                  << " times of " << watch.looks();
    EXPECT_EQ(watch.replaced(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("disk I/O error"))) << log.all().toStdString();
}
