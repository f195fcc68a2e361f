// Data sources downloaded from the stand-in: definitions, content pages, refusals and failures.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <QtEndian>

#include "core/string_helper.h"
#include "records/datasource.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/server_objects.h"
#include "store/server_sql.h"
#include "store/user.h"
#include "support/masterdata_tables.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"

namespace {

QJsonObject source(int id, const QString& name, const QString& table, int references, const QString& columns,
                   const QList<QStringList>& rows, int pageSize = 0) {
    QJsonArray r;
    for (const auto& row : rows)
        r.append(QJsonArray::fromStringList(row));
    QJsonObject o{{"id", id},
                  {"name", name},
                  {"tableName", table},
                  {"referencesPelmoTable", references},
                  {"columnNames", columns},
                  {"rows", r}};
    if (pageSize)
        o["pageSize"] = pageSize;
    return o;
}

// Two-column rows: numbered(3, "v") gives 1 and v1, 2 and v2, 3 and v3.
QList<QStringList> numbered(int n, const QString& prefix) {
    QList<QStringList> rows;
    for (int i = 1; i <= n; ++i)
        rows << QStringList{QString::number(i), prefix + QString::number(i)};
    return rows;
}

// The server-to-client form of a text: base64 of its length (4 bytes, little-endian) and its gzip.
QString serverPayload(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray head(4, 0);
    // The length is that of the UTF-8 bytes before compression, not of the characters: "Más"
    // counts 4. For "1,2!~]" the head is 6, 0, 0, 0.
    qToLittleEndian<quint32>(quint32(utf8.size()), head.data());
    return QString::fromLatin1((head + StringHelper::gzip(utf8)).toBase64());
}

// Looks for tables only, so a view or an index of the same name does not count. The name is
// compared exactly, upper and lower case apart.
bool tableExists(sql::Database* db, const QString& name) {
    return !db->query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {name}).isEmpty();
}

