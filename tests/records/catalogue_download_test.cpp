// The generic catalogue download: field kinds, record widths, slices, the commit modes, and the
// rule that a failed download leaves the table as it was.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <thread>

#include "core/string_helper.h"
#include "records/catalogue_download.h"
#include "records/person.h"
#include "store/database_handler.h"
#include "store/write_turn.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

using catalogue::Column;
using catalogue::FieldKind;
using catalogue::Value;

namespace {

QString personRecord(int id, const QString& name) {
    return QStringLiteral("%1!~]%2!~]Cargo!~]300!~]601!~]p%1@x.co!~]!~]EMP-%1!~]!~]").arg(id).arg(name);
}

QString people(int from, int count) {
    QString text;
    text.reserve(count * 48);
    for (int i = from; i < from + count; ++i)
        text += personRecord(i, QStringLiteral("Persona %1").arg(i));
    return text;
}

QList<qint64> serverIds(sql::Database* db) {
    QList<qint64> ids;
    for (const auto& r : db->query("SELECT serverId FROM people ORDER BY _id"))
        ids << r.at(0).toLongLong();
    return ids;
}

// A catalogue on the people table in the Stops mode with slices, for the failure paths.
catalogue::Catalogue strictPeople() {
    catalogue::Catalogue c = Person::catalogue();
    c.badRow = catalogue::BadRow::Stops;
    c.slices = true;
    c.columns[0] = Column::localKey("_id");
    return c;
}

// Makes the database refuse rows of the download's table: a trigger (its text with %1 for the table)
// on the table the download writes before it is swapped in.
class RefusedRows {
public:
    explicit RefusedRows(const QString& trigger) {
        catalogue::setStagingHookForTesting([trigger](sql::Database& db, const QString& staging) {
            db.exec(trigger.arg(sql::Database::quoteIdentifier(staging)));
        });
    }
    ~RefusedRows() { catalogue::setStagingHookForTesting({}); }
};

// The table's fixed index goes by one of two names, one download after the other: both are
// written here by the fixed one.
QStringList schemaOf(sql::Database* db, const QString& like) {
    QStringList names;
    for (const auto& r : db->query("SELECT type || ' ' || name || ' on ' || tbl_name FROM sqlite_master "
                                   "WHERE name LIKE ? ORDER BY type, name",
                                   {like}))
        names << r.at(0).toString().replace(QStringLiteral(" pelmo_swap_"), QStringLiteral(" "));
    return names;
}

class CatalogueDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(server.useForClient());
        db = runTask(DatabaseHandler::database());
    }
    void seed(int count) {
        server.setFixture("GetPeople", people(1, count));
        runTask(Person::getFromServer());
        ASSERT_EQ(serverIds(db).size(), count);
    }
    LogCapture log; // the downloads log whole response bodies
    StandinServer server;
    sql::Database* db = nullptr;
};

} // namespace

