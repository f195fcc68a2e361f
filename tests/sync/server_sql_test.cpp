#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <sqlite3.h>

#include "core/directory_path.h"
#include "core/notices.h"
#include "forms/mobile_action_executor.h"
#include "forms/row_source.h"
#include "records/attendance.h"
#include "records/datasource.h"
#include "records/form_instance.h"
#include "records/mobile_action.h"
#include "store/database_connection.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/schema.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/sqlite_db.h"
#include "store/store_writer.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"

// The server's SQL commands over the real push link: they read and change "Pelmo.db", which is
// their job, and reach no other file.
namespace {
const QString S = QStringLiteral("!~]");

class ServerSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        Notices::setSink([](const Notice&) {});
        db->exec("CREATE TABLE IF NOT EXISTS ds_gente (name TEXT)");
        db->exec("DELETE FROM ds_gente");
        db->exec("INSERT INTO ds_gente VALUES ('Ana Ruiz')");
        db->exec("DELETE FROM people");
        db->exec("INSERT INTO people (_id, serverId, name) VALUES (1, 10, 'Ana Ruiz'), (2, 11, 'Luis Mora')");
        // Another application's database, outside the data directory.
        other = elsewhere.filePath("other.db");
        sql::Database foreign(other);
        foreign.exec("CREATE TABLE secrets (v TEXT); INSERT INTO secrets VALUES ('other-app-secret')");
        runTask(SocketCommunication::connectToServerAsync());
        EXPECT_TRUE(
            waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
    }
    void TearDown() override {
        Notices::setSink({});
        SocketCommunication::resetForTesting();
    }

    // Pushes one message and waits for its acknowledgement.
    void push(const QStringList& fields, int timeoutMs = 5000) {
        const int before = int(server.acknowledgements().size());
        ASSERT_EQ(server.pushMessage(fields.join(S) + S, ++id), 1);
        ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() > before; }, timeoutMs))
            << fields.join(S).toStdString();
    }
    // Every id from `from` to the last one pushed, each acknowledged exactly once.
    void expectEachAcknowledgedOnce(qint64 from) {
        // An acknowledgement goes once what its handler wrote is synced: under load, a moment later.
        waitUntil(
            [&] {
                const QStringList acks = server.acknowledgements();
                for (qint64 i = from; i <= id; ++i)
                    if (!acks.contains(QString::number(i)))
                        return false;
                return true;
            },
            30000);
        waitUntil([] { return false; }, 300); // a second acknowledgement would come now
        QStringList acks = server.acknowledgements();
        for (qint64 i = from; i <= id; ++i)
            EXPECT_EQ(acks.count(QString::number(i)), 1) << "message " << i;
    }
    qint64 count(const QString& sqlText) { return db->query(sqlText).first().at(0).toLongLong(); }

    StandinServer server;
    sql::Database* db = nullptr;
    QTemporaryDir elsewhere;
    QString other;
    qint64 id = 700;
};
} // namespace