// In a LIKE pattern "_" stands for any one character and "%" for any run of them, so
// "pelmo_download_%" finds the scratch tables whatever their ending.
QStringList tablesLike(sql::Database* db, const QString& pattern) {
    QStringList out;
    for (const auto& r : db->query(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE ? ORDER BY name", {pattern}))
        out << r.at(0).toString();
    return out;
}

// The name is quoted because some tests use one that holds blanks, a quote and a semicolon.
int rowsOf(sql::Database* db, const QString& table) {
    return int(db->query("SELECT count(*) FROM " + sql::Database::quoteIdentifier(table))
                   .first()
                   .at(0)
                   .toLongLong());
}

class DatasourceDownload : public ::testing::Test {
protected:
    void SetUp() override {
        db = openMasterDataDatabase();
        runTask(server.useForClient());
        // Goes out with the requests as the "imei" parameter, which the first test checks.
        User::deviceId = QStringLiteral("dev-ds-1");
    }
    StandinServer server;
    sql::Database* db = nullptr;
    QStringList progress;
    // Keeps each progress text in the order it was reported, so a test can tell which sources were
    // begun and which were not.
    Datasource::Progress report = [this](const QString& t) { progress << t; };
};

TEST_F(DatasourceDownload, DefinitionsAndContentOfEveryDataSource) {
    runTask(Datasource::getFromServer(report));

    EXPECT_EQ(progress,
              QStringList({"\nCiudades...", "\nPersonas...", "\nMotivos de no compra...", "\nRutas..."}));
    // 25 cities in pages of 10: pages 0 to 3, the last one empty.
    EXPECT_EQ(rowsOf(db, "ciudades"), 25);
    // Cities take four requests, for 10, 10, 5 and 0 rows. The reasons and the routes take two
    // each, one page with all their rows and the empty one that ends the content. Personas asks
    // for none.
    EXPECT_EQ(server.requests("UploadEntityCompressed:requestDataSourceContentv3").size(), 4 + 2 + 2);
    const QJsonObject firstPage =
        server.requests("UploadEntityCompressed:requestDataSourceContentv3").first().toObject();
    // The request names the data source, 12, and then the page, which starts at 0.
    EXPECT_EQ(firstPage["decoded"].toString(), "12!~]0!~]20000");
    EXPECT_EQ(firstPage["params"].toObject()["imei"].toString(), "dev-ds-1");
    EXPECT_EQ(server.requests("UploadEntityCompressed:requestDataSourceDefinitionV2")
                  .first()
                  .toObject()["decoded"]
                  .toString(),
              "12");
    const auto city =
        db->query("SELECT codigo, nombre, departamento FROM ciudades WHERE nombre = 'Medellín'");
    ASSERT_EQ(city.size(), 1);
    EXPECT_EQ(city[0].at(2).toString(), "Antioquia");

    // Blanks and quotes leave the column names, for the table and its rows alike.
    EXPECT_EQ(rowsOf(db, "motivos_no_compra"), 6);
    EXPECT_EQ(db->query("SELECT Descripcióndelmotivo FROM motivos_no_compra WHERE codigo = 'NC02'")
                  .first()
                  .at(0)
                  .toString(),
              "Sin presupuesto");
    EXPECT_EQ(rowsOf(db, "rutas"), 12);
    EXPECT_FALSE(db->query("SELECT nombre FROM rutas").isEmpty());

    // A source that refers to a fixed table: its definition only.
    const auto people = runTask(DatasourceDatabaseHandler::getById(15));
    ASSERT_TRUE(people);
    EXPECT_EQ(people->tableName, "people");
    EXPECT_EQ(people->referencesPelmoTable, 1);
    EXPECT_EQ(runTask(DatasourceDatabaseHandler::getCount()), 4);
    EXPECT_EQ(runTask(DatasourceDatabaseHandler::getRowCountOfADatasource("ciudades")), 25);
    // The scratch tables that the contents were loaded into are gone once the download has ended.
    EXPECT_TRUE(tablesLike(db, "pelmo_download_%").isEmpty());

    // The content tables are the server's: its SQL may index them.
    const auto listed = [&] {
        // Reads the list of objects that belong to the server: the content tables, and whatever
        // its SQL creates on them.
        QStringList names;
        for (const auto& r : db->query("SELECT name FROM " + ServerObjects::table + " ORDER BY name"))
            names << r.at(0).toString();
        return names;
    };
    ServerSql::runOne(*db, "CREATE INDEX ciudades_nombre ON ciudades (nombre)");
    EXPECT_EQ(listed(), QStringList({"ciudades", "ciudades_nombre", "motivos_no_compra", "rutas"}));

    // A second download replaces the definition row (a new key) and rebuilds the table, which the
    // server may index again.
    const qint64 firstKey = *runTask(DatasourceDatabaseHandler::getById(12))->_id;
    runTask(Datasource::downloadContentOfOneDatasource("12", report));
    EXPECT_NE(*runTask(DatasourceDatabaseHandler::getById(12))->_id, firstKey);
    EXPECT_EQ(runTask(DatasourceDatabaseHandler::getCount()), 4);
    EXPECT_EQ(rowsOf(db, "ciudades"), 25);
    // The index went with the old table, and its entry had to leave the list too, or the name
    // would still appear here.
    EXPECT_EQ(listed(), QStringList({"ciudades", "motivos_no_compra", "rutas"}));
    ServerSql::runOne(*db, "CREATE INDEX ciudades_nombre ON ciudades (nombre)");
    EXPECT_EQ(listed(), QStringList({"ciudades", "ciudades_nombre", "motivos_no_compra", "rutas"}));
}

TEST_F(DatasourceDownload, ServerNamesCanNeitherRunSqlNorTakeAStoreTable) {
    // Pasted between plain quotes, this name would close the identifier after the x and run the
    // DROP. Quoted properly it is just an odd table name, and the table is made under it with its
    // three rows.
    const QString evil = QStringLiteral("x\"; DROP TABLE people; --");
    // One known row in each of two store tables, so that a dropped, emptied or refilled table
    // shows in the checks below.
    db->execute("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
    db->execute("INSERT INTO visits (serverId, description) VALUES (7, 'pendiente')");
    // The refused names cover different cases: a store table as it is written, one in other letter
    // case (SQLite takes APP_SETTINGS and app_settings for the same table), a name kept for
    // incoming rows, and an index name. Ciudades comes last, so that its arrival shows that a
    // refusal does not end the run.
    server.setFixtureJson(
        "datasources",
        QJsonArray{source(1, "Inyección", evil, 0, "a,b", numbered(3, "v")),
                   source(2, "Visitas", "visits", 0, "serverId,description", numbered(2, "d")),
                   source(3, "Ajustes", "APP_SETTINGS", 0, "key,value", numbered(1, "k")),
                   source(5, "Precios", "pelmo_incoming_prices", 0, "a,b", numbered(1, "p")),
                   source(6, "Indice", "formInstances_visit_index", 0, "a,b", numbered(1, "i")),
                   source(4, "Ciudades", "ciudades", 0, "codigo,nombre", numbered(4, "c"))});
    LogCapture log;
    runTask(Datasource::getFromServer(report));

    EXPECT_TRUE(tableExists(db, "people"));
    EXPECT_EQ(rowsOf(db, "people"), 1);
    EXPECT_EQ(rowsOf(db, evil), 3);
    // The store's own tables are refused with a logged error; nothing of them is stored or touched.
    EXPECT_TRUE(log.contains("refused")) << log.all().toStdString();
    EXPECT_FALSE(runTask(DatasourceDatabaseHandler::getById(2)));
    EXPECT_FALSE(runTask(DatasourceDatabaseHandler::getById(3)));
    EXPECT_FALSE(runTask(DatasourceDatabaseHandler::getById(5)));
    EXPECT_FALSE(runTask(DatasourceDatabaseHandler::getById(6)));
    EXPECT_FALSE(tableExists(db, "pelmo_incoming_prices"));
    EXPECT_FALSE(tableExists(db, "formInstances_visit_index"));
    EXPECT_EQ(rowsOf(db, "visits"), 1);
    EXPECT_EQ(db->query("SELECT description FROM visits").first().at(0).toString(), "pendiente");
    EXPECT_TRUE(tableExists(db, "app_settings"));
    EXPECT_GT(rowsOf(db, "pelmo_own_settings"), 0); // the server addresses
    // ...and the sources after them still arrive.
    EXPECT_EQ(rowsOf(db, "ciudades"), 4);
    // A refused source reports no progress: only the first and the last are named.
    EXPECT_EQ(progress, QStringList({"\nInyección...", "\nCiudades..."}));
}

TEST_F(DatasourceDownload, AContentDownloadThatFailsKeepsTheOldRows) {
    // The good download that has to survive: 25 rows, fetched with four requests that the later
    // count includes.
    runTask(Datasource::downloadContentOfOneDatasource("12", report));
    ASSERT_EQ(rowsOf(db, "ciudades"), 25);

    // The server now fails on the third page, every time.
    QJsonObject failing = source(12, "Ciudades", "ciudades", 0, "codigo,nombre,departamento",
                                 {{"1", "Nueva", "X"}, {"2", "Otra", "Y"}, {"3", "Más", "Z"}}, 1);
    // Pages count from 0 and hold one row here, so pages 0 and 1 arrive and page 2 fails. Each
    // attempt has therefore already received new rows when it breaks off.
    failing["failOnPage"] = 2;
    server.setFixtureJson("datasources", QJsonArray{failing});
    try {
        runTask(Datasource::getFromServer(report));
        ADD_FAILURE() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), "La descarga de Ciudades falló despues de 5 intentos.");
    }
    // The first download's four requests, and then five attempts of three pages each: 4 + 15 = 19.
    EXPECT_EQ(server.requests("UploadEntityCompressed:requestDataSourceContentv3").size(), 4 + 5 * 3);
    EXPECT_EQ(rowsOf(db, "ciudades"), 25);
    // The failing source has no Bogotá, so this row can only come from the earlier download.
    EXPECT_EQ(db->query("SELECT count(*) FROM ciudades WHERE nombre = 'Bogotá'").first().at(0).toLongLong(),
              1);
    EXPECT_TRUE(tablesLike(db, "pelmo_download_%").isEmpty());
    EXPECT_TRUE(runTask(DatasourceDatabaseHandler::getById(12))); // the definition stays
}

// A view that server SQL put under a data source's table name (an endless one) neither stops the
// download nor holds the row count: the name is freed and the content takes it.
TEST_F(DatasourceDownload, AViewUnderTheTableNameGivesWayToTheContent) {
    // SQLite keeps tables and views in one set of names, so a table left under this one would make
    // the CREATE VIEW fail.
    db->exec("DROP TABLE IF EXISTS ciudades");
    db->exec("CREATE VIEW ciudades AS WITH RECURSIVE c(m) AS (SELECT 1 UNION ALL SELECT m + 1 FROM c) "
             "SELECT m AS codigo FROM c");
    // A copy of the limits, while limits() gives the live ones. The budget is shared by later
    // server SQL, so it is put back right after the check; EXPECT_THROW catches the error, so that
    // line is still reached.
    const ServerSql::Limits limits = ServerSql::limits();
    ServerSql::limits().budgetMs = 300;
    // The view has no last row, so counting it would go on without end. The budget of 300 ms turns
    // that into an error.
    EXPECT_THROW(runTask(DatasourceDatabaseHandler::getRowCountOfADatasource("ciudades")), sql::SqlError);
    ServerSql::limits() = limits;
    runTask(Datasource::downloadContentOfOneDatasource("12", report));
    EXPECT_TRUE(tableExists(db, "ciudades"));
    EXPECT_EQ(runTask(DatasourceDatabaseHandler::getRowCountOfADatasource("ciudades")), 25);
}

// Signed out while the first data source's content is on its way: that answer, the attempts that
// would follow it and the data sources after it all belong to the ended session, and the wiped
// store gets none of them.
TEST_F(DatasourceDownload, NothingOfASignedOutSessionsDataSourcesLands) {
    // Only the first content answer is held back for a second, which leaves time to sign out while
    // it is on its way.
    server.misbehave("UploadEntityCompressed:requestDataSourceContentv3", "slow",
                     {{"delayMs", 1000}, {"times", 1}});
    bool done = false;
    QString failure;
    // The error is caught and kept, so done is set whichever way the download ends. The lambda is
    // a named local because the coroutine uses its captures after each suspension, and it has to
    // live until then.
    auto download = [&]() -> QCoro::Task<> {
        try {
            co_await Datasource::getFromServer(report);
        } catch (...) {
            failure = currentErrorText();
        }
        done = true;
    };
    // The task is not awaited: it runs up to its first wait here and goes on while the test's
    // waits run the event loop.
    auto running = download();
    // The sign-out has to fall after the first content request has gone out and before its answer
    // comes.
    ASSERT_TRUE(waitUntil(
        [&] { return server.requests("UploadEntityCompressed:requestDataSourceContentv3").size() == 1; }));
    runTask(DatabaseHandler::deleteDatabaseFromDevice());
    runTask(LoginPage::forgetSession());
    // Well over the one second of delay, so that attempts wrongly going on would still have time
    // to show in the checks below.
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_FALSE(failure.isEmpty());
    // Still the one request: no further page, no new attempt, and no content of the other sources.
    EXPECT_EQ(server.requests("UploadEntityCompressed:requestDataSourceContentv3").size(), 1);
    for (const QString& table : {"ciudades", "motivos_no_compra", "rutas"})
        EXPECT_FALSE(tableExists(db, table)) << table.toStdString();
    EXPECT_TRUE(tablesLike(db, "pelmo_download_%").isEmpty());
    EXPECT_EQ(rowsOf(db, "dataSources"), 0);
}

TEST_F(DatasourceDownload, FailedAttemptsAreRetriedFromScratch) {
    // The first two content requests are answered with an error status. They use up two of the
    // five attempts, and the third gets normal answers.
    server.misbehave("UploadEntityCompressed:requestDataSourceContentv3", "status", {{"times", 2}});
    runTask(Datasource::downloadContentOfOneDatasource("12", report));
    // Exactly 25: the attempts that failed left no rows behind to be counted twice.
    EXPECT_EQ(rowsOf(db, "ciudades"), 25);
}

TEST_F(DatasourceDownload, PageTextsAndDefinitionsAtTheirEdges) {
    // Tabs and line breaks leave the values; an empty first page leaves an empty table.
    server.setFixtureJson("datasources",
                          QJsonArray{source(30, "Con tabulador", "tabs", 0, "a,b", {{"x\ty", "1\n2"}}),
                                     source(31, "Vacío", "vacio", 0, "a,b", {})});
    runTask(Datasource::getFromServer(report));
    const auto row = db->query("SELECT a, b FROM tabs").first();
    EXPECT_EQ(row.at(0).toString(), "xy");
    EXPECT_EQ(row.at(1).toString(), "12");
    EXPECT_TRUE(tableExists(db, "vacio"));
    EXPECT_EQ(rowsOf(db, "vacio"), 0);

    // A definition of four items changes nothing.
    runTask(Datasource::parseDefinitionOfDatasourceAndDownloadContent("40!~]Corto!~]corto!~]0", report));
    EXPECT_FALSE(runTask(DatasourceDatabaseHandler::getById(40)));
    EXPECT_FALSE(tableExists(db, "corto"));

    // A row that lacks the comma after its last value: every attempt fails.
    Datasource d;
    d.serverId = 50;
    d.dataSourceName = "Roto";
    d.tableName = "roto";
    d.referencesPelmoTable = 0;
    d.columnNames = "a,b";
    // No "times" is given, so each of the five attempts meets the same bad page.
    server.misbehave("UploadEntityCompressed:requestDataSourceContentv3", "reply",
                     {{"reply", QJsonObject{{"success", true}, {"objects", serverPayload("1,2!~]")}}}});
    try {
        runTask(Datasource::downloadDataSourceContent(d));
        ADD_FAILURE() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), "La descarga de Roto falló despues de 5 intentos.");
    }
    // The two sources above took three requests: a page and an empty one for tabs, a single empty
    // one for vacio. Each failed attempt then stops at its first page, which adds five.
    EXPECT_EQ(server.requests("UploadEntityCompressed:requestDataSourceContentv3").size(), 3 + 5);
    // The table is not made for content that could not be read, not even an empty one.
    EXPECT_FALSE(tableExists(db, "roto"));
}

