/*
 * Exercises the settings layer from both ends: values go in through typed setters and come back
 * through the typed getters, the raw rows, and a fresh load after a restart. The helpers give each
 * test the preferences object, the database under it, and one row's stored text and type, so a
 * test can tell a wrong cache from a wrong table. Further tests cover time stamps, a database that
 * cannot be opened, overlapping first calls, a password that must stay out of the store, and
 * batches that land whole or not at all. After a restart the preferences must be asked for again
 * before anything is read.
 */
#include <gtest/gtest.h>

#include "core/clock.h"

#include <QDir>
#include <QFile>
#include <sqlite3.h>

#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/secret_store.h"
#include "store/settings_db_handler.h"
#include "support/test_util.h"

namespace {
DatabasePreferences* prefs() {
    return runTask(DatabasePreferences::getInstance());
}

// Goes to the tables directly and not through the preferences' getters, so a stale cache cannot
// hide a wrong row.
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

QStringList row(const QString& key) {
    // SQLite binds values but not table names, so the name is put into the text and only the key
    // is bound. The table depends on the key: validUser, for one, is kept in pelmo_own_settings.
    const auto rows = db()->query(
        QString("SELECT value, type FROM %1 WHERE key = ?").arg(SettingsDbHandler::tableOf(key)), {key});
    // A missing row gives an empty list, which stays distinct from a stored empty text: that gives
    // two items, "" and "string".
    if (rows.isEmpty())
        return {};
    return {rows[0].at(0).toString(), rows[0].at(1).toString()};
}

// Closes the file and forgets the cache, as a restart of the program does.
void restart() {
    DatabaseHandler::closeForTesting();
    // With the cache left in place, the getters could answer from memory and a test would prove
    // nothing about the file.
    DatabasePreferences::resetForTesting();
}
} // namespace

TEST(DatabasePreferences, TypedWritesStoreTheirTextAndTypeAndReadOnlyAsThatType) {
    auto* p = prefs();
    EXPECT_TRUE(runTask(p->setInt("count", 5)));
    EXPECT_EQ(row("count"), QStringList({"5", "int"}));
    EXPECT_EQ(p->getInt("count"), 5);
    // Getters do not convert: the text "5" would parse as a double and is a fine string, yet the
    // stored type int rules out both.
    EXPECT_EQ(p->getString("count"), std::nullopt);
    EXPECT_EQ(p->getDouble("count"), std::nullopt);

    // The whole number 3 is stored as "3.0", so its text still shows a double.
    EXPECT_TRUE(runTask(p->setDouble("ratio", 3)));
    EXPECT_EQ(row("ratio"), QStringList({"3.0", "double"}));
    EXPECT_EQ(p->getDouble("ratio"), 3.0);
    EXPECT_EQ(p->getInt("ratio"), std::nullopt);

    EXPECT_TRUE(runTask(p->setInt("count", -12)));
    EXPECT_EQ(row("count"), QStringList({"-12", "int"}));

    // Writing the same key with another type replaces value and type in the one row. The old int
    // must also leave the cache, or getInt would go on answering -12.
    EXPECT_TRUE(runTask(p->setString("count", "doce")));
    EXPECT_EQ(db()->query("SELECT COUNT(*) FROM app_settings WHERE key = 'count'").first().at(0).toLongLong(),
              1);
    EXPECT_EQ(row("count"), QStringList({"doce", "string"}));
    EXPECT_EQ(p->getInt("count"), std::nullopt);
    EXPECT_EQ(p->getString("count"), "doce");

    EXPECT_TRUE(runTask(p->setBool("validUser", true)));
    EXPECT_EQ(row("validUser"), QStringList({"true", "bool"}));
    EXPECT_EQ(p->getBool("validUser"), true);

    // This is the key's first write, so the row's creation and update times must be the same.
    const auto stamps =
        db()->query("SELECT created_at, updated_at FROM pelmo_own_settings WHERE key = 'validUser'").first();
    EXPECT_EQ(stamps.at(0), stamps.at(1));
    EXPECT_TRUE(QDateTime::fromString(stamps.at(0).toString(), Qt::ISODateWithMs).isValid());
}

TEST(DatabasePreferences, TimeStampsKeepMicrosecondsWhenTheyAreNotZero) {
    auto* p = prefs();
    const QDateTime at(QDate(2025, 3, 14), QTime(14, 5, 9, 123));
    auto stamp = [&](const char* key) {
        return db()->query("SELECT created_at, updated_at FROM app_settings WHERE key = ?", {key}).first();
    };
    // QDateTime stops at milliseconds, so the microseconds are passed apart: 123 ms and 456 µs
    // give the fraction .123456.
    Clock::setNow(at, 456);
    ASSERT_TRUE(runTask(p->setString("a", "x")));
    EXPECT_EQ(stamp("a").at(0).toString(), "2025-03-14T14:05:09.123456");
    EXPECT_EQ(stamp("a").at(1).toString(), "2025-03-14T14:05:09.123456");
    Clock::setNow(at, 0);
    ASSERT_TRUE(runTask(p->setString("b", "x")));
    EXPECT_EQ(stamp("b").at(0).toString(), "2025-03-14T14:05:09.123");
    // Microseconds are padded to three digits: 7 must give .123007, since .1237 would be another
    // time.
    Clock::setNow(at, 7);
    ASSERT_TRUE(runTask(p->setString("c", "x")));
    EXPECT_EQ(stamp("c").at(0).toString(), "2025-03-14T14:05:09.123007");
    Clock::setNow(QDateTime());
}

