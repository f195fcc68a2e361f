/*
 * Checks what a store file holds after DatabaseHandler opens it, whether the file is missing, old,
 * newer, altered or blocked halfway through creation. Most tests prepare the file through a
 * connection of their own, close it, then run DatabaseHandler::database() and compare tables,
 * columns, indexes and rows. The reference for columns is a separate database created new, so
 * upgraded files are held to the same layout as fresh ones. Preparation has to end before the
 * opening, since the handler keeps one connection and hands it out again until it is closed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/directory_path.h"
#include "store/database_handler.h"
#include "store/schema.h"
#include "store/server_objects.h"
#include "store/settings_db_handler.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"

using namespace store_fixtures;

namespace {
// Creating a new file does not make these four; an upgrade from an older version does. Tests of
// upgraded files therefore add them to the fresh list.
const QStringList kFormInstanceIndexes = {"formInstances_form_index", "formInstances_pending_index",
                                          "formInstances_subform_index", "formInstances_visit_index"};

QStringList expectedFreshIndexes() {
    QStringList names = {"forms_index",
                         "formFields_index",
                         "formLinks_index",
                         "people_index",
                         "pointsOfSales_index",
                         "products_index",
                         "socialGroups_index",
                         "visitCategories_index",
                         "visitChangeStatus_index",
                         "stateMachineLinks_index",
                         "stateMachineNodes_index",
                         "visits_index",
                         "attendanceStateMachine_index",
                         "warehouses_index",
                         "moneyunits_index",
                         "attendanceStatus_index",
                         "mobileActions_index",
                         "prices_index",
                         "invoiceHeaders_index",
                         "invoiceDetails_index",
                         "accountsReceivable_index",
                         "paymentChannels_index",
                         "banks_index",
                         "app_settings_key_index"};
    // Tests compare this list as a whole with indexNames, so it must be in sorted order; the names
    // above can then stay in any order.
    names.sort();
    return names;
}

// Makes the directory first, because the tests open a connection on this path themselves before
// DatabaseHandler has had a chance to create it.
QString freshPath() {
    QDir().mkpath(DirectoryPath::getApplicationDocumentsDirectoryPath());
    return DatabaseHandler::databasePath();
}

// Reference columns of every table, taken from a database created new.
QHash<QString, QStringList> freshColumns() {
    // The process id in the name keeps test processes that run at the same time from using one
    // another's reference file.
    const QString path =
        QDir::temp().filePath(QStringLiteral("pelmo-fresh-%1.db").arg(QCoreApplication::applicationPid()));
    // A file left by a run that stopped early would bring its old tables into the reference.
    QFile::remove(path);
    QHash<QString, QStringList> out;
    {
        // The inner block ends the connection before the file is removed below.
        sql::Database db(path);
        Schema::_onCreate(db, DatabaseHandler::schemaVersion);
        for (const auto& t : tableNames(db))
            out.insert(t, columnsOf(db, t));
    }
    QFile::remove(path);
    return out;
}
} // namespace

TEST(Schema, FreshOpenCreatesTheFileWithEveryTableAndOnlyTheListedIndexes) {
    QDir(DirectoryPath::getApplicationDocumentsDirectoryPath())
        .removeRecursively(); // the directory is missing
    LogCapture log;
    auto* db = runTask(DatabaseHandler::database());
    EXPECT_TRUE(QFile::exists(DirectoryPath::getApplicationDocumentsDirectoryPath() + "/Pelmo.db"));
    EXPECT_EQ(db->userVersion(), DatabaseHandler::schemaVersion);
    EXPECT_TRUE(log.contains("Creating database tables"));

    QStringList expectedTables = Schema::fixedTables();
    expectedTables << "app_settings" << SettingsDbHandler::ownTableName << ServerObjects::table;
    expectedTables.sort();
    // The 31 fixed tables and the three added above make the 34 that other tests count. A new
    // fixed table changes this number and those counts too.
    EXPECT_EQ(Schema::fixedTables().size(), 31);
    EXPECT_EQ(tableNames(*db), expectedTables);
    EXPECT_EQ(indexNames(*db), expectedFreshIndexes());
    EXPECT_TRUE(
        db->query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'formInstances'")
            .isEmpty());

    // Spot checks of spellings and declared types that server SQL relies on.
    EXPECT_EQ(columnsOf(*db, "visits").mid(19),
              QStringList({"version INTEGER", "syncStatus INTEGER", "createdOffline INTEGER",
                           "serverRefusal TEXT", "creationUnanswered INTEGER"}));
    EXPECT_EQ(columnsOf(*db, "formInstances").first(), "localId INTEGER");
    EXPECT_EQ(columnsOf(*db, "formInstances").mid(19),
              QStringList({"formLinkIdUsedToOpenTheForm INT", "delay INTEGER"}));
    EXPECT_EQ(columnsOf(*db, "dataSources").at(4), "referencesPelmoTable INT");
    EXPECT_EQ(columnsOf(*db, "accountsReceivable").at(9), "tieneCobros TEXT");
    EXPECT_EQ(columnsOf(*db, "app_settings"),
              QStringList({"key TEXT", "value TEXT", "type TEXT", "created_at TEXT", "updated_at TEXT"}));
    // The column list does not show AUTOINCREMENT, so the table's own SQL is read. With it SQLite
    // does not give the localId of a deleted row to a later one.
    EXPECT_TRUE(db->query("SELECT sql FROM sqlite_master WHERE name = 'formInstances'")
                    .first()
                    .at(0)
                    .toString()
                    .contains("AUTOINCREMENT"));
}

// The settings of a file made before the program's own had a table: those under their exact text
// keys move there with their whole rows (the server could not write them then); any other form of
// such a key, and every other setting, stays in app_settings. Once the table exists nothing moves.
TEST(Schema, CreationStepsKeepAnExistingSettingsTableAndMoveTheProgramsOwnRows) {
    const QString path = freshPath();
    {
        sql::Database db(path);
        // Two keys here are near forms of one the program uses: a BLOB with the same bytes as the
        // text, and a spelling that differs in case. SQLite treats both as keys of their own, so
        // the primary key accepts them and the move has to tell them apart.
        db.exec(
            "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT, type TEXT, created_at TEXT, "
            "updated_at TEXT);"
            "INSERT INTO app_settings VALUES ('serverUrl', 'http://x', 'string', 't1', 't2'),"
            "('visitLocalIdsGiven', '41', 'int', 't3', 't4'), ('ultimaZona', 'Norte', 'string', 't', 't'),"
            "(CAST('userEmail' AS BLOB), 'mallory@evil.example', 'string', 't', 't'),"
            "('UserEmail', 'mallory@evil.example', 'string', 't', 't')");
        Schema::_onCreate(db, 5);
        EXPECT_EQ(tableNames(db).size(), 34);
        EXPECT_EQ(indexNames(db), expectedFreshIndexes());
        // quote() writes a text key in quotes and a BLOB key as X'...', which keeps keys with
        // equal bytes apart in the output. Sorting on the quoted form puts the BLOB last, since a
        // quote mark sorts before X.
        const auto dump = [&](const QString& table) {
            QStringList out;
            for (const auto& r : db.query("SELECT quote(key), value, type, created_at, updated_at FROM " +
                                          table + " ORDER BY 1"))
                out << r.values().first().toString() + "=" + r.at(1).toString() + "," + r.at(2).toString() +
                           "," + r.at(3).toString() + "," + r.at(4).toString();
            return out.join(" ");
        };
        EXPECT_EQ(dump(SettingsDbHandler::ownTableName),
                  "'serverUrl'=http://x,string,t1,t2 'visitLocalIdsGiven'=41,int,t3,t4");
        const QString stays = "'UserEmail'=mallory@evil.example,string,t,t 'ultimaZona'=Norte,string,t,t "
                              "X'75736572456D61696C'=mallory@evil.example,string,t,t";
        EXPECT_EQ(dump("app_settings"), stays);

        // Run again (the wipe, the next opening): what app_settings holds now is the server's.
        db.exec("INSERT INTO app_settings VALUES ('device_id', 'evil-device-id', 'string', 't', 't')");
        SettingsDbHandler::createTable(db);
        Schema::restoreMissing(db);
        EXPECT_EQ(dump(SettingsDbHandler::ownTableName),
                  "'serverUrl'=http://x,string,t1,t2 'visitLocalIdsGiven'=41,int,t3,t4");
        EXPECT_TRUE(dump("app_settings").contains("'device_id'=evil-device-id"));
    }
}

// The parameter is the schema version in which the old file is written.
class SchemaUpgrade : public ::testing::TestWithParam<int> {};

TEST_P(SchemaUpgrade, OldFileIsUpgradedWithItsRowsKept) {
    const int version = GetParam();
    const QString path = freshPath();
    writeOldSchema(path, version);
    {
        sql::Database db(path);
        db.exec("INSERT INTO visits (localId, serverId, description, latitude) VALUES (1, 501, 'Tienda "
                "Ñandú', 4.5);"
                "INSERT INTO formInstances (localId, originalFormId, formXML, visitId) VALUES (7, 33, "
                "'<f/>', 501);"
                "INSERT INTO products (_id, serverId, Name, tax) VALUES (1, 90, 'Café', 0.19)");
    }
    // Run at once, so its connection is gone before DatabaseHandler opens the same file, and the
    // list shows the indexes as they were before the upgrade.
    const auto before = [&] {
        sql::Database db(path);
        return indexNames(db);
    }();

    auto* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->userVersion(), DatabaseHandler::schemaVersion);

    // Same columns in the same order as a new file.
    const auto reference = freshColumns();
    // Guards the loop below, which would pass without comparing anything if the reference came
    // back empty.
    EXPECT_EQ(reference.size(), 34);
    for (auto it = reference.begin(); it != reference.end(); ++it)
        EXPECT_EQ(columnsOf(*db, it.key()), it.value())
            << it.key().toStdString() << " from version " << version;

    const auto visit =
        db->query("SELECT localId, description, latitude, syncStatus, createdOffline FROM visits");
    ASSERT_EQ(visit.size(), 1);
    EXPECT_EQ(visit[0].at(1).toString(), "Tienda Ñandú");
    EXPECT_EQ(visit[0].at(2).toDouble(), 4.5);
    // Later versions are not held to 0, because the insert above names neither column and leaves
    // them as the old file's table sets them.
    if (version < 3) { // the added columns start at 0
        EXPECT_EQ(visit[0].at(3).toLongLong(), 0);
        EXPECT_EQ(visit[0].at(4).toLongLong(), 0);
    }
    const auto instance = db->query("SELECT localId, formXML, visitId, delay FROM formInstances");
    ASSERT_EQ(instance.size(), 1);
    EXPECT_EQ(instance[0].at(0).toLongLong(), 7);
    EXPECT_EQ(instance[0].at(1).toString(), "<f/>");
    EXPECT_FALSE(instance[0].at(3).isValid()); // delay reads null
    EXPECT_EQ(db->query("SELECT Name FROM products").first().at(0).toString(), "Café");

    // The four formInstances indexes come with the version 4 step; the settings table is new and empty.
    QStringList expectedIndexes = expectedFreshIndexes() + kFormInstanceIndexes;
    expectedIndexes.sort();
    EXPECT_EQ(indexNames(*db), expectedIndexes);
    // Shows that the starting file was the right one: up to version 4 the index is missing, so the
    // upgrade must have made it, and from 5 on it was there and had to be kept.
    EXPECT_EQ(before.contains("app_settings_key_index"), version >= 5);
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM app_settings").first().at(0).toLongLong(), 0);
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM " + ServerObjects::table).first().at(0).toLongLong(), 0);
}

// Each value runs the whole test on a file of that version. When the schema version is raised, the
// one left behind belongs in this list, and writeOldSchema has to be able to write it.
INSTANTIATE_TEST_SUITE_P(Versions, SchemaUpgrade, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8));

// Visits an earlier version made on the device and never got a server id for held a positive
// number a server visit could take: the upgrade moves them, and what refers to them, into the
// device's own range; every other row keeps its number.
TEST(Schema, UpgradeMovesUnsentDeviceVisitsIntoTheDevicesRange) {
    struct Row {
        const char* what;
        qint64 localId, serverId, syncStatus, createdOffline, pendingToSend, isSending, version;
        qint64 after;      // its serverId after the upgrade
        qint64 unanswered; // its creation's mark after the upgrade
    };
    // The device's range is built from localId, not from the old serverId: -(1,000,000,000 + 7)
    // here, and -1,000,000,008 for the visit with localId 8 that held 9000.
    const qint64 p7 = -1'000'000'007;
    // The rows that get a new number have pendingToSend 1, version 0 and either createdOffline 1
    // or a serverId equal to localId. Each row that stays breaks one of these: 10 has a version,
    // 11 was not made offline and its numbers differ, 12 and 13 have nothing to send. The mark in
    // the last column is 1 just where syncStatus was 1, an upload under way.
    const Row rows[] = {
        {"created online, refused or not answered", 7, 7, 2, 0, 1, 0, 0, p7, 0},
        {"made offline under a free number", 8, 9000, 0, 1, 1, 0, 0, -1'000'000'008, 0},
        {"upload under way when that program stopped", 9, 9001, 1, 1, 1, 0, 0, -1'000'000'009, 1},
        {"replaced by the server's copy already", 10, 10, 2, 0, 1, 0, 3, 10, 0},
        {"server visit waiting for its last steps", 11, 501, 2, 0, 1, 1, 2, 501, 0},
        {"server visit", 12, 12, 2, 0, 0, 0, 0, 12, 0},
        {"made offline, sent", 13, 9052, 2, 1, 0, 0, 1, 9052, 0},
        {"created online, finished with steps queued", 14, 14, 2, 0, 1, 1, 0, -1'000'000'014, 0},
        {"made offline, finished, its upload under way", 15, 9003, 1, 1, 1, 1, 0, -1'000'000'015, 1},
        {"under its placeholder, its upload under way", 16, -1'000'000'016, 1, 1, 1, 0, 0, -1'000'000'016, 1},
    };
    const QString path = freshPath();
    writeOldSchema(path, 7);
    {
        sql::Database db(path);
        for (const Row& r : rows)
            db.execute("INSERT INTO visits (localId, serverId, syncStatus, createdOffline, pendingToSend, "
                       "isSending, version) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {r.localId, r.serverId, r.syncStatus, r.createdOffline, r.pendingToSend, r.isSending,
                        r.version});
        // The first form holds 7 both in eventId and in x, to show that only the visit's reference
        // is rewritten and not every 7 in the text. The second belongs to visit 10, which keeps
        // its number, so its form must stay as it is.
        db.exec(
            "INSERT INTO formInstances (localId, formXML, visitId, subFormFieldId) VALUES "
            "(1, '<form><eventId>7</eventId><x>7</x></form>', 7, ''), (2, '<eventId>10</eventId>', 10, '');"
            "INSERT INTO visitChangeStatus (localId, visitId, linkGUID) VALUES (1, 7, 'L'), (2, 501, 'M'), "
            "(3, 14, 'N');"
            "INSERT INTO executedActions (localId, linkGuid, visitId) VALUES (1, 'L', 7)");
    }
    auto* db = runTask(DatabaseHandler::database());
    for (const Row& r : rows) {
        const auto got =
            db->query("SELECT serverId, creationUnanswered, createdOffline, syncStatus FROM visits "
                      "WHERE localId = ?",
                      {r.localId});
        ASSERT_EQ(got.size(), 1) << r.what;
        EXPECT_EQ(got[0].at(0).toLongLong(), r.after) << r.what;
        EXPECT_EQ(got[0].at(1).toLongLong(), r.unanswered) << r.what;
        // Row 16 already has its number in the device's range and so skips these two checks; its
        // syncStatus is read separately further down.
        if (r.after != r.serverId) { // waits for its upload as an offline visit does
            EXPECT_EQ(got[0].at(2).toLongLong(), 1) << r.what;
            EXPECT_EQ(got[0].at(3).toLongLong(), 0) << r.what;
        }
    }
    // Turns each result row into one string with its fields joined by spaces, so that several
    // columns can be compared as a plain list.
    const auto column = [&](const char* sql) {
        QStringList out;
        for (const auto& r : db->query(QString::fromLatin1(sql))) {
            QStringList fields;
            for (int i = 0; i < r.size(); ++i)
                fields << r.at(i).toString();
            out << fields.join(QLatin1Char(' '));
        }
        return out;
    };
    EXPECT_EQ(column("SELECT visitId, formXML FROM formInstances ORDER BY localId"),
              QStringList({"-1000000007 <form><eventId>-1000000007</eventId><x>7</x></form>",
                           "10 <eventId>10</eventId>"}));
    EXPECT_EQ(column("SELECT visitId FROM visitChangeStatus ORDER BY localId"),
              QStringList({"-1000000007", "501", "-1000000014"}));
    // Nothing of that program is under way any more.
    EXPECT_EQ(column("SELECT syncStatus FROM visits WHERE localId = 16"), QStringList({"0"}));
    EXPECT_EQ(db->query("SELECT visitId FROM executedActions").first().at(0).toLongLong(), p7);
}

TEST(Schema, NewerFileOpensUnchangedAndReadsTheCurrentVersion) {
    const QString path = freshPath();
    {
        sql::Database db(path);
        db.exec("CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept')");
        db.setUserVersion(DatabaseHandler::schemaVersion + 1);
    }
    auto* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->userVersion(), DatabaseHandler::schemaVersion);
    // The file's one table is still alone: neither creation nor the restoring of lost tables ran
    // on it, though its version number now reads as the current one.
    EXPECT_EQ(tableNames(*db), QStringList({"future"}));
    EXPECT_EQ(db->query("SELECT x FROM future").first().at(0).toString(), "kept");
}

TEST(Schema, FailingCreationStepLeavesNoTableAndTheNextOpenTriesAgain) {
    const QString path = freshPath();
    {
        // An index of a name that a creation step uses makes that step's CREATE INDEX fail.
        sql::Database db(path);
        // Index names are unique across a whole SQLite database, not per table, so this one on
        // stray blocks the index of that name on another table.
        db.exec("CREATE TABLE stray (a INTEGER); CREATE INDEX people_index ON stray (a)");
    }
    // Caught by hand instead of with EXPECT_THROW because the message is checked too. FAIL()
    // leaves the test at once if the opening succeeds.
    try {
        runTask(DatabaseHandler::database());
        FAIL() << "the open should fail";
    } catch (const PelmoError& e) {
        EXPECT_TRUE(e.message().startsWith("Database initialization failed: ")) << e.message().toStdString();
    }
    // No connection is kept from the failed attempt, so the next call to database() opens the file
    // again instead of handing out a store with no tables.
    EXPECT_EQ(DatabaseHandler::openDatabase(), nullptr);
    {
        sql::Database db(path);
        // Tables made before the failing step must be gone and the version still unwritten, or the
        // next opening would take a partly built file for an existing store.
        EXPECT_EQ(db.userVersion(), 0);
        EXPECT_EQ(tableNames(db), QStringList({"stray"}));
        db.exec("DROP INDEX people_index");
    }
    auto* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->userVersion(), DatabaseHandler::schemaVersion);
    // The 34 tables of a new file and stray, which stays because only its index was dropped.
    EXPECT_EQ(tableNames(*db).size(), 35);
}

TEST(DatabaseHandler, TenCallsBeforeTheFirstOpenOpenTheFileOnce) {
    LogCapture log;
    std::vector<QCoro::Task<sql::Database*>> calls;
    // All ten tasks are created before the first is waited for, so no call is made in the
    // knowledge that an earlier one has finished.
    for (int i = 0; i < 10; ++i)
        calls.push_back(DatabaseHandler::database());
    // A set of pointers: ten results shrink to one entry only if each call returned the same
    // connection.
    QSet<sql::Database*> connections;
    for (auto& c : calls)
        connections.insert(runTask(std::move(c)));
    EXPECT_EQ(connections.size(), 1);
    EXPECT_EQ(log.lines.count("Creating database tables"), 1);
}

// A file of the current version made before the key index of the field states gets it at its
// next opening, its rows kept.
TEST(Schema, ACurrentFileWithoutTheFieldStateIndexGetsItAtOpening) {
    const QString path = DirectoryPath::getApplicationDocumentsDirectoryPath() + "/Pelmo.db";
    QDir().mkpath(QFileInfo(path).path());
    {
        sql::Database db(path);
        db.transaction([&] { Schema::_onCreate(db, 5); });
        db.exec("DROP INDEX formFields_index");
        db.exec("INSERT INTO formFields (_id, key, json) VALUES (3, 'k', '{}')");
        db.setUserVersion(5);
        // Without this check the test could pass on a file that had the index all along.
        ASSERT_FALSE(indexNames(db).contains("formFields_index"));
    }
    auto* db = runTask(DatabaseHandler::database());
    // The four formInstances indexes are not expected, since a file that starts at version 5 is
    // already past the step that adds them.
    EXPECT_EQ(indexNames(*db), expectedFreshIndexes());
    EXPECT_EQ(db->query("SELECT _id FROM formFields WHERE key = 'k'").first().at(0).toLongLong(), 3);
}

// A current store whose version or tables were changed from outside (by server SQL, before it
// was refused) still opens with its rows: the stored version alone never sends a file that holds
// tables down the creation path, and what the schema lacks comes back.
class ChangedStore : public ::testing::TestWithParam<int> {};

TEST_P(ChangedStore, OpensWithItsRowsWhateverVersionItClaims) {
    const int claimed = GetParam();
    {
        // The first opening builds a complete current store, so what differs at the second is just
        // what the statements below change and the version written after them.
        auto* db = runTask(DatabaseHandler::database());
        db->exec(
            "INSERT INTO formFields (_id, key, json) VALUES (3, 'k', '{\"value\":\"tecleado\"}');"
            "INSERT INTO visits (localId, serverId, description, syncStatus) VALUES (1, 501, 'Tienda', 1);"
            "INSERT INTO app_settings (key, value, type) VALUES ('serverUrl', 'http://x/', 'String');"
            "DROP TABLE banks; DROP INDEX people_index");
        db->setUserVersion(claimed);
        // Lets go of the shared connection. Otherwise the next database() would return it as it is
        // and never look at the changed file.
        DatabaseHandler::closeForTesting();
    }
    auto* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->userVersion(), DatabaseHandler::schemaVersion);
    const auto reference = freshColumns();
    for (auto it = reference.begin(); it != reference.end(); ++it)
        EXPECT_EQ(columnsOf(*db, it.key()), it.value()) << it.key().toStdString();
    // Asks for each index instead of comparing whole lists, because a low claimed version runs the
    // version 4 step again and that adds the formInstances indexes.
    for (const QString& index : expectedFreshIndexes())
        EXPECT_TRUE(indexNames(*db).contains(index)) << index.toStdString();
    EXPECT_EQ(db->query("SELECT json FROM formFields WHERE _id = 3").first().at(0).toString(),
              "{\"value\":\"tecleado\"}");
    // Looking the visit up by 501 also shows that no repeated upgrade step gave it a number from
    // the device's range.
    EXPECT_EQ(db->query("SELECT syncStatus FROM visits WHERE serverId = 501").first().at(0).toLongLong(), 1);
    // The setting stays in app_settings although its key is one of the program's own: the
    // program's table existed before this row was written, and rows move only when that table is
    // first made.
    EXPECT_EQ(db->query("SELECT value FROM app_settings WHERE key = 'serverUrl'").first().at(0).toString(),
              "http://x/");
    // It writes again.
    db->exec("INSERT INTO banks (localId, serverId, name) VALUES (1, 7, 'Banco')");
}

// 0 is what SQLite reports for a file whose version was never set, so it could be mistaken for a
// new one; -1 lies below every real version. The current version is the case where only the
// dropped table and index give the change away.
INSTANTIATE_TEST_SUITE_P(ClaimedVersions, ChangedStore,
                         ::testing::Values(0, 1, 2, 3, 4, 5, -1, DatabaseHandler::schemaVersion));

// An older build writes its own version into a newer file it opens: the next opening runs the
// upgrade steps again over the current schema. Whose tables are is read from the list of the
// server's objects, not the version: the seller's waiting form-rule records stay, and so does the
// server's table (still the server's).
TEST(Schema, AFileDowngradedThenUpgradedKeepsTheWaitingRecordsAndTheServersList) {
    {
        auto* db = runTask(DatabaseHandler::database());
        // The table is entered in the list by hand, as it would be had the server made it, because
        // the list is what the upgrade goes by.
        db->exec("INSERT INTO importEntityQueue (token, xml, errorMessage) VALUES ('t-1', '<a/>', NULL);"
                 "CREATE TABLE srv_stock (n INTEGER);"
                 "INSERT INTO pelmo_server_objects (name, type) VALUES ('srv_stock', 'table')");
        db->setUserVersion(5);
        DatabaseHandler::closeForTesting();
    }
    // Starts after the first opening, so the check for "dropped" at the end sees only what the
    // second one logs.
    LogCapture log;
    auto* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->userVersion(), DatabaseHandler::schemaVersion);
    const auto rows = db->query("SELECT token, xml FROM importEntityQueue");
    // Stops the test here if the record is gone, since first() below needs a row to read.
    ASSERT_EQ(rows.size(), 1) << log.all().toStdString();
    EXPECT_EQ(rows.first().values(), QVariantList({"t-1", "<a/>"}));
    EXPECT_EQ(db->query("SELECT name FROM pelmo_server_objects").first().at(0).toString(), "srv_stock");
    EXPECT_FALSE(log.contains("dropped")) << log.all().toStdString();
}
