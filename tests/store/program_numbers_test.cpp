/*
 * Checks how ProgramNumbers hands out row numbers: where the count goes on, which numbers it
 * passes over and when a range is spent. Each test builds a Store, a new database in a temporary
 * directory, and passes it with a Counter either to giveTo, whose callback writes the row under
 * the number, or to give, which takes a number without a row. The stored count is a row of the
 * program's settings table, so a case that needs a known start writes it before asking for a
 * number.
 */
#include <gtest/gtest.h>

#include "store/program_numbers.h"
#include "store/settings_db_handler.h"

#include <QTemporaryDir>
#include <limits>
#include <optional>

namespace {
constexpr qint64 kTop = std::numeric_limits<qint64>::max();

struct Store {
    // Stands before db because members are destroyed in reverse order: the directory must outlive
    // the database whose file it holds.
    QTemporaryDir dir;
    sql::Database db{dir.filePath(QStringLiteral("Pelmo.db"))};
    Store() {
        SettingsDbHandler::createTable(db);
        db.exec(QStringLiteral("CREATE TABLE t (n INTEGER PRIMARY KEY AUTOINCREMENT, p INTEGER UNIQUE)"));
    }
    // The query turns a placeholder back into its number: p = -105 gives 105 - 100 = 5, so 5 is in
    // use though no row has n = 5.
    ProgramNumbers::Counter counter(qint64 last = kTop) const {
        // `p` holds each row's placeholder, -(100 + its number), as visits do.
        return {QStringLiteral("tNumbersGiven"),
                QStringLiteral("t"),
                QStringLiteral("n"),
                1,
                last,
                {QStringLiteral("SELECT -p - 100 AS n FROM t WHERE typeof(p) = 'integer' AND p <= -100")}};
    }
    void stored(qint64 given) {
        db.execute(
            QStringLiteral("INSERT OR REPLACE INTO %1 (key, value, type) VALUES ('tNumbersGiven', ?, 'int')")
                .arg(SettingsDbHandler::ownTableName),
            {QString::number(given)});
    }
};
} // namespace

// Where the numbers go on, whatever rows stand in the way.
TEST(ProgramNumbers, MovePastEveryNumberInUseAndNeverWrap) {
    struct Case {
        const char* name;
        QStringList rows; // SQL run first
        // Without a value no count is stored, and the start has to come from the table itself.
        std::optional<qint64> given;
        qint64 last;
        QList<qint64> expected; // the next numbers; an empty list: spent at once
    };
    const Case cases[] = {
        {"an empty table starts at the first", {}, std::nullopt, kTop, {1, 2}},
        {"a store that kept no counter goes on after its rows and SQLite's counter",
         {"INSERT INTO t (n) VALUES (1), (2), (3)", "UPDATE sqlite_sequence SET seq = 7 WHERE name = 't'"},
         std::nullopt,
         kTop,
         {8, 9}},
        {"a row at the top of the range is no place to go on from",
         {"INSERT INTO t (n) VALUES (2), (9223372036854775807)"},
         std::nullopt,
         kTop,
         {3, 4}},
        {"rows under the next numbers are skipped",
         {"INSERT INTO t (n) VALUES (5), (6), (8)"},
         4,
         kTop,
         {7, 9}},
        {"a row holding the next number's placeholder is skipped",
         {"INSERT INTO t (n, p) VALUES (50, -105)"},
         4,
         kTop,
         {6, 7}},
        {"the counter, not the largest row, says where the numbers go on",
         {"INSERT INTO t (n) VALUES (9223372036854775807)"},
         10,
         kTop,
         {11, 12}},
        {"the last number is given, then the range is spent", {}, 8, 9, {9}},
        {"a counter at the end of the range is spent", {}, 9, 9, {}},
        {"numbers in use up to the end spend the range", {"INSERT INTO t (n) VALUES (8), (9)"}, 7, 9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        for (const QString& sql : c.rows)
            store.db.exec(sql);
        if (c.given)
            store.stored(*c.given);
        const auto counter = store.counter(c.last);
        // Each number is inserted before the next is asked for. With 4 stored and rows 5, 6 and 8,
        // the first call gives 7 and the second passes over 8 to give 9.
        for (qint64 want : c.expected) {
            const qint64 n = ProgramNumbers::giveTo(store.db, counter, [&](qint64 given) {
                store.db.execute(QStringLiteral("INSERT INTO t (n) VALUES (?)"), {given});
            });
            EXPECT_EQ(n, want);
        }
        if (c.last != kTop)
            EXPECT_THROW(ProgramNumbers::give(store.db, counter), ProgramNumbers::Spent);
    }
}

// A row that fails gives its number back; a number given stays given after its row goes.
TEST(ProgramNumbers, ANumberIsGivenOnceWithItsRow) {
    Store store;
    const auto counter = store.counter();
    // No table has this name, so the callback throws. The error must reach the caller and the
    // count must be undone, or the next call would give 2.
    EXPECT_THROW(ProgramNumbers::giveTo(
                     store.db, counter,
                     [&](qint64) { store.db.exec(QStringLiteral("INSERT INTO nowhere VALUES (1)")); }),
                 sql::SqlError);
    const qint64 first = ProgramNumbers::giveTo(store.db, counter, [&](qint64 n) {
        store.db.execute(QStringLiteral("INSERT INTO t (n) VALUES (?)"), {n});
    });
    EXPECT_EQ(first, 1);
    store.db.exec(QStringLiteral("DELETE FROM t"));
    EXPECT_EQ(ProgramNumbers::give(store.db, counter), 2);
}