TEST(DatabasePreferences, SettingsKeepTypeAndValueAcrossARestart) {
    auto* p = prefs();
    ASSERT_TRUE(runTask(p->setString("serverUrl", "http://127.0.0.1:8080/ws")));
    ASSERT_TRUE(runTask(p->setString("empty", "")));
    ASSERT_TRUE(runTask(p->setInt("locationFrequency", -30)));
    // Needs more digits than the usual six: cut to those, it would come back as 4.711.
    ASSERT_TRUE(runTask(p->setDouble("lat", 4.7110000001)));
    ASSERT_TRUE(runTask(p->setDouble("whole", 16)));
    ASSERT_TRUE(runTask(p->setBool("validUser", false)));
    // Rows written by other means (server SQL) load by their own type only.
    db()->exec(
        "INSERT INTO app_settings (key, value, type) VALUES ('shout', 'TRUE', 'bool'),"
        " ('notNumber', 'abc', 'int'), ('list', 'a|||b|||', 'stringList'), ('nullText', NULL, 'string')");

    restart();
    p = prefs();
    EXPECT_EQ(p->getString("serverUrl"), "http://127.0.0.1:8080/ws");
    EXPECT_EQ(p->getString("empty"), "");
    EXPECT_EQ(p->getInt("locationFrequency"), -30);
    EXPECT_EQ(p->getDouble("lat"), 4.7110000001);
    EXPECT_EQ(p->getDouble("whole"), 16.0);
    EXPECT_EQ(p->getBool("validUser"), false);
    EXPECT_EQ(p->getString("validUser"), std::nullopt);
    // Only the lower-case words the setter writes count as a bool, so 'TRUE' is as good as absent.
    EXPECT_EQ(p->getBool("shout"), std::nullopt);
    EXPECT_EQ(p->getInt("notNumber"), std::nullopt);
    // A value that does not parse as its own type is not offered as a string instead.
    EXPECT_EQ(p->getString("notNumber"), std::nullopt);
    // NULL reads as absent, unlike the empty text stored under "empty", which reads as "".
    EXPECT_EQ(p->getString("nullText"), std::nullopt);

    SettingsDbHandler handler;
    // The separator is "|||", and the one at the end leaves an empty last item, so two names give
    // a list of three.
    EXPECT_EQ(runTask(handler.getStringList("list")), QStringList({"a", "b", ""}));
}

TEST(DatabasePreferences, CacheLoadFailureIsPrintedAndLaterWritesStillWork) {
    // A regular file where the data directory should be: the database cannot be opened.
    const QByteArray original = qgetenv("XDG_DATA_HOME");
    // The process id in the name keeps test processes running side by side off each other's file.
    const QString blocker =
        QDir::temp().filePath(QStringLiteral("pelmo-blocker-%1").arg(QCoreApplication::applicationPid()));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Has to be set before the first prefs() call, which is what tries to open the database.
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    LogCapture log;
    auto* p = prefs();
    EXPECT_TRUE(log.contains("Failed to initialize cache: Database initialization failed: "));
    EXPECT_EQ(p->getString("anything"), std::nullopt);
    EXPECT_FALSE(runTask(p->setString("k", "v")));
    EXPECT_TRUE(log.contains("Failed to set string: "));
    // A refused write must not stay in the cache, or the program would show a value that is gone
    // at the next start.
    EXPECT_EQ(p->getString("k"), std::nullopt);

    qputenv("XDG_DATA_HOME", original);
    QFile::remove(blocker);
    // The same object recovers once the path is good again, with no new getInstance call.
    EXPECT_TRUE(runTask(p->setString("k", "v")));
    EXPECT_EQ(p->getString("k"), "v");
}

TEST(DatabasePreferences, ConcurrentFirstCallsShareOneLoad) {
    // Both tasks are made before either is waited for, so the second call does not depend on the
    // first having been finished.
    auto a = DatabasePreferences::getInstance();
    auto b = DatabasePreferences::getInstance();
    EXPECT_EQ(runTask(std::move(a)), runTask(std::move(b)));
}

