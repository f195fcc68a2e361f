#include <gtest/gtest.h>

#include "store/database_connection.h"
#include "store/database_handler.h"
#include "store/server_sql.h"
#include "store/sqlite_db.h"
#include "store/store_writer.h"
#include "support/test_util.h"

#include <sqlite3.h>

// What every connection of the program gets, whatever SQL it runs.
namespace {
struct Config {
    int tokenizer = -1;
    int defensive = -1;
    int trustedSchema = -1;
};
Config configOf(sqlite3* db) {
    Config c;
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, -1, &c.tokenizer);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &c.defensive);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &c.trustedSchema);
    return c;
}
} // namespace

TEST(Connections, EveryConnectionHasNoTokenizerPointersAndADefensiveUntrustedSchema) {
    QList<std::pair<QString, Config>> connections;
    connections << std::pair{QStringLiteral("main"),
                             configOf(runTask(DatabaseHandler::database())->handle())};
    connections << std::pair{QStringLiteral("row sources"),
                             configOf(runTask(DatabaseConnection::storeReader())->handle())};
    connections << std::pair{QStringLiteral("formulas"), configOf(DatabaseConnection::scratch().handle())};
    Config writer;
    runTask(StoreWriter::run([&](sql::Database& w) { writer = configOf(w.handle()); }));
    connections << std::pair{QStringLiteral("writer"), writer};
    sql::Database other(QStringLiteral(":memory:"));
    connections << std::pair{QStringLiteral("any other"), configOf(other.handle())};
    for (const auto& [name, c] : connections) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(c.tokenizer, 0);
        EXPECT_EQ(c.defensive, 1);
        EXPECT_EQ(c.trustedSchema, 0);
    }
    // The two-argument form, which takes a pointer in, is refused even without an authorizer.
    EXPECT_THROW(other.query("SELECT fts3_tokenizer('mine', fts3_tokenizer('simple'))"), sql::SqlError);
}

// SQLite's printf() cannot be interrupted inside one call: a width or precision past the length
// limit made it pad for seconds and then give null. Such a call is refused; the rest works as
// SQLite's own.
TEST(Connections, PrintfRefusesAWidthOrPrecisionPastTheLengthLimit) {
    sql::Database db(QStringLiteral(":memory:"));
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 1000);
    const QString spaces = QString(999, QLatin1Char(' ')); // the longest text, as SQLite's own
    const QList<std::pair<QString, QVariant>> works{
        {"printf('%5d|%-3s|%.2f', 42, 'a', 3.14159)", "   42|a  |3.14"},
        {"printf('%.*c', 3, 'x')", "xxx"},
        {"printf('%*d|', -4, 7)", "7   |"},
        {"printf('%%%d%n', 5)", "%5"},
        {"format('%q', 'it''s')", "it''s"},
        {"printf('%!.3g %,d', 0.1, 1234567)", "0.1 1,234,567"},
        {"printf('%*s', 999, '')", spaces},
        {"printf('ab%5')", "ab"}, // an unfinished conversion ends the text, as SQLite's own
        {"printf('')", ""},
        {"printf(NULL, 1)", QVariant()},
    };
    for (const auto& [call, expected] : works) {
        SCOPED_TRACE(call.toStdString());
        EXPECT_EQ(db.query("SELECT " + call).first().at(0), expected);
    }
    const QStringList refused{
        "printf('%.*c', 2000000000, 'x')",
        "format('%2000000000d', 1)",
        "printf('%.*c', 1001, 'x')",
        "printf('%*c', -2000000000, 'x')",
        "printf('%.*c', -9223372036854775808, 'x')",
        "printf('%d %.*c', 1, 4294967297, 'x')",
        "printf('%s%s', printf('%600s', ''), printf('%600s', ''))", // the result past the limit
        "printf('%*s', 1000, '')",
    };
    for (const QString& call : refused) {
        SCOPED_TRACE(call.toStdString());
        try {
            db.query("SELECT " + call);
            ADD_FAILURE() << "not refused";
        } catch (const sql::SqlError& e) {
            EXPECT_EQ(e.code(), SQLITE_TOOBIG) << e.message().toStdString();
        }
    }
}

// SQLite's own instr() compares the needle at every place of the text: a long text made it run for
// hours inside one call. The same answers, in linear time.
TEST(Connections, InstrAnswersAsSQLitesOwn) {
    sql::Database db(QStringLiteral(":memory:"));
    const QList<std::pair<QString, QVariant>> cases{
        {"instr('héllo wörld', 'wö')", 7LL},
        {"instr('abcé', 'é')", 4LL},
        {"instr('abc', 'z')", 0LL},
        {"instr('abc', '')", 1LL},
        {"instr(x'010203', x'0203')", 2LL},
        {"instr(x'c3a9c3a9', x'a9')", 2LL}, // blobs count bytes
        {"instr(12345, 34)", 3LL},
        {"instr(NULL, 'a')", QVariant()},
        {"instr('a', NULL)", QVariant()},
        {"instr(replace(zeroblob(2000000), x'00', 'a'), replace(zeroblob(1000000), x'00', 'a') || 'b')", 0LL},
        {"instr(replace(zeroblob(2000000), x'00', 'a') || 'b', replace(zeroblob(1000000), x'00', 'a') || "
         "'b')",
         1000001LL},
    };
    for (const auto& [call, expected] : cases) {
        SCOPED_TRACE(call.toStdString());
        EXPECT_EQ(db.query("SELECT " + call).first().at(0), expected);
    }
}

// The cap of an answer counts what its rows take in memory, not only their values' bytes: many
// small values cost far more than their bytes.
TEST(ServerSqlCap, CountsWhatTheRowsTakeInMemory) {
    sql::Database db(QStringLiteral(":memory:"));
    const ServerSql::Limits before = ServerSql::limits();
    ServerSql::limits().maxResultBytes = 1024 * 1024;
    const QString rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                         "SELECT x, 'abcdefgh' AS t FROM c";
    // 12000 rows of 16 value bytes: 192 kB of values, more than a megabyte held.
    try {
        ServerSql::runOne(db, rows.arg(12000));
        ADD_FAILURE() << "not refused";
    } catch (const sql::SqlError& e) {
        EXPECT_EQ(e.code(), SQLITE_TOOBIG);
    }
    EXPECT_EQ(ServerSql::runOne(db, rows.arg(2000)).size(), 2000);
    ServerSql::limits() = before;
}