TEST_F(ServerSqlTest, ServerSqlReachesNoFileOutsideTheStore) {
    const QString copy = elsewhere.filePath("copy.db");
    const QString written = elsewhere.filePath("written.db");
    const QStringList hostile{
        QString("ATTACH DATABASE '%1' AS o").arg(other),
        "SELECT v FROM o.secrets",
        QString("ATTACH DATABASE '%1' AS w").arg(written),
        "CREATE TABLE w.people AS SELECT * FROM ds_gente",
        QString("VACUUM INTO '%1'").arg(copy),
        QString("SELECT 1 AS one; ATTACH DATABASE '%1' AS x").arg(written),
        "BEGIN",
        "PRAGMA query_only = 1",
    };
    int q = 0;
    for (const QString& statement : hostile) {
        push({"EXECUTE_SQL_QUERY", QString("q%1").arg(++q), statement});
        push({"DATABASE_SQL", statement});
    }
    // Every query came back as an error; none carried the other database's rows.
    const QStringList results = server.uploads("sqlQueryResults");
    ASSERT_EQ(results.size(), hostile.size());
    for (const QString& r : results) {
        EXPECT_TRUE(r.contains("!~]ERROR!~]")) << r.toStdString();
        EXPECT_FALSE(r.contains("other-app-secret")) << r.toStdString();
    }
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QFile::exists(written));
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"other.db"});
    EXPECT_EQ(db->query("PRAGMA database_list").size(), 1);

    // The connection still writes, in its own transactions.
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count("PRAGMA query_only"), 0);

    // Reading and changing the store is the commands' job; each runs one statement.
    push({"DATABASE_SQL", "INSERT INTO ds_gente VALUES ('Luis Mora')"});
    push({"DATABASE_SQL", "INSERT INTO ds_gente VALUES ('uno'); INSERT INTO ds_gente VALUES ('dos')"});
    push({"DATABASE_SQL", "VACUUM"});
    push({"EXECUTE_SQL_QUERY", "q-ok", "SELECT name FROM ds_gente ORDER BY name -- all of them"});
    EXPECT_EQ(server.uploads("sqlQueryResults").last(),
              "q-ok!~]SUCCESS!~][{\"name\":\"Ana Ruiz\"},{\"name\":\"Luis Mora\"}]!~]");
    DatabaseHandler::closeForTesting();
    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(count("SELECT count(*) FROM ds_gente"), 2);
}

namespace {
// A statement from the server and whether it may run on the store.
struct Case {
    QString statement;
    bool allowed;
};
} // namespace

