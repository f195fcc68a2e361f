// The store's write-ahead log during a long day of typing: copied back into the file as it goes, so
// that its file stays within its bound and the file itself holds what was saved.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <iostream>
#include <sys/stat.h>

#include "records/form_field.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/wal_checkpoint.h"
#include "support/test_util.h"

namespace {
// What the file takes on disk, whichever is larger of its length and its blocks.
qint64 onDisk(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return std::max<qint64>(st.st_size, qint64(st.st_blocks) * 512);
}
} // namespace

// 20,000 saves of 1,500 characters, half through the window's settings and half through the store's
// writer of field states, each its own durable commit, one connection after the other: the log is
// copied back by the commits themselves (never by a connection that has not read), starts again,
// and its file never passes the bound; the file holds every last value, seen by a new connection.
TEST(StoreLog, TwentyThousandSavesKeepTheLogWithinItsBoundAndLandInTheFile) {
    runTask(DatabaseHandler::database());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    FormFieldDatabaseHandler fields;
    const QString path = DatabaseHandler::databasePath();
    constexpr int pairs = 10000; // a setting and a field state each
    constexpr int keys = 400;    // the last values of each: 600 kB of settings and as much of states
    const auto text = [](int i) { return QString::number(i).leftJustified(1500, QChar(u'a' + i % 26)); };
    const auto stateKey = [](int k) {
        return FormField::keyJson(QStringLiteral("f%1").arg(k), 12, 4, QStringLiteral("null"),
                                  QStringLiteral("-1"), 5, QStringLiteral("G"), 9);
    };
    qint64 largestLog = 0;
    for (int j = 0; j < pairs; ++j) {
        auto setting = prefs->setString(QStringLiteral("typed%1").arg(j % keys), text(2 * j));
        auto state = fields.storeAll({{stateKey(j % keys), R"({"value":")" + text(2 * j + 1).toUtf8() + '"',
                                       QStringLiteral("TextField"), "{}"}});
        ASSERT_TRUE(runTask(std::move(setting)));
        runTask(std::move(state));
        if (j % 50 == 0)
            largestLog = std::max(largestLog, onDisk(path + QStringLiteral("-wal")));
    }
    largestLog = std::max(largestLog, onDisk(path + QStringLiteral("-wal")));
    std::cout << "[ log      ] at most " << largestLog << " bytes; the file " << onDisk(path) << " bytes\n";
    EXPECT_LE(largestLog, WalCheckpoint::everydayLogBytes)
        << "the log's file reached " << largestLog << " bytes";
    // The saves are in the file, not only in the log: it holds at least their last values.
    EXPECT_GE(onDisk(path), 2 * keys * 1500) << onDisk(path);
    sql::Database fresh(path);
    EXPECT_EQ(fresh.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    for (int k = 0; k < keys; k += 37) {
        const int last = pairs - keys + k;
        EXPECT_EQ(
            fresh.query("SELECT value FROM app_settings WHERE key = ?", {QStringLiteral("typed%1").arg(k)})
                .first()
                .at(0)
                .toString(),
            text(2 * last));
        EXPECT_EQ(fresh
                      .query("SELECT instr(json, ?) > 0 FROM formFields WHERE key = ?",
                             {text(2 * last + 1), stateKey(k)})
                      .first()
                      .at(0)
                      .toLongLong(),
                  1);
    }
}
