#include <gtest/gtest.h>

#include "core/debug_log.h"
#include "core/notices.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "support/test_util.h"

#include <QFileInfo>
#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

class StoreTrouble : public ::testing::Test {
protected:
    void SetUp() override {
        Notices::setSink([this](const Notice& n) { notices << n; });
        DebugLog::setSink([this](const QString& line) { log << line; });
        db = runTask(DatabaseHandler::database());
        prefs = runTask(DatabasePreferences::getInstance());
        folder = QFileInfo(DatabaseHandler::databasePath()).absolutePath();
    }
    void TearDown() override {
        Notices::setSink({});
        DebugLog::setSink({});
    }

    // The file may not grow on the window's connection: its next write meets a full disk.
    void capTheStore() {
        const qint64 pages = db->query("PRAGMA page_count").first().at(0).toLongLong();
        db->exec(QStringLiteral("PRAGMA max_page_count=%1").arg(pages));
    }
    void uncapTheStore() { db->exec("PRAGMA max_page_count=1073741823"); }

    bool save(const QString& key) { return runTask(prefs->setString(key, QString(64 * 1024, u'x'))); }

    int logLines(const QString& start) const {
        int n = 0;
        for (const QString& line : log)
            n += line.startsWith(start);
        return n;
    }

    sql::Database* db = nullptr;
    DatabasePreferences* prefs = nullptr;
    QString folder;
    QList<Notice> notices;
    QStringList log;
};

} // namespace

TEST_F(StoreTrouble, AStoreThatStopsTakingTheWindowsWritesIsToldOnceUntilAWriteLandsAgain) {
    ASSERT_TRUE(save("before"));
    capTheStore();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(save(QStringLiteral("full%1").arg(i)));
    // Reads still work and do not end it: the store is still full.
    EXPECT_FALSE(db->query("SELECT value FROM app_settings WHERE key = 'before'").isEmpty());
    EXPECT_FALSE(save("full-after-read"));
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    waitUntil([] { return false; }, 50);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().kind, NoticeKind::Error);
    EXPECT_EQ(notices.first().style, NoticeStyle::Card);
    EXPECT_EQ(notices.first().text,
              QStringLiteral("Pelmo no pudo guardar: el disco de su carpeta de datos (%1) está lleno. Libera "
                             "espacio y no cierres la aplicación; lo que no se guardó, vuelve a guardarlo "
                             "después.")
                  .arg(folder));
    // Standard error hears it too.
    EXPECT_EQ(logLines("The store cannot take writes (code 13)"), 1);

    // A failure on another connection of the file is not the window's: not told.
    {
        sql::Database other(DatabaseHandler::databasePath());
        other.exec("PRAGMA query_only=1");
        EXPECT_THROW(other.exec("DELETE FROM app_settings"), sql::SqlError);
    }

    // Space comes back: the next write lands and ends it; a later failure is told again.
    uncapTheStore();
    EXPECT_TRUE(save("landed"));
    EXPECT_EQ(logLines("The store takes writes again"), 1);
    capTheStore();
    EXPECT_FALSE(save("full-again"));
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 2; }));
    uncapTheStore();
    EXPECT_TRUE(save("landed-again"));
    EXPECT_EQ(db->query("SELECT count(*) FROM app_settings WHERE key LIKE 'full%'").first().at(0).toInt(), 0);
}

TEST_F(StoreTrouble, ADiskThatFailsToWriteIsToldAsSuch) {
    ASSERT_TRUE(save("before"));
    // Every write of the process past its first byte fails, as on a disk that gave out.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit none = was;
    none.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    const bool saved = save("lost");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    EXPECT_FALSE(saved);
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.first().text,
              QStringLiteral("Pelmo no pudo guardar: el disco de su carpeta de datos (%1) falla al escribir. "
                             "Revisa el disco y no cierres la aplicación; lo que no se guardó, vuelve a "
                             "guardarlo después.")
                  .arg(folder));
    EXPECT_TRUE(save("after"));
    EXPECT_EQ(logLines("The store takes writes again"), 1);
}
