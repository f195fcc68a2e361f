// The usual operations every table handler shares: what a table's description changes in them.
#include <gtest/gtest.h>

#include "records/form.h"
#include "records/form_link.h"
#include "records/person.h"
#include "records/social_group.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <sqlite3.h>
#include <stdexcept>

namespace {
QList<qint64> serverIdsOf(const QString& table) {
    auto* db = runTask(DatabaseHandler::database());
    QList<qint64> ids;
    const auto rows = db->query(QStringLiteral("SELECT serverId FROM %1 ORDER BY serverId").arg(table));
    for (const auto& row : rows)
        ids << row.at(0).toLongLong();
    return ids;
}

// Records whose table key and server id are both `ids`.
template <typename R> QList<R> keyed(std::initializer_list<qint64> ids) {
    QList<R> list;
    for (qint64 id : ids) {
        R r;
        r._id = id;
        r.serverId = id;
        list << r;
    }
    return list;
}
} // namespace

TEST(TableHandler, BulkInsertLeavesADatabaseKeyToSQLite) {
    Person a;
    a._id = 40;
    a.serverId = 7;
    Person b;
    b._id = 40;
    b.serverId = 8;
    PersonDatabaseHandler people;
    runTask(people.bulkInsert({a, b}));
    const auto stored = runTask(people.getAll());
    ASSERT_EQ(stored.size(), 2); // the same record key twice would have kept one row
    EXPECT_EQ(stored[0]._id, 1);
    EXPECT_EQ(stored[1]._id, 2);
    EXPECT_EQ(runTask(people.getById(8))->_id, 2);

    SocialGroup g;
    g._id = 55;
    g.serverId = 3;
    SocialGroupsDatabaseHandler groups;
    runTask(groups.bulkInsert({g}));
    EXPECT_EQ(runTask(groups.getAll()).value(0)._id, 1);
}