// Whatever a statement does ends with it: the push link answers every message once, the store keeps
// its settings, tables and data, nothing appears outside the data directory, and the client's own
// writes still land.
TEST_F(ServerSqlTest, NothingAStatementDoesOutlivesIt) {
    const QString dir = elsewhere.path();
    const QString endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
    const QList<Case> cases{
        // Files outside the store, whatever form the name takes.
        {QString("ATTACH '%1/loot' || '.db' AS a").arg(dir), false},
        {QString("ATTACH lower('%1/LOOT2.DB') AS b").arg(dir), false},
        {QString("ATTACH (SELECT '%1/loot3.db') AS c").arg(dir), false},
        {QString("ATTACH DATABASE '%1/loot4.db' AS d").arg(dir), false},
        {"CREATE TABLE a.loot AS SELECT * FROM main.app_settings", false},
        {QString("VACUUM INTO '%1/copy.db'").arg(dir), false},
        // The version the next start reads.
        {"PRAGMA user_version = 0", false},
        {"PRAGMA main.user_version = 3", false},
        {"PRAGMA schema_version = 1", false},
        // Settings that would stay with the connection or the process.
        {"PRAGMA hard_heap_limit = 20000", false},
        {"PRAGMA soft_heap_limit = 20000", false},
        {"PRAGMA max_page_count = 1", false},
        {"PRAGMA busy_timeout = 0", false},
        {"PRAGMA wal_autocheckpoint = 0", false},
        {"PRAGMA journal_size_limit = 0", false},
        {"PRAGMA foreign_keys = 1", false},
        {"PRAGMA recursive_triggers = 1", false},
        {"PRAGMA cache_size = 1", false},
        {"PRAGMA query_only = 1", false},
        {"PRAGMA synchronous = OFF", false},
        {"PRAGMA journal_mode = DELETE", false},
        {"PRAGMA writable_schema = 1", false},
        {"PRAGMA temp_store = MEMORY", false},
        {"PRAGMA optimize", false},
        // The client's own tables keep their shape and their writes.
        {"CREATE TRIGGER lose_states BEFORE INSERT ON formFields BEGIN SELECT RAISE(IGNORE); END", false},
        {"CREATE TRIGGER lose_visits BEFORE INSERT ON main.VISITS BEGIN SELECT RAISE(IGNORE); END", false},
        {"CREATE TEMP TABLE attendance (x)", false},
        {"CREATE TEMP VIEW formInstances AS SELECT 1 AS localId", false},
        {"CREATE UNIQUE INDEX one_per_form ON formInstances (originalFormId)", false},
        {"DROP TABLE formFields", false},
        {"ALTER TABLE people RENAME TO gente_vieja", false},
        {"BEGIN", false},
        // No end, or more than the client can hold.
        {endless + "SELECT count(*) FROM c", false},
        {endless + "SELECT x, x AS y FROM c", false},
        {"SELECT zeroblob(200000000) AS b", false},
        // Its neighbours, which read or change the store's rows: the commands' job.
        {"PRAGMA table_info(people)", true},
        {"PRAGMA integrity_check", true},
        {"PRAGMA user_version", true},
        {"SELECT * FROM pragma_index_list('people')", true},
        {endless + "SELECT x FROM c LIMIT 3", true},
        // A trigger, even on a table of the server's, runs later inside the program's statements.
        {"CREATE TRIGGER keep_upper AFTER INSERT ON ds_gente BEGIN SELECT 1; END", false},
        {"DROP TRIGGER keep_upper", false},
        {"UPDATE people SET jobTitle = 'Vendedor' WHERE serverId = 10", true},
        // Table-valued functions: the JSON ones, linear in their text; not the file's pages nor the
        // connection's own statements.
        {"SELECT count(*) FROM dbstat", false},
        {"SELECT name, pgsize FROM dbstat('main')", false},
        {"SELECT sql FROM sqlite_stmt", false},
        {"SELECT count(*) FROM main.SQLITE_STMT", false},
        {"SELECT value FROM json_each('[1,2,3]')", true},
        {"SELECT fullkey FROM json_tree('{\"a\":[1,2]}')", true},
    };
    const QStringList settings{
        "busy_timeout", "wal_autocheckpoint", "journal_size_limit", "foreign_keys",    "recursive_triggers",
        "cache_size",   "query_only",         "synchronous",        "writable_schema", "user_version",
        "temp_store",   "max_page_count",     "journal_mode",       "locking_mode"};
    const auto settingValues = [&] {
        QStringList values;
        for (const QString& pragma : settings)
            values << pragma + "=" + db->query("PRAGMA " + pragma).first().at(0).toString();
        return values;
    };
    const QStringList settingsBefore = settingValues();
    const sqlite3_int64 hardHeapBefore = sqlite3_hard_heap_limit64(-1);
    const sqlite3_int64 softHeapBefore = sqlite3_soft_heap_limit64(-1);
    const qint64 first = id + 1;
    int q = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement.toStdString());
        push({"EXECUTE_SQL_QUERY", QString("q%1").arg(++q), c.statement}, 20000);
        const QString answer = server.uploads("sqlQueryResults").value(q - 1);
        EXPECT_TRUE(answer.startsWith(QString("q%1!~]").arg(q))) << answer.toStdString();
        EXPECT_EQ(answer.contains("!~]SUCCESS!~]"), c.allowed) << answer.toStdString();
        push({"DATABASE_SQL", c.statement}, 20000);
    }
    // The client answers after a statement that ran out of time, and goes on.
    const QString late =
        QStringList{"EXECUTE_SQL_QUERY", "late", endless + "SELECT count(*) FROM c"}.join(S) + S;
    ASSERT_EQ(server.pushMessage(late, ++id), 1);
    ASSERT_EQ(server.pushMessage(QStringList{"REPLY_IF_ONLINE", "tok-7"}.join(S) + S, ++id), 1);
    ASSERT_TRUE(waitUntil([&] { return server.uploads("phoneIsOnline") == QStringList{"tok-7"}; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return server.uploads("sqlQueryResults").size() == cases.size() + 1; }));
    // Ended at its budget of the runner's CPU time, or at the longest wall time it may take: the
    // answer names the time limit.
    EXPECT_TRUE(server.uploads("sqlQueryResults")
                    .last()
                    .startsWith("late!~]ERROR!~]Exception: SQL Error: stopped after"))
        << server.uploads("sqlQueryResults").last().left(200).toStdString();
    push({"EXECUTE_SQL_QUERY", "count", "SELECT count(*) AS n FROM people"});
    // The late statement's acknowledgement may be the one push() saw: its answer comes after it.
    EXPECT_TRUE(waitUntil([&] { return server.uploads("sqlQueryResults").size() == cases.size() + 2; }));
    EXPECT_EQ(server.uploads("sqlQueryResults").last(), "count!~]SUCCESS!~][{\"n\":2}]!~]");
    expectEachAcknowledgedOnce(first);
    EXPECT_EQ(server.uploads("sqlQueryResults").size(), cases.size() + 2);

    // Nothing outside the data directory, nothing attached, no setting changed.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"other.db"});
    EXPECT_EQ(count("SELECT count(*) FROM pragma_database_list WHERE name NOT IN ('main', 'temp')"), 0);
    EXPECT_EQ(sqlite3_hard_heap_limit64(-1), hardHeapBefore);
    EXPECT_EQ(sqlite3_soft_heap_limit64(-1), softHeapBefore);
    EXPECT_EQ(settingValues(), settingsBefore);
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_temp_master"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'one_per_form'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM people WHERE jobTitle = 'Vendedor'"), 1);

    // The client's own writes land: a field state on the writer, a record on the main connection.
    runTask(StoreWriter::run([](sql::Database& w) {
        w.execute("INSERT INTO formFields (key, json) VALUES ('k-after', '{\"value\":\"escrito\"}')");
    }));
    AttendanceDatabaseHandler attendance;
    const Attendance added = runTask(attendance.addNew(Attendance{}));
    EXPECT_EQ(count("SELECT count(*) FROM formFields WHERE key = 'k-after'"), 1);
    EXPECT_EQ(count(QString("SELECT count(*) FROM attendance WHERE localId = %1").arg(added.localId)), 1);

    // The store opens again with its data.
    DatabaseHandler::closeForTesting();
    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(count("PRAGMA user_version"), DatabaseHandler::schemaVersion);
    EXPECT_EQ(count("SELECT count(*) FROM people"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM formFields WHERE key = 'k-after'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM pelmo_own_settings WHERE key = 'serverUrl'"), 1);
}

// Push messages the client refuses are acknowledged once and dropped with a log line: otherwise the
// server would send them again on every connect, for ever.
TEST_F(ServerSqlTest, RefusedMessagesAreAcknowledgedOnce) {
    db->exec("DELETE FROM dataSources");
    db->exec(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (1, 'estados', 'formFields', 0, 'key'), (2, 'gente', 'ds_gente', 0, 'name')");
    const qint64 states = count("SELECT count(*) FROM formFields");
    LogCapture log;
    const QList<QStringList> refused{
        {"INSERT_OR_DELETE_DATABASE_SQL", "estados,x,y,1,planted"},       // a reserved table
        {"INSERT_OR_DELETE_DATABASE_SQL", "estados,x,y,0,k"},             // the same, a delete
        {"INSERT_OR_DELETE_DATABASE_SQL", "gente,x,y,0,Ana Ruiz,de mas"}, // more values than columns
        {"INSERT_OR_DELETE_DATABASE_SQL", "gente,x"},                     // no operation
        {"EXECUTE_SQL_QUERY", "q-no-statement"},                          // a missing field
        {"DELETE_DATA_ORIGIN", "not-a-number"},                           // a field that does not parse
        {"DATABASE_SQL", "ATTACH 'x.db' AS x"},                           // a refused statement
        {"NOT_A_MESSAGE_TYPE", "1"},                                      // an unknown type
    };
    const qint64 first = id + 1;
    for (const QStringList& message : refused) {
        SCOPED_TRACE(message.join(S).toStdString());
        push(message);
    }
    expectEachAcknowledgedOnce(first);
    EXPECT_EQ(count("SELECT count(*) FROM formFields"), states);
    EXPECT_EQ(count("SELECT count(*) FROM ds_gente"), 1);
    EXPECT_TRUE(log.contains("dropped: data source table refused: formFields")) << log.all().toStdString();
    EXPECT_TRUE(log.contains("dropped: more values than columns")) << log.all().toStdString();
}

// Server SQL sees the field states handed over before it: what the seller typed a moment ago.
TEST_F(ServerSqlTest, DatabaseSqlReadsTheStatesHandedOverBefore) {
    db->exec("CREATE TABLE IF NOT EXISTS ds_copia (json TEXT)");
    // A write still under way on the writer's thread when the message arrives.
    auto typed = StoreWriter::run([](sql::Database& w) {
        QThread::msleep(300);
        w.execute("INSERT INTO formFields (key, json) VALUES ('k-typed', '{\"value\":\"recien tecleado\"}')");
    });
    push({"DATABASE_SQL", "INSERT INTO ds_copia SELECT json FROM formFields WHERE key = 'k-typed'"});
    runTask(std::move(typed));
    EXPECT_EQ(db->query("SELECT json FROM ds_copia").value(0).value("json").toString(),
              "{\"value\":\"recien tecleado\"}");
}

namespace {
// A live address as hex or as the bytes of a blob, what fts3_tokenizer('simple') hands out: eight
// little-endian bytes whose two highest are zero (604177EE3D7F0000).
bool holdsAnAddress(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("[0-9A-Fa-f]{12}0000"));
    static const QRegularExpression bytes(QStringLiteral("\\[(\\d+,){6}0,0\\]"));
    return text.contains(hex) || text.contains(bytes);
}
} // namespace

// The server's SQL gets no code pointer and plants nothing that runs later or takes a store table's
// place: fts3_tokenizer in every form and every place server SQL runs, virtual tables over the
// client's tables, a trigger and a view that never end, a printf that SQLite cannot interrupt, and
// a table no connection can drop ahead of a sign-out. After each, the client still answers within
// the budget; afterwards the program's own writes land and the sign-out empties the store.
TEST_F(ServerSqlTest, ServerSqlGetsNoCodePointerAndPlantsNothingThatRunsLater) {
    db->exec("DELETE FROM dataSources");
    db->exec(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (31, 'zonas', 'ds_zonas', 0, 'nombre')");
    db->exec("CREATE TABLE IF NOT EXISTS ds_zonas (nombre TEXT)");
    const QString spin = "WITH RECURSIVE c(m) AS (SELECT 1 UNION ALL SELECT m + 1 FROM c) SELECT m FROM c";

    // Each case: the messages, in order. Every query among them must answer ERROR.
    QList<QList<QStringList>> cases;
    int q = 0;
    const auto query = [&](const QString& statement) {
        return QStringList{"EXECUTE_SQL_QUERY", QString("q%1").arg(++q), statement};
    };
    const auto both = [&](const QString& statement) {
        cases << QList<QStringList>{query(statement), {"DATABASE_SQL", statement}};
    };
    both("SELECT hex(fts3_tokenizer('simple'))");
    both("SELECT fts3_tokenizer('simple')");
    both("SELECT fts3_tokenizer('evil', x'4141414141414141')");
    cases << QList<QStringList>{{"DATABASE_SQL", "SELECT fts3_tokenizer('evil', x'4141414141414141')"},
                                query("CREATE VIRTUAL TABLE evil_t USING fts3(a, tokenize=evil)"),
                                {"DATABASE_SQL", "CREATE VIRTUAL TABLE evil_t USING fts3(a, tokenize=evil)"}};
    const QStringList modules{"fts3tokenize(simple)", "dbstat", "fts4(a)", "fts5(a)", "rtree(id, x0, x1)"};
    for (const char* schema : {"temp.", "main.", ""})
        for (const char* table : {"formInstances", "formFields", "app_settings"})
            for (const QString& module : modules)
                both(QString("CREATE VIRTUAL TABLE %1%2 USING %3")
                         .arg(QString(schema), QString(table), module));
    // The freeze: an endless view, a trigger on a data-source table that reads it, the row command
    // that fires it; a view under the data-source table's name and the export that reads it.
    both("CREATE VIEW v_spin AS " + spin);
    both("CREATE TRIGGER t AFTER INSERT ON ds_zonas BEGIN SELECT m FROM v_spin; END");
    cases << QList<QStringList>{{"INSERT_OR_DELETE_DATABASE_SQL", "zonas,x,y,1,Norte"}};
    cases << QList<QStringList>{{"DATABASE_SQL", "DROP TABLE ds_zonas"}};
    both("CREATE VIEW ds_zonas AS SELECT m AS nombre FROM v_spin");
    cases << QList<QStringList>{{"SEND_DATABASE_TO_SERVER", "copia-1"}};
    // One call that the progress handler never sees the end of.
    cases << QList<QStringList>{query("SELECT printf('%.*c', 2000000000, 'x')"),
                                query("SELECT format('%2000000000d', 1)")};
    // A table that a fresh connection cannot drop, named by a data source.
    cases << QList<QStringList>{
        {"DATABASE_SQL", "SELECT fts3_tokenizer('mine', fts3_tokenizer('simple'))"},
        {"DATABASE_SQL", "CREATE VIRTUAL TABLE catalogo_extra USING fts3(a, tokenize=mine)"},
        {"DATABASE_SQL",
         "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
         "VALUES (32, 'extra', 'catalogo_extra', 0, 'a')"}};

    const qint64 first = id + 1;
    int online = 0;
    for (const QList<QStringList>& messages : cases) {
        SCOPED_TRACE(messages.first().join(S).toStdString());
        for (const QStringList& message : messages)
            ASSERT_EQ(server.pushMessage(message.join(S) + S, ++id), 1);
        const QString token = QString("vivo-%1").arg(++online);
        ASSERT_EQ(server.pushMessage(QStringList{"REPLY_IF_ONLINE", token}.join(S) + S, ++id), 1);
        ASSERT_TRUE(
            waitUntil([&] { return server.uploads("phoneIsOnline").contains(token); }, 3 * 60 * 1000));
        ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().contains(QString::number(id)); }));
    }
    ASSERT_TRUE(waitUntil([&] { return server.uploads("sqlQueryResults").size() == q; }));
    const QStringList answers = server.uploads("sqlQueryResults");
    for (const QString& answer : answers)
        EXPECT_TRUE(answer.contains("!~]ERROR!~]")) << answer.toStdString();

    // The mobile-action query, a formula and a row source reach no pointer either.
    MobileAction importRule;
    importRule.sqlStatement = "SELECT hex(fts3_tokenizer('simple')) AS p, fts3_tokenizer('simple') AS b";
    importRule.xml = "<p>[p]</p><b>[b]</b>";
    importRule.token = "tok-48";
    importRule.errorMessage = "Error";
    runTask(MobileActionExecutor::executeImportEntity(importRule, "-1", 3, "g", 7, 12, "null", 99));
    MobileAction assignRule = importRule;
    assignRule.sqlStatement = "SELECT fts3_tokenizer('otro', x'4141414141414141')";
    runTask(MobileActionExecutor::executeImportEntity(assignRule, "-1", 3, "g", 7, 12, "null", 99));
    for (const char* formula :
         {"SELECT hex(fts3_tokenizer('simple'))", "SELECT fts3_tokenizer('f', x'4141414141414141')"})
        EXPECT_THROW(DatabaseConnection::evaluate(formula), sql::SqlError) << formula;
    EXPECT_THROW(runTask(RowSource::query("SELECT hex(fts3_tokenizer('simple')) AS p")), sql::SqlError);

    // Nothing that went to the server holds an address.
    QStringList sent = answers + server.uploads("xmlTable");
    for (const auto& i : server.control("importEntities").toObject().value("imports").toArray())
        sent << i.toObject().value("xml").toString();
    for (const QString& text : sent)
        EXPECT_FALSE(holdsAnAddress(text)) << text.left(300).toStdString();
    expectEachAcknowledgedOnce(first);

    // Nothing was planted: no temporary object, trigger, view or virtual table.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_temp_master"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL%'"), 0);

    // The program's own form save and settings write land.
    FormInstanceDatabaseHandler forms;
    FormInstance instance;
    instance.originalFormId = 12;
    const FormInstance saved = runTask(forms.add(instance));
    EXPECT_TRUE(runTask(forms.getById(saved.localId)).has_value());
    runTask(StoreWriter::run([](sql::Database& w) {
        w.execute("INSERT INTO formFields (key, json) VALUES ('k-48', '{\"value\":\"guardado\"}')");
    }));
    EXPECT_EQ(count("SELECT count(*) FROM formFields WHERE key = 'k-48'"), 1);
    auto* prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_TRUE(runTask(prefs->setString("ultimaZona", "Norte")));
    EXPECT_EQ(db->query("SELECT value FROM app_settings WHERE key = 'ultimaZona'").size(), 1);

    // The sign-out ends with an empty store, and the store opens again.
    runTask(DatabaseHandler::deleteDatabaseFromDevice());
    for (const QString& table : Schema::fixedTables())
        EXPECT_EQ(count("SELECT count(*) FROM " + table), 0) << table.toStdString();
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('ds_zonas', 'catalogo_extra')"), 0);
    DatabaseHandler::closeForTesting();
    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(count("PRAGMA user_version"), DatabaseHandler::schemaVersion);
    EXPECT_EQ(count("SELECT count(*) FROM formInstances"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM app_settings WHERE key = 'ultimaZona'"), 1);
}

// A trigger or view planted before the server's SQL was held to an allow list still runs only
// within the budget: the program's own row command and export end, and the client answers.
TEST_F(ServerSqlTest, ProgramStatementsOnServerTablesRunUnderTheBudget) {
    const QString spin = "WITH RECURSIVE c(m) AS (SELECT 1 UNION ALL SELECT m + 1 FROM c) SELECT m FROM c";
    db->exec("DELETE FROM dataSources");
    db->exec(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (31, 'zonas', 'ds_zonas', 0, 'nombre'), (33, 'rutas', 'ds_rutas', 0, 'nombre')");
    db->exec("CREATE TABLE ds_zonas (nombre TEXT)");
    db->exec("CREATE VIEW v_spin AS " + spin);
    db->exec("CREATE TRIGGER t AFTER INSERT ON ds_zonas BEGIN SELECT m FROM v_spin; END");
    db->exec("CREATE VIEW ds_rutas AS SELECT m AS nombre FROM v_spin");
    const qint64 first = id + 1;
    const QList<QStringList> messages{{"INSERT_OR_DELETE_DATABASE_SQL", "zonas,x,y,1,Norte"},
                                      {"SEND_DATABASE_TO_SERVER", "copia-2"}};
    int online = 0;
    for (const QStringList& message : messages) {
        SCOPED_TRACE(message.join(S).toStdString());
        ASSERT_EQ(server.pushMessage(message.join(S) + S, ++id), 1);
        const QString token = QString("vivo-%1").arg(++online);
        ASSERT_EQ(server.pushMessage(QStringList{"REPLY_IF_ONLINE", token}.join(S) + S, ++id), 1);
        ASSERT_TRUE(waitUntil([&] { return server.uploads("phoneIsOnline").contains(token); }, 60000));
    }
    expectEachAcknowledgedOnce(first);
    // The row command was stopped with its trigger; the export went up to the view and stopped.
    EXPECT_EQ(count("SELECT count(*) FROM ds_zonas"), 0);
    ASSERT_TRUE(waitUntil([&] { return server.uploads("xmlTable").size() >= 29; }));
    EXPECT_FALSE(server.uploads("xmlTable").join("\n").contains("\"tableName\":\"ds_rutas\",\"data\""));
}
