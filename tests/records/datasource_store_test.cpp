/*
 * Checks how data sources, whose table and column names come from outside, become real SQLite
 * tables. Tests that touch the store open it with openMasterDataDatabase(), run the handler's
 * coroutines to their end with runTask() and then look at the result, often through the raw
 * connection. A data source's own content table can be created, filled and dropped through the
 * handler, while the app's fixed tables must survive the same calls. The remaining tests cover the
 * stored definitions and errors in SQL sent by the server.
 */
#include <gtest/gtest.h>

#include "records/datasource.h"
#include "support/masterdata_tables.h"

namespace {

// references stays 0 for a source with a content table of its own; 1 marks one that points at a
// fixed table, which dropTables() must leave alone.
Datasource source(qint64 serverId, const QString& table, const QString& columns, qint64 references = 0) {
    Datasource d;
    d.serverId = serverId;
    d.dataSourceName = QStringLiteral("Origen %1").arg(serverId);
    d.tableName = table;
    d.referencesPelmoTable = references;
    d.columnNames = columns;
    return d;
}

// The name is bound, so one that contains quotes can be looked up too. The comparison is
// case-sensitive: pass the name exactly as the table was created.
bool tableExists(sql::Database* db, const QString& name) {
    return !db->query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {name}).isEmpty();
}

TEST(DatasourceStore, ReservedTableNames) {
    struct Case {
        const char* name;
        bool reserved;
    } cases[] = {
        {"visits", true},
        {"VISITS", true},
        {"app_settings", true},
        {"dataSources", true},
        {"sqlite_master", true},
        {"SQLITE_x", true},
        {"mobileActions", true},
        {"banks", true},
        {"ciudades", false},
        {"visits2", false},
        {"x\"; DROP TABLE people; --", false},
        {"my_sqlite_data", false},
    };
    // Fixed names match whole and in any case, so "visits2" is free. The sqlite_ rule looks at the
    // start only, so "my_sqlite_data" is free too. The name with DROP TABLE in it is not reserved:
    // quoting has to deal with it.
    for (const auto& c : cases)
        EXPECT_EQ(DatasourceDatabaseHandler::isReservedTableName(c.name), c.reserved) << c.name;
}

TEST(DatasourceStore, OutsideNamesAreQuotedNeverRun) {
    auto* db = openMasterDataDatabase();
    const QString evil = QStringLiteral("x\"; DROP TABLE people; --");
    runTask(DatasourceDatabaseHandler::createDataSourceTable(evil, {"a b", "it's", "\"c\""}));
    EXPECT_TRUE(tableExists(db, "people"));
    EXPECT_TRUE(tableExists(db, evil));
    const auto cols = db->query("SELECT name FROM pragma_table_info(?)", {evil});
    ASSERT_EQ(cols.size(), 3);
    EXPECT_EQ(cols[0].at(0).toString(), "ab");
    EXPECT_EQ(cols[1].at(0).toString(), "its");
    EXPECT_EQ(cols[2].at(0).toString(), "c");

    // Rows go under the same cleaned names as the table's columns.
    DatasourceDatabaseHandler h;
    // A comma ends each field and !~] ends each row. The additional !~] at the end closes the page
    // and must not count as a third, empty row.
    runTask(h.parseAndSaveDatasourceContentInSql(evil, "1,2,3,!~]4,5,6,!~]!~]", {"a b", "it's", "\"c\""}));
    EXPECT_EQ(runTask(DatasourceDatabaseHandler::getRowCountOfADatasource(evil)), 2);

    runTask(DatasourceDatabaseHandler::dropDatasourceTable(source(1, evil, "a")));
    EXPECT_FALSE(tableExists(db, evil));
    EXPECT_TRUE(tableExists(db, "people"));
}