TEST(TableHandler, ReplaceAllIsOneUnitThatFollowsTheBadRowMode) {
    auto* db = runTask(DatabaseHandler::database());
    // A trigger stands in for a row the database refuses.
    db->exec(QStringLiteral("CREATE TRIGGER refuse_forms BEFORE INSERT ON forms WHEN NEW.serverId = 666 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                            "CREATE TRIGGER refuse_links BEFORE INSERT ON formLinks WHEN NEW.serverId = 666 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

    // Forms skip a refused row: the old rows go, the good new ones stay.
    FormDatabaseHandler fh;
    runTask(fh.bulkInsert(keyed<Form>({10, 11})));
    runTask(fh.replaceAll(keyed<Form>({1, 666, 3})));
    EXPECT_EQ(serverIdsOf(QStringLiteral("forms")), QList<qint64>({1, 3}));

    // Links stop at it: the whole replacement is undone and the old rows remain.
    FormLinkDatabaseHandler lh;
    runTask(lh.bulkInsert(keyed<FormLink>({10, 11})));
    EXPECT_THROW(runTask(lh.replaceAll(keyed<FormLink>({1, 666, 3}))), sql::SqlError);
    EXPECT_EQ(serverIdsOf(QStringLiteral("formLinks")), QList<qint64>({10, 11}));
    runTask(lh.replaceAll(keyed<FormLink>({4})));
    EXPECT_EQ(serverIdsOf(QStringLiteral("formLinks")), QList<qint64>({4}));
    EXPECT_EQ(runTask(lh.deleteAll()), 1);
}

// A row read for showing: each text cut to its first characters, never half of one; every other
// value as stored; the same inside a transaction under way.
TEST(TableHandler, AHeadRowCutsEveryTextAndKeepsTheOtherValues) {
    auto* db = runTask(DatabaseHandler::database());
    db->exec("CREATE TABLE shown (_id INTEGER PRIMARY KEY, code INTEGER, name TEXT, price REAL, "
             "picture BLOB, note TEXT)");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const struct {
        const char* name;
        QString text;
        QString head; // of 5 characters
    } cases[] = {
        {"longer", QStringLiteral("Tienda La Esquina"), QStringLiteral("Tiend")},
        {"two-byte characters", QString::fromUtf8("ññññññññ"), QString::fromUtf8("ñññññ")},
        {"a pair across the cut", QStringLiteral("abcd") + emoji + QStringLiteral("ef"),
         QStringLiteral("abcd")},
        {"a pair before the cut", QStringLiteral("abc") + emoji + QStringLiteral("ef"),
         QStringLiteral("abc") + emoji},
        {"shorter", QStringLiteral("ab"), QStringLiteral("ab")},
        {"empty", QString(""), QString("")},
    };
    qint64 id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        db->execute("INSERT INTO shown VALUES (?, ?, ?, ?, ?, NULL)",
                    {id, id * 10, c.text, 2.5, QByteArray("\x89PNG\0\1", 6)});
        for (const bool inTransaction : {false, true}) {
            if (inTransaction)
                db->exec("BEGIN");
            const std::optional<sql::Row> row =
                runTask(TableRows::headRow("shown", "code", qlonglong(id * 10), 5));
            if (inTransaction)
                db->exec("COMMIT");
            ASSERT_TRUE(row);
            EXPECT_EQ(row->value("_id"), QVariant(qlonglong(id)));
            EXPECT_EQ(row->value("name").toString(), c.head);
            EXPECT_EQ(row->value("name").metaType().id(), QMetaType::QString);
            EXPECT_EQ(row->value("price"), QVariant(2.5));
            EXPECT_EQ(row->value("picture"), QVariant(QByteArray("\x89PNG\0\1", 6)));
            EXPECT_FALSE(row->value("note").isValid());
        }
    }
    EXPECT_FALSE(runTask(TableRows::headRow("shown", "code", qlonglong(999), 5)));
}

// A list of rows whose texts run to megabytes: each text comes cut, in the table's order and with
// its other values, and SQLite itself never holds more than the heads (substr() would load each
// text whole to cut it).
TEST(TableHandler, HeadRowsReadNoMoreOfALongTextThanItsHead) {
    auto* db = runTask(DatabaseHandler::database());
    db->exec("CREATE TABLE listed (_id INTEGER PRIMARY KEY, name TEXT, code TEXT, price REAL, note TEXT)");
    constexpr qint64 kLong = 8 << 20;
    const QString longName = QString(kLong, QChar(0x00f1)) + QStringLiteral("fin"); // two bytes each
    const QString longCode = QString(kLong, QLatin1Char('x'));
    db->exec("BEGIN");
    for (int i = 1; i <= 6; ++i)
        db->execute("INSERT INTO listed VALUES (?, ?, ?, ?, ?)",
                    {i, i % 2 ? longName : QStringLiteral("corto %1").arg(i), longCode, i * 1.5,
                     i == 3 ? QVariant() : QVariant(QStringLiteral("n%1").arg(i))});
    db->exec("COMMIT");
    db->exec("PRAGMA shrink_memory");

    sqlite3_int64 before = 0, highest = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &highest, 1);
    const QList<sql::Row> rows =
        runTask(TableRows::orderedHeadRows("listed", "WHERE price > ?", {2.0}, "_id DESC", 100));
    sqlite3_int64 after = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &after, &highest, 0);
    EXPECT_LT(highest - before, 4 << 20) << "SQLite held " << (highest - before) << " bytes";

    ASSERT_EQ(rows.size(), 5);
    for (int r = 0; r < rows.size(); ++r) {
        const int i = 6 - r;
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[r].value("_id"), QVariant(qlonglong(i)));
        EXPECT_EQ(rows[r].value("name").toString(),
                  i % 2 ? longName.left(100) : QStringLiteral("corto %1").arg(i));
        EXPECT_EQ(rows[r].value("code").toString(), longCode.left(100));
        EXPECT_EQ(rows[r].value("price"), QVariant(i * 1.5));
        EXPECT_EQ(rows[r].value("note").isValid(), i != 3);
    }
    EXPECT_TRUE(runTask(TableRows::orderedHeadRows("listed", "WHERE _id > 99", {}, {}, 100)).isEmpty());
}