TEST_F(DatasourceDownload, AListThatCannotBeReadRaisesTheServersText) {
    // The text in "details" becomes the message of the error, with nothing added to it.
    server.misbehave("ListDataSources", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Sin acceso"}}}});
    try {
        runTask(Datasource::getFromServer(report));
        ADD_FAILURE() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), "Sin acceso");
    }
}

} // namespace

TEST_F(DatasourceDownload, TwoRunsOfOneDataSourceEachFillTheirOwnScratchTable) {
    runTask(Datasource::downloadContentOfOneDatasource("12", report));
    const auto ciudades = runTask(DatasourceDatabaseHandler::getById(12));
    ASSERT_TRUE(ciudades);
    // Each call gives another name, so a caller has to ask once and keep the answer for its whole
    // run.
    EXPECT_NE(ciudades->scratchTableName(), ciudades->scratchTableName());

    // Two runs at once, their pages interleaved by a slow server: neither drops the other's rows.
    LogCapture log;
    // The delay applies to each page, so both runs have requests waiting at the same time.
    server.misbehave("UploadEntityCompressed:requestDataSourceContentv3", "slow", {{"delayMs", 30}});
    // Both tasks are started before either is awaited. Awaiting the first at once would run them
    // one after the other and test nothing.
    auto first = Datasource::downloadDataSourceContent(*ciudades);
    auto second = Datasource::downloadDataSourceContent(*ciudades);
    runTask(std::move(first));
    runTask(std::move(second));
    // A run that lost its scratch table would try again and could still end with the right rows,
    // so the log is what shows that both got through on their first attempt.
    EXPECT_FALSE(log.contains("attempt 1 failed")) << log.all().toStdString();
    // 25 and not 50: the run that lands last replaces the content of the other and does not add to
    // it.
    EXPECT_EQ(rowsOf(db, "ciudades"), 25);
    EXPECT_TRUE(tablesLike(db, "pelmo_download_%").isEmpty());
}