TEST(DatabasePreferences, PasswordNeverReachesTheSettingsTableTheFileOrTheLog) {
    const QString secret = QStringLiteral("Clave-Secreta-Ñ-9731");
    LogCapture log;
    auto* p = prefs();
    // No credential store here: the attempt gives up.
    EXPECT_TRUE(runTask(p->setString("userPassword", secret)));

    EXPECT_TRUE(row("userPassword").isEmpty());
    // Looks through every column of every row, so the password would be found under another key
    // too.
    for (const auto& r : db()->query("SELECT * FROM app_settings"))
        for (const auto& v : r.values())
            EXPECT_FALSE(v.toString().contains(secret));
    EXPECT_EQ(p->getString("userPassword"), std::nullopt);
    EXPECT_FALSE(log.all().contains(secret));

    // Kept for the run: the credential store (or this run's memory) gives it back.
    EXPECT_EQ(runTask(SecretStore::read("userPassword")), secret);

    // Not in the file either, after a restart.
    restart();
    prefs();
    // Committed pages can still sit in the write-ahead log before they reach the main file, so
    // both are searched, as UTF-8 bytes.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(DatabaseHandler::databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << suffix.toStdString();
        }
    }
    EXPECT_FALSE(log.all().contains(secret));
}

// Settings written together are one commit (one sync), each row stored as its typed setter stores
// it; a refusal of any row leaves all of them, in the file and in the cache, as they were; the
// password among them still goes only to the credential store.
TEST(DatabasePreferences, SettingsWrittenTogetherAreOneCommitAndAllOrNothing) {
    auto* p = prefs();
    ASSERT_TRUE(runTask(p->setString("company", "antes")));
    int commits = 0;
    // SQLite calls the hook at each commit on this connection. Returning 0 lets the commit go on;
    // any other value would turn it into a rollback.
    sqlite3_commit_hook(
        db()->handle(),
        [](void* count) {
            ++*static_cast<int*>(count);
            return 0;
        },
        &commits);
    const QString secret = QStringLiteral("Clave-Junta-77");
    const QList<std::pair<QString, DatabasePreferences::Value>> values{
        {"company", QStringLiteral("después")},
        {"count", qint64(-12)},
        {"ratio", 3.0},
        {"validUser", true},
        {"blank", QString()},
        {"environment", QStringLiteral("demo")},
        {"ratio", 4.5},
        {"userPassword", secret}};
    EXPECT_TRUE(runTask(p->setAll(values)));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(row("company"), QStringList({"después", "string"}));
    EXPECT_EQ(row("count"), QStringList({"-12", "int"}));
    // A key given twice keeps its last value; the program's own key lands in its own table.
    EXPECT_EQ(row("ratio"), QStringList({"4.5", "double"}));
    EXPECT_EQ(row("environment"), QStringList({"demo", "string"}));
    EXPECT_EQ(row("validUser"), QStringList({"true", "bool"}));
    EXPECT_EQ(row("blank"), QStringList({"", "string"}));
    // A null QString comes back as a present, empty value and not as a missing one.
    EXPECT_EQ(p->getString("blank"), "");
    EXPECT_TRUE(row("userPassword").isEmpty());
    EXPECT_EQ(p->getString("userPassword"), std::nullopt);
    EXPECT_EQ(runTask(SecretStore::read("userPassword")), secret);
    // "company" was written before the batch too, and its stamps must still match: a rewrite sets
    // both times.
    for (const auto& stamps : db()->query("SELECT created_at, updated_at FROM app_settings UNION ALL "
                                          "SELECT created_at, updated_at FROM pelmo_own_settings"))
        EXPECT_EQ(stamps.at(0), stamps.at(1));

    // The last row is refused: nothing of the batch lands, and the cache keeps what the file has.
    db()->exec("CREATE TRIGGER refuse BEFORE INSERT ON app_settings WHEN NEW.key = 'last' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCapture log;
    // "last" comes third, after two acceptable rows. ABORT undoes only the statement that met it,
    // so rows from earlier statements vanish only if the whole transaction is rolled back.
    const QList<std::pair<QString, DatabasePreferences::Value>> refused{
        {"company", QStringLiteral("otra")}, {"count", qint64(5)}, {"last", true}};
    EXPECT_FALSE(runTask(p->setAll(refused)));
    EXPECT_TRUE(log.contains("Failed to set settings")) << log.all().toStdString();
    EXPECT_EQ(row("company"), QStringList({"después", "string"}));
    EXPECT_EQ(p->getString("company"), "después");
    EXPECT_EQ(p->getInt("count"), -12);
    EXPECT_TRUE(row("last").isEmpty());
    // The hook holds the address of the local counter, so it is taken off before that counter goes
    // out of scope.
    sqlite3_commit_hook(db()->handle(), nullptr, nullptr);
    restart();
    EXPECT_EQ(prefs()->getString("company"), "después");
    EXPECT_EQ(prefs()->getString("environment"), "demo");
}