// A list ordered by a text is ordered as SQLite orders the values (none, numbers, texts by code
// point, blobs; DESC reversed), decided by the heads: texts alike in their heads keep the table's
// order, and SQLite never holds a text whole to sort by it.
TEST(TableHandler, OrderedHeadsFollowSQLitesOrderOfTheHeadsWithoutReadingTextsWhole) {
    auto* db = runTask(DatabaseHandler::database());
    db->exec("CREATE TABLE sorted (_id INTEGER PRIMARY KEY, isDefault INTEGER, name, price REAL)");
    const QString longA = QString(8 << 20, QLatin1Char('m')) + QStringLiteral("a");
    const QString longB = QString(8 << 20, QLatin1Char('m')) + QStringLiteral("b");
    const QVariantList names{longB,
                             QStringLiteral("avanzar"),
                             QString::fromUtf8("\xF0\x9F\x98\x80 Feliz"), // above U+FFFF: after U+FF01
                             QVariant(),
                             QString::fromUtf8("\xEF\xBC\x81Urgente"),
                             longA,
                             QStringLiteral("Avanzar"),
                             QVariant(qlonglong(7)),
                             QVariant(2.5),
                             QByteArray("\x01\x02", 2),
                             QString::fromUtf8("\xC3\x91"
                                               "and\xC3\xBA"),
                             QStringLiteral("")};
    db->exec("BEGIN");
    for (int i = 0; i < names.size(); ++i)
        db->execute(
            "INSERT INTO sorted VALUES (?, ?, ?, ?)",
            {i + 1, i % 3 == 0 ? 1 : 0, names.at(i), i % 4 == 1 ? QVariant() : QVariant(1.0 + i % 5)});
    db->exec("COMMIT");
    db->exec("PRAGMA shrink_memory");
    for (const QString order : {QStringLiteral("name"), QStringLiteral("isDefault DESC, name"),
                                QStringLiteral("price DESC, name DESC"), QString()}) {
        SCOPED_TRACE(order.toStdString());
        // SQLite's own order of the same heads (ASCII long names: characters and units agree).
        QString heads = order;
        heads.replace(
            QStringLiteral("name"),
            QStringLiteral("(CASE typeof(name) WHEN 'text' THEN substr(name, 1, 100) ELSE name END)"));
        QList<qint64> expected;
        for (const auto& row : db->query(QStringLiteral("SELECT _id FROM sorted ORDER BY ") +
                                         (heads.isEmpty() ? QString() : heads + QStringLiteral(", ")) +
                                         QStringLiteral("rowid")))
            expected << row.at(0).toLongLong();

        sqlite3_int64 before = 0, highest = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &highest, 1);
        const QList<sql::Row> rows = runTask(TableRows::orderedHeadRows("sorted", {}, {}, order, 100));
        sqlite3_int64 after = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &after, &highest, 0);
        EXPECT_LT(highest - before, 4 << 20) << "SQLite held " << (highest - before) << " bytes";
        QList<qint64> shown;
        for (const auto& row : rows)
            shown << row.value("_id").toLongLong();
        EXPECT_EQ(shown, expected);
    }
    // An order written in SQL would sort by whole texts: refused, so that no list slips back to it.
    EXPECT_THROW(runTask(TableRows::orderedHeadRows("sorted", "WHERE _id > 0 ORDER BY name", {}, {}, 100)),
                 std::invalid_argument);
    // Texts alike in their heads keep the table's order, whatever follows.
    const QList<sql::Row> alike =
        runTask(TableRows::orderedHeadRows("sorted", "WHERE length(name) > 100", {}, "name", 100));
    ASSERT_EQ(alike.size(), 2);
    EXPECT_EQ(alike[0].value("_id").toLongLong(), 1);
    EXPECT_EQ(alike[1].value("_id").toLongLong(), 6);
}