TEST(CatalogueParse, FieldKinds) {
    struct Case {
        FieldKind kind;
        QString item;
        Value::Type type;
        qint64 i;
        double d;
        bool fails;
    } cases[] = {
        {FieldKind::Int, "42", Value::Type::Int, 42, 0, false},
        {FieldKind::Int, "-9223372036854775808", Value::Type::Int, std::numeric_limits<qint64>::min(), 0,
         false},
        {FieldKind::Int, "9223372036854775807", Value::Type::Int, std::numeric_limits<qint64>::max(), 0,
         false},
        {FieldKind::Int, "9223372036854775808", Value::Type::Null, 0, 0, true},
        {FieldKind::Int, "+5", Value::Type::Int, 5, 0, false},
        {FieldKind::Int, "-", Value::Type::Null, 0, 0, true},
        {FieldKind::Int, "1.0", Value::Type::Null, 0, 0, true},
        {FieldKind::Int, "12a", Value::Type::Null, 0, 0, true},
        {FieldKind::Int, "", Value::Type::Null, 0, 0, true},
        {FieldKind::IntOrZero, "12a", Value::Type::Int, 0, 0, false},
        {FieldKind::IntOrNone, "12a", Value::Type::Null, 0, 0, false},
        {FieldKind::IntOrNone, "7", Value::Type::Int, 7, 0, false},
        {FieldKind::Real, "2.75", Value::Type::Real, 0, 2.75, false},
        {FieldKind::Real, "x", Value::Type::Null, 0, 0, true},
        {FieldKind::RealOrZero, "x", Value::Type::Real, 0, 0, false},
        {FieldKind::FlagTrue, "True", Value::Type::Int, 1, 0, false},
        {FieldKind::FlagTrue, "TRUE", Value::Type::Int, 0, 0, false},
        {FieldKind::FlagTrue, "true", Value::Type::Int, 0, 0, false},
        {FieldKind::FlagTrueAnyCase, "TRUE", Value::Type::Int, 1, 0, false},
        {FieldKind::FlagTrueAnyCase, "True", Value::Type::Int, 1, 0, false},
        {FieldKind::FlagTrueAnyCase, "yes", Value::Type::Int, 0, 0, false},
    };
    for (const auto& c : cases) {
        catalogue::Catalogue cat{"M", 1, 1, "t", {Column::wire("v", 0, c.kind)}, false, {}, {}, {}, {}};
        SCOPED_TRACE(c.item.toStdString());
        if (c.fails) {
            EXPECT_THROW(catalogue::parse(cat, c.item + "!~]"), catalogue::FormatError);
            continue;
        }
        const catalogue::Rows rows = catalogue::parse(cat, c.item + "!~]");
        ASSERT_EQ(rows.size(), 1);
        const Value v = rows.row(0)[0];
        EXPECT_EQ(v.type, c.type);
        if (v.type == Value::Type::Int) {
            EXPECT_EQ(v.i, c.i);
        } else if (v.type == Value::Type::Real) {
            EXPECT_EQ(v.d, c.d);
        }
    }
}

TEST(CatalogueParse, RecordsByWidthWithLocalKeys) {
    catalogue::Catalogue cat{"M",
                             1,
                             2,
                             "t",
                             {Column::localKey("k"), Column::wire("a", 1, FieldKind::Text),
                              Column::wire("b", 0, FieldKind::Int), Column::fixed("c", 0)},
                             false,
                             {},
                             {},
                             {},
                             {}};
    const auto withEnd = catalogue::parse(cat, QByteArray("5!~]x!~]6!~]!~]"));
    const auto withoutEnd = catalogue::parse(cat, QByteArray("5!~]x!~]6!~]"));
    for (const auto* rows : {&withEnd, &withoutEnd}) {
        ASSERT_EQ(rows->size(), 2);
        EXPECT_EQ(rows->row(0)[0].i, 1);
        EXPECT_EQ(rows->row(0)[1].toText(), "x");
        EXPECT_EQ(rows->row(0)[2].i, 5);
        EXPECT_EQ(rows->row(1)[0].i, 2);
        EXPECT_EQ(rows->row(1)[1].toText(), "");
        EXPECT_EQ(rows->row(1)[1].type, Value::Type::Text); // an empty field is an empty text, not NULL
        EXPECT_EQ(rows->row(1)[3].type, Value::Type::Int);
    }
    EXPECT_EQ(catalogue::parse(cat, QByteArray("")).size(), 0);
    // The empty item after the last separator may close the last record...
    EXPECT_EQ(catalogue::parse(cat, QByteArray("1!~]a!~]2!~]")).size(), 2);
    // ...but two and a half records of four fields are cut short.
    cat.width = 4;
    EXPECT_THROW(catalogue::parse(cat, QByteArray("1!~]a!~]2!~]b!~]3!~]c!~]4!~]d!~]5!~]e!~]")),
                 catalogue::FormatError);
}

TEST(CatalogueParse, PayloadBytesMatchTheDecompressedText) {
    const QString text = QStringLiteral("1!~]Acción en góndola!~]");
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    const quint32 n = quint32(utf8.size());
    bytes.append(char(n & 0xFF))
        .append(char(n >> 8 & 0xFF))
        .append(char(n >> 16 & 0xFF))
        .append(char(n >> 24));
    const QString payload = QString::fromLatin1((bytes + StringHelper::gzip(utf8)).toBase64());
    EXPECT_EQ(StringHelper::decompressToUtf8(payload), utf8);
    EXPECT_EQ(StringHelper::decompressString(payload), text);
    try {
        StringHelper::decompressToUtf8(QStringLiteral("AAA"));
        FAIL() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_TRUE(e.message().startsWith("An error occurred during decompression: "));
    }
}