TEST(DatasourceStore, ReservedNamesAreNeitherCreatedFilledNorDropped) {
    auto* db = openMasterDataDatabase();
    LogCapture log;
    // SQLite ignores case in table names, so "Visits" would mean the existing visits table.
    EXPECT_THROW(runTask(DatasourceDatabaseHandler::createDataSourceTable("Visits", {"a"})), PelmoError);
    DatasourceDatabaseHandler h;
    EXPECT_THROW(runTask(h.parseAndSaveDatasourceContentInSql("visits", "1,!~]", {"serverId"})), PelmoError);
    // Unlike create and fill, a refused drop does not throw. It logs the table name and returns,
    // so a caller that drops several tables can go on.
    runTask(DatasourceDatabaseHandler::dropDatasourceTable(source(1, "visits", "a")));
    EXPECT_TRUE(tableExists(db, "visits"));
    EXPECT_TRUE(log.contains("visits"));
}

TEST(DatasourceStore, APageWithARowOfTheWrongWidthStoresNothing) {
    auto* db = openMasterDataDatabase();
    runTask(DatasourceDatabaseHandler::createDataSourceTable("ciudades", {"codigo", "nombre"}));
    DatasourceDatabaseHandler h;
    runTask(h.parseAndSaveDatasourceContentInSql("ciudades", "11,Bogotá,!~]05,Medellín,!~]",
                                                 {"codigo", "nombre"}));
    // The second row lacks the comma after its last field, so it splits into two pieces where
    // "76,Cali," gives three. The good first row must not be stored either.
    EXPECT_THROW(runTask(h.parseAndSaveDatasourceContentInSql("ciudades", "76,Cali,!~]13,Cartagena!~]",
                                                              {"codigo", "nombre"})),
                 PelmoError);
    const auto rows = db->query("SELECT codigo, nombre, typeof(codigo) FROM ciudades");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].at(0).toString(), "11");
    EXPECT_EQ(rows[1].at(1).toString(), "Medellín");
    // Codes have to stay text: as a number, "05" would lose its leading zero.
    EXPECT_EQ(rows[0].at(2).toString(), "text");
}

TEST(DatasourceStore, DefinitionsAndDropOfAllContentTables) {
    auto* db = openMasterDataDatabase();
    DatasourceDatabaseHandler h;
    EXPECT_EQ(runTask(DatasourceDatabaseHandler::getCount()), 0);
    runTask(h.add(source(12, "clientes", "a,b")));
    runTask(h.add(source(15, "people", "name", 1))); // refers to a fixed table
    runTask(h.add(source(16, "visits", "x")));       // a bad row, say from server SQL
    runTask(DatasourceDatabaseHandler::createDataSourceTable("clientes", {"a", "b"}));

    const auto d = runTask(DatasourceDatabaseHandler::getById(15));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->referencesPelmoTable, 1);
    EXPECT_EQ(d->cols(), QStringList({"name"}));
    // An empty column list gives one empty name, not an empty list.
    EXPECT_EQ(Datasource().cols(), QStringList({""}));
    EXPECT_EQ(runTask(DatasourceDatabaseHandler::getAll()).size(), 3);

    // The empty table and column names show that the row is found by serverId alone.
    EXPECT_EQ(runTask(h.delete_(source(12, "", ""))), 1);
    runTask(h.add(source(12, "clientes", "a,b")));

    // people stays because its definition refers to a fixed table, visits because its name is
    // reserved, although its definition has references 0. The definitions table itself goes as
    // well.
    runTask(h.dropTables());
    EXPECT_FALSE(tableExists(db, "clientes"));
    EXPECT_FALSE(tableExists(db, "dataSources"));
    EXPECT_TRUE(tableExists(db, "people"));
    EXPECT_TRUE(tableExists(db, "visits"));
}

TEST(DatasourceStore, ServerSqlErrorsAreSwallowed) {
    openMasterDataDatabase();
    DatasourceDatabaseHandler h;
    EXPECT_NO_THROW(runTask(h.execSQL("DELETE FROM no_such_table")));
}

} // namespace