TEST_F(CatalogueDownloadTest, HundredThousandRecordsDownloadIntoTheTable) {
    server.setFixture("GetPeople", people(1, 100000));
    runTask(Person::getFromServer());
    EXPECT_EQ(db->query("SELECT COUNT(*), MIN(_id), MAX(_id), SUM(favorite) FROM people").first().values(),
              QVariantList({qlonglong(100000), qlonglong(1), qlonglong(100000), qlonglong(0)}));
    const auto row = db->query("SELECT * FROM people WHERE _id = 99999").first();
    EXPECT_EQ(row.value("serverId"), QVariant(qlonglong(99999)));
    EXPECT_EQ(row.value("name"), QVariant(QString("Persona 99999")));
    EXPECT_EQ(row.value("GCM_DeviceID"), QVariant(QString("")));
    EXPECT_EQ(row.value("personName"), QVariant(QString("EMP-99999")));
    // The request named the method, the device and the version.
    const QJsonObject params = server.requests("GetPeople").last().toObject().value("params").toObject();
    EXPECT_EQ(params.value("version").toString(), "1");
}

TEST_F(CatalogueDownloadTest, SlicesOfThirtyThousandInOneReplacement) {
    const catalogue::Catalogue c = strictPeople();
    server.setFixture("GetPeople", people(1, 60001));
    const auto stats = runTask(catalogue::download(c, "dev"));
    EXPECT_EQ(stats.batches, 3);
    EXPECT_EQ(stats.written, 60001);
    EXPECT_EQ(db->query("SELECT MIN(_id), MAX(_id) FROM people").first().values(),
              QVariantList({qlonglong(1), qlonglong(60001)}));
}

TEST_F(CatalogueDownloadTest, DownloadFailingHalfWayKeepsTheOldRows) {
    seed(5);
    // The second slice meets a row the database refuses.
    RefusedRows refused("CREATE TRIGGER refuse_one BEFORE INSERT ON %1 WHEN NEW.serverId = 45000 "
                        "BEGIN SELECT RAISE(ABORT, 'refused row'); END");
    server.setFixture("GetPeople", people(1000, 60000));
    try {
        runTask(catalogue::download(strictPeople(), "dev"));
        FAIL() << "the download should fail";
    } catch (const sql::SqlError& e) {
        EXPECT_TRUE(e.message().contains("refused row")) << e.message().toStdString();
    }
    EXPECT_EQ(serverIds(db), QList<qint64>({1, 2, 3, 4, 5}));
    // Nothing of the download is left behind, and the table keeps its index.
    EXPECT_EQ(schemaOf(db, "%people%"),
              QStringList({"index people_index on people", "table people on people"}));
}

TEST_F(CatalogueDownloadTest, FailuresBeforeWritingLeaveTheTable) {
    seed(3);
    const QList<qint64> before{1, 2, 3};
    struct Case {
        QString mode;
        QJsonObject options;
        QString error; // prefix
    } cases[] = {
        {"reply",
         {{"reply", QJsonObject{{"success", false}, {"details", "Dispositivo no autorizado"}}}},
         "Dispositivo no autorizado"},
        {"status", {{"status", 500}}, "General error (GetPeople): Exception: Error (GetPeople): 500"},
        {"reply",
         {{"reply", QJsonObject{{"success", true}, {"objects", ""}}}},
         "An error occurred during decompression: "},
        {"reply",
         {{"reply", QJsonObject{{"success", true}, {"objects", "no es base64"}}}},
         "An error occurred during decompression: "},
    };
    for (const auto& c : cases) {
        server.misbehave("GetPeople", c.mode, c.options);
        try {
            runTask(Person::getFromServer());
            ADD_FAILURE() << "no error for " << c.error.toStdString();
        } catch (const PelmoError& e) {
            EXPECT_TRUE(e.message().startsWith(c.error)) << e.message().toStdString();
        }
        EXPECT_EQ(serverIds(db), before);
    }
    server.clearMisbehaviour();
    // A non-integer id and a record cut short fail the parse.
    for (const QString& text : {personRecord(7, "A") + "x7!~]B!~]c!~]d!~]e!~]f!~]g!~]h!~]i!~]",
                                personRecord(7, "A") + "8!~]B!~]"}) {
        server.setFixture("GetPeople", text);
        EXPECT_THROW(runTask(Person::getFromServer()), catalogue::FormatError);
        EXPECT_EQ(serverIds(db), before);
    }
}

TEST_F(CatalogueDownloadTest, EmptyObjectsEmptyTheTableWhereTheCatalogueSaysSo) {
    seed(3);
    catalogue::Catalogue c = Person::catalogue();
    c.emptyObjects = catalogue::EmptyObjects::EmptyTable;
    server.misbehave("GetPeople", "reply", {{"reply", QJsonObject{{"success", true}}}, {"times", 1}});
    runTask(catalogue::download(c, "dev"));
    EXPECT_TRUE(serverIds(db).isEmpty());
    // A payload that decompresses to nothing empties any table.
    seed(2);
    server.setFixture("GetPeople", "");
    runTask(Person::getFromServer());
    EXPECT_TRUE(serverIds(db).isEmpty());
}

TEST_F(CatalogueDownloadTest, SkipsModeDropsARefusedRecordAndKeepsTheRest) {
    seed(2);
    RefusedRows refused("CREATE TRIGGER refuse_unnamed BEFORE INSERT ON %1 WHEN NEW.name = '' "
                        "BEGIN SELECT RAISE(ABORT, 'person without a name'); END");
    server.setFixture("GetPeople", personRecord(10, "Ana") + personRecord(11, "") + personRecord(12, "Luis"));
    runTask(Person::getFromServer());
    EXPECT_EQ(serverIds(db), QList<qint64>({10, 12}));
}

// The rows are written beside the table and swapped in at the end: whatever the window reads while
// the download runs is the old catalogue or the new one, never a part, its own writes go on, and
// the table comes out with its index, a view over it still reads it, and nothing else is left.
TEST_F(CatalogueDownloadTest, ALargeCatalogueIsSwappedInWhileTheWindowReadsAndWrites) {
    seed(5);
    db->exec("CREATE VIEW people_names AS SELECT name FROM people");
    const int count = 200000;
    server.setFixture("GetPeople", people(1, count));
    QSet<qint64> seen;
    int writes = 0;
    QTimer window;
    window.setInterval(20);
    QObject::connect(&window, &QTimer::timeout, [&] {
        seen << db->query("SELECT COUNT(*) FROM people").first().at(0).toLongLong();
        db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('probe', ?)", {++writes});
    });
    window.start();
    runTask(Person::getFromServer());
    runTask(catalogue::tidied()); // the old rows go after the download, in pieces
    window.stop();
    // Every write of the window landed (one that met the lock past its wait would have raised); how
    // long they waited is the catalogue window bench's figure.
    EXPECT_GE(writes, 3);
    EXPECT_EQ(db->query("SELECT value FROM app_settings WHERE key = 'probe'").first().at(0).toLongLong(),
              writes);
    seen.remove(5);
    seen.remove(count);
    EXPECT_TRUE(seen.isEmpty()) << "a part of the catalogue was seen: " << seen.values().first();
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM people_names").first().at(0).toLongLong(), count);
    EXPECT_EQ(schemaOf(db, "%people%"), QStringList({"index people_index on people", "table people on people",
                                                     "view people_names on people_names"}));
    EXPECT_TRUE(db->query("EXPLAIN QUERY PLAN SELECT * FROM people WHERE serverId = 7")
                    .first()
                    .value("detail")
                    .toString()
                    .contains("people_index"));
    EXPECT_EQ(serverIds(db).mid(count - 2), QList<qint64>({count - 1, count}));
}

// A catalogue's pieces take their turn behind a write that holds the lock longer than SQLite's own
// wait (a server's statement may hold it until its wall): they wait for the turn, not in SQLite,
// and nothing fails with "database is locked"; the window's writes meanwhile meet no lock either.
TEST_F(CatalogueDownloadTest, APieceBehindAWriteHeldPastTheLocksWaitWaitsForItsTurnAndLands) {
    seed(5);
    server.setFixture("GetPeople", people(1, 1000));
    const qint64 lockWaitBefore = sql::Database::lastLockWaitNs();
    std::atomic<bool> holding{false}, letGo{false};
    // The long write: another connection that holds its turn and the lock for six seconds.
    std::thread longWrite([&] {
        sql::Database own(DatabaseHandler::databasePath());
        DatabaseHandler::applyConnectionSettings(own);
        WriteTurn::Hold turn = WriteTurn::take();
        own.transaction([&] {
            own.execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('longWrite', 'landed')");
            holding = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
            while (!letGo && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    std::exception_ptr error;
    bool done = false;
    auto download = detail::captureOutcome(Person::getFromServer(), error, done);
    // A write of the window's in the meantime, as the screens write.
    std::exception_ptr windowError;
    bool windowDone = false;
    auto window = detail::captureOutcome(
        []() -> QCoro::Task<> {
            sql::Database* main = co_await DatabaseHandler::database();
            main->execute(
                "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('windowWrite', 'landed')");
        }(),
        windowError, windowDone);
    detail::spinUntil(done);
    detail::spinUntil(windowDone);
    letGo = true;
    longWrite.join();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            FAIL() << "the download failed: " << errorText(e).toStdString();
        }
    }
    EXPECT_FALSE(windowError);
    EXPECT_EQ(sql::Database::lastLockWaitNs(), lockWaitBefore) << "the main connection met the lock";
    EXPECT_EQ(serverIds(db).size(), 1000);
    for (const char* key : {"longWrite", "windowWrite"})
        EXPECT_EQ(
            db->query("SELECT value FROM app_settings WHERE key = ?", {QString::fromLatin1(key)}).size(), 1)
            << key;
}

// The old table goes after the swap and the file keeps one catalogue's free pages for the next
// download to fill, no more: downloads in a row leave it no larger than after the second, at most
// twice the live catalogue; a smaller catalogue gives back what it no longer fills; nothing of the
// old is left beside the table, and the table keeps its index.
TEST_F(CatalogueDownloadTest, DownloadsInARowKeepTheFileWithinTwiceTheLiveCatalogue) {
    const auto pragma = [&](const char* name) {
        return db->query(QStringLiteral("PRAGMA ") + QLatin1String(name)).first().at(0).toLongLong();
    };
    const auto cataloguePages = [&] {
        return db
            ->query("SELECT count(*) FROM dbstat WHERE name IN (SELECT name FROM sqlite_master WHERE "
                    "tbl_name = 'people')")
            .first()
            .at(0)
            .toLongLong();
    };
    const auto download = [&](int count) {
        server.setFixture("GetPeople", people(1, count));
        runTask(Person::getFromServer());
        runTask(catalogue::tidied());
        EXPECT_EQ(serverIds(db).size(), count);
        EXPECT_LE(pragma("freelist_count"), cataloguePages());
        EXPECT_EQ(QFileInfo(db->path()).size(), pragma("page_count") * pragma("page_size")); // cut
    };
    download(50000);
    download(50000);
    const qint64 pagesAfterTwo = pragma("page_count");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        download(50000);
        EXPECT_LE(pragma("page_count"), pagesAfterTwo + pagesAfterTwo / 50)
            << "the free pages were not reused";
    }
    download(10000);
    EXPECT_LT(pragma("page_count"), pagesAfterTwo / 2);
    EXPECT_TRUE(db->query("SELECT name FROM sqlite_master WHERE name LIKE 'pelmo\\_%' ESCAPE '\\' AND "
                          "(name LIKE '%incoming%' OR name LIKE '%outgoing%')")
                    .isEmpty());
    EXPECT_EQ(schemaOf(db, "%people%"),
              QStringList({"index people_index on people", "table people on people"}));
    EXPECT_TRUE(db->query("EXPLAIN QUERY PLAN SELECT * FROM people WHERE serverId = 7")
                    .first()
                    .value("detail")
                    .toString()
                    .contains("people_index"));
}
