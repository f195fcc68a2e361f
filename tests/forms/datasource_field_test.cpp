/*
 * Checks how a data-source field gets its rows, caches them and keeps a valid choice. The
 * definition's externalSource picks the origin: a query built over a registered table, SQL text of
 * its own, or a row of a table field. Query rows go into a static cache keyed by the final query
 * text, and the field writes value, text, errorMessage and isLoading to its live properties. Since
 * fields share that cache, a test that changes ds_clientes directly has to clear it, or call the
 * engine's hook, before the change can be seen.
 */
#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/form_engine_hooks.h"
#include "store/database_connection.h"

#include <sqlite3.h>

// A data source (server id 5) over the table ds_clientes with three customers.
class DatasourceField : public FormFixture {
protected:
    // The base runs first because it provides db. The table is created only if absent and then
    // emptied, so every test starts from the same three customers. The dataSources row is what
    // ties origin 5 to the table.
    void SetUp() override {
        FormFixture::SetUp();
        db->exec("CREATE TABLE IF NOT EXISTS ds_clientes (code TEXT, name TEXT, zone TEXT)");
        db->exec("DELETE FROM ds_clientes");
        db->exec("INSERT INTO ds_clientes VALUES ('a', 'Ana', 'N'), ('b', 'Beto', 'S'), ('c', 'Carla', 'S')");
        db->exec("INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, "
                 "columnNames) "
                 "VALUES (5, 'clientes', 'ds_clientes', 0, 'code,name,zone')");
    }

    // Extras are set after the defaults and so replace them: an extra origin of 77 wins over 5.
    // value and text name the columns that supply the two parts of the choice.
    std::shared_ptr<PelmoDatasourceField> origin0(const QString& id, PropertyMap extra = {}) {
        PropertyMap p =
            PropertyMap::of({{"externalSource", "0"}, {"origin", "5"}, {"value", "code"}, {"text", "name"}});
        for (const auto& [k, v] : extra)
            p.set(k, v);
        return make<PelmoDatasourceField>(id, p);
    }

    static QString live(const std::shared_ptr<BaseField>& f, const char* key) {
        return f->calculatedProperties.value(key);
    }
};

TEST_F(DatasourceField, QueryTextIsTheCacheKeyAndHonoursFilterAndOrder) {
    auto zone = make<PelmoTextField>("zone");
    // The value enters the filter as a quoted literal: [zone.value] becomes 'S'.
    runTask(zone->setProperty("value", "S"));
    const QString base = "SELECT DISTINCT CAST(code AS TEXT) code, CAST(name AS TEXT) name FROM ds_clientes";
    struct Case {
        PropertyMap extra;
        QString query;
        QString firstValue;
    };
    // An order of -1 adds no ORDER BY. A filter is followed by a space and an order starts with
    // one, so the two together leave a double space, which is part of the key. Zone S leaves b and
    // c, and code DESC then puts c first.
    const QList<Case> cases = {
        {{}, base, "a"},
        {PropertyMap::of({{"order", "-1"}}), base, "a"},
        {PropertyMap::of({{"order", "name DESC"}}), base + " ORDER BY name DESC", "c"},
        {PropertyMap::of({{"filter", "zone = 'S'"}}), base + " WHERE zone = 'S' ", "b"},
        {PropertyMap::of({{"filter", "zone = [zone.value]"}, {"order", "code DESC"}}),
         base + " WHERE zone = 'S'  ORDER BY code DESC", "c"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The check below expects exactly one key, so the previous case's rows must go. It also
        // makes the second case run its query, whose text equals the first one's.
        BaseField::clearCache();
        auto f = origin0(QString("ds%1").arg(n++), c.extra);
        runTask(f->initializeField());
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(PelmoDatasourceField::getDatasourceDataCache.keys(), QStringList{c.query});
        EXPECT_EQ(live(f, "value"), c.firstValue);
        EXPECT_EQ(live(f, "errorMessage"), "");
        EXPECT_EQ(live(f, "isLoading"), "0");
        // The table found for the origin is kept in properties, beside the definition.
        EXPECT_EQ(f->properties.value("tableName"), "ds_clientes");
        EXPECT_EQ(f->properties.value("isInitialized"), "1");
    }
}

// A failed query does not escape from set-up: the task ends normally, the message goes into both
// property maps, and isLoading returns to 0 so that the field does not stay loading.
TEST_F(DatasourceField, BrokenQueriesEndInErrorMessage) {
    // An empty order leaves " ORDER BY " with nothing after it; an unknown source has no table.
    for (const auto& extra : {PropertyMap::of({{"order", ""}}), PropertyMap::of({{"origin", "77"}}),
                              PropertyMap::of({{"origin", "x"}})}) {
        auto f = origin0(QString("e%1").arg(extra.keys().first()), extra);
        runTask(f->initializeField());
        EXPECT_FALSE(f->calculatedProperties.value("errorMessage").isEmpty());
        EXPECT_EQ(f->properties.value("errorMessage"), f->calculatedProperties.value("errorMessage"));
        EXPECT_EQ(live(f, "isLoading"), "0");
    }
}

// A refresh looks the current value up among the new rows. If found, it keeps the value and takes
// that row's text; if not, it chooses the first row; with no rows it empties both. Here the choice
// goes from b, Beto to b, Roberto, then to a, Ana, then to nothing.
TEST_F(DatasourceField, AChoiceSurvivesARefreshThatStillOffersIt) {
    auto f = origin0("cliente");
    runTask(f->initializeField());
    ASSERT_EQ(live(f, "value"), "a");
    // b is not the first row, so a refresh that chose afresh would show up as a.
    runTask(f->setProperty("value", "b")); // what the search screen writes
    runTask(f->setProperty("text", "Beto"));

    runTask(f->updateDatasource()); // the whole set-up again
    EXPECT_EQ(live(f, "value"), "b");
    EXPECT_EQ(live(f, "text"), "Beto");
    runTask(f->getDatasourceData());
    EXPECT_EQ(live(f, "value"), "b");

    // The row got a new name: the choice stays and takes the current text.
    db->exec("UPDATE ds_clientes SET name = 'Roberto' WHERE code = 'b'");
    // The table was changed behind the cache; without this the old name would still be served.
    BaseField::clearCache();
    runTask(f->getDatasourceData());
    EXPECT_EQ(live(f, "value"), "b");
    EXPECT_EQ(live(f, "text"), "Roberto");

    // The choice is gone: the first row instead.
    db->exec("DELETE FROM ds_clientes WHERE code = 'b'");
    BaseField::clearCache();
    runTask(f->getDatasourceData());
    EXPECT_EQ(live(f, "value"), "a");
    EXPECT_EQ(live(f, "text"), "Ana");

    // No rows at all: the choice is emptied and the state stored.
    db->exec("DELETE FROM ds_clientes");
    BaseField::clearCache();
    const auto rows = runTask(f->getDatasourceData());
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(live(f, "value"), "");
    EXPECT_EQ(live(f, "text"), "");
    // The emptied choice must reach the stored JSON too, or the store would still hold the lost
    // one.
    EXPECT_TRUE(storedRows().last().second.contains("\"value\":\"\""));
}

// Both fields build the same query text, so the second is served from the rows the first one read.
// That is why it starts on a although the row is already deleted, and why the cache has a single
// entry.
TEST_F(DatasourceField, OneQueryTextRunsOnceUntilTheCacheIsCleared) {
    auto first = origin0("uno");
    runTask(first->initializeField());
    db->exec("DELETE FROM ds_clientes WHERE code = 'a'"); // not seen while the rows are cached
    auto second = origin0("dos");
    runTask(second->initializeField());
    EXPECT_EQ(live(second, "value"), "a");
    EXPECT_EQ(PelmoDatasourceField::getDatasourceDataCache.size(), 1);

    // A push that changes data-source tables clears the rows through the engine's hook.
    FormEngine::connectHooks();
    // connectHooks has to come first, since it attaches the clearing of the cache to this hook.
    FormEngineHooks::datasourceTablesChanged();
    EXPECT_TRUE(PelmoDatasourceField::getDatasourceDataCache.isEmpty());
    auto third = origin0("tres");
    runTask(third->initializeField());
    EXPECT_EQ(live(third, "value"), "b");
}

// With externalSource 3 the SQL itself is in queryId, and queryValue and queryText name the result
// columns to use. Further columns, such as n, are allowed.
TEST_F(DatasourceField, QueryOriginRunsOneReadOnlyStatement) {
    auto zone = make<PelmoTextField>("zone");
    runTask(zone->setProperty("value", "N"));
    auto q = make<PelmoDatasourceField>(
        "q",
        PropertyMap::of(
            {{"externalSource", "3"},
             {"queryId", "SELECT code AS v, name AS t, 7 AS n FROM ds_clientes WHERE zone = [zone.value]"},
             {"queryValue", "v"},
             {"queryText", "t"}}));
    runTask(q->initializeField());
    EXPECT_EQ(live(q, "value"), "a");
    EXPECT_EQ(live(q, "text"), "Ana");
    // The key is the text after the field reference was replaced, so the same definition with
    // another zone gets an entry of its own.
    EXPECT_TRUE(PelmoDatasourceField::getDatasourceDataCache.contains(
        "SELECT code AS v, name AS t, 7 AS n FROM ds_clientes WHERE zone = 'N'"));

    // Writes and second statements are refused; the table is untouched.
    for (const QString& query :
         {QString("DELETE FROM ds_clientes"), QString("SELECT 1 AS v, 1 AS t; DROP TABLE ds_clientes"),
          QString("UPDATE ds_clientes SET name = 'x' RETURNING code AS v, name AS t")}) {
        // Three ways to write are tried: a plain DELETE, a DROP behind a valid SELECT, and an
        // UPDATE that returns rows in the expected columns just as a query would.
        auto bad = make<PelmoDatasourceField>(
            "bad",
            PropertyMap::of(
                {{"externalSource", "3"}, {"queryId", query}, {"queryValue", "v"}, {"queryText", "t"}}));
        runTask(bad->initializeField());
        EXPECT_FALSE(live(bad, "errorMessage").isEmpty()) << query.toStdString();
        // The next turn uses the id bad again, so this field is taken out of the register first.
        BaseField::formFields.remove(bad->fieldKey);
    }
    // One count covers the three statements: a deleted or renamed row would lower it, and a
    // dropped table would make the query fail.
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_clientes WHERE name <> 'x'").first().at(0).toLongLong(), 3);
}

// The field picks from the table's datasourceRows by its own row index. In row 1 it gets p2, even
// though the table's currentRow is 0. No query text is involved, so nothing is cached.
TEST_F(DatasourceField, TableRowOriginReadsTheRowsDataRow) {
    auto table = make<PelmoTableField>("lines");
    auto columns = std::make_shared<const QStringList>(QStringList{"code", "name"});
    // Both rows share one column list. The second has a null name, which comes out as the word
    // null and not as empty text.
    table->datasourceRows = {sql::Row(columns, {QString("p1"), QString("Uno")}),
                             sql::Row(columns, {QString("p2"), QVariant()})};
    table->calculatedProperties.set("currentRow", "0");
    const PropertyMap p =
        PropertyMap::of({{"externalSource", "2"}, {"queryValue", "code"}, {"queryText", "name"}});
    auto row1 = make<PelmoDatasourceField>("prod", p, "1", "lines");
    runTask(row1->initializeField());
    EXPECT_EQ(live(row1, "value"), "p2");
    EXPECT_EQ(live(row1, "text"), "null");
    EXPECT_TRUE(PelmoDatasourceField::getDatasourceDataCache.isEmpty());

    // A row past the data rows is an error; an empty table gives no rows.
    auto row5 = make<PelmoDatasourceField>("prod", p, "5", "lines");
    // Only the indexes 0 and 1 exist here.
    runTask(row5->initializeField());
    EXPECT_TRUE(live(row5, "errorMessage").contains("RangeError"));
    table->datasourceRows.clear();
    // Index 1 is past the end now as well, but with no data rows at all the choice is emptied.
    runTask(row1->getDatasourceData());
    EXPECT_EQ(live(row1, "value"), "");
}

// An externalSource of 1 yields no rows here, and the refresh treats that like an empty table: the
// earlier choice of 7 is removed.
TEST_F(DatasourceField, OtherOriginsOfferNothingAndClearAChoice) {
    auto f = make<PelmoDatasourceField>("x", PropertyMap::of({{"externalSource", "1"}}));
    f->calculatedProperties.set("value", "7");
    f->calculatedProperties.set("text", "Siete");
    const auto rows = runTask(f->getDatasourceData());
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(live(f, "value"), "");
    // A doubled quote inside a literal has to pass unchanged, or a filter on such a name would no
    // longer parse.
    EXPECT_EQ(PelmoDatasourceField::sanitizeWhereClause("name = 'O''Neil'"), "name = 'O''Neil'");
}

// c is not refreshed directly: losing the choice in f must recompute the formula that reads
// cliente.text. The lost text has to be empty and not null, because in SQL a null would turn the
// whole concatenation into null instead of <>.
TEST_F(DatasourceField, ALostChoiceRefreshesTheCalculatedFieldsThatReadIt) {
    auto f = origin0("cliente");
    runTask(f->initializeField());
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "'<' || [cliente.text] || '>'"}}));
    runTask(c->initializeField());
    EXPECT_EQ(live(c, "value"), "<Ana>");
    db->exec("DELETE FROM ds_clientes");
    BaseField::clearCache();
    runTask(f->getDatasourceData());
    EXPECT_EQ(live(c, "value"), "<>");
}

// The filter names no column, so it can be computed to a single value before any row is read. With
// lim at 10 the inner count is 10 and the zone is not empty, so it gives 1 and the customers are
// offered. With 20000000 the count takes too long.
TEST_F(DatasourceField, AFilterStoppedByItsBudgetKeepsTheChoiceAndSaysWhy) {
    auto zone = make<PelmoTextField>("zone");
    auto lim = make<PelmoTextField>("lim");
    runTask(zone->setProperty("value", "S"));
    runTask(lim->setProperty("value", "10"));
    // A filter computed whole from the fields: "1" offers every row.
    auto f = origin0("cliente", PropertyMap::of({{"filter", "[zone.value] <> '' AND (WITH RECURSIVE r(n) AS "
                                                            "(SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT "
                                                            "[lim.value]) SELECT count(*) FROM r) > 0"}}));
    runTask(f->initializeField());
    runTask(f->setProperty("value", "b"));
    runTask(f->setProperty("text", "Beto"));
    runTask(f->getDatasourceData());
    ASSERT_EQ(live(f, "value"), "b");
    ASSERT_EQ(live(f, "errorMessage"), "");
    // The filter's count runs past the formula's budget: no filter text, so the rows are not read
    // again and the choice stays.
    runTask(lim->setProperty("value", "20000000"));
    runTask(f->getDatasourceData());
    EXPECT_EQ(live(f, "value"), "b");
    EXPECT_EQ(live(f, "text"), "Beto");
    EXPECT_EQ(live(f, "errorMessage"), "La fórmula tardó demasiado y se detuvo");
    EXPECT_EQ(f->properties.value("errorMessage"), "La fórmula tardó demasiado y se detuvo");
    // Within its budget again, the error goes.
    runTask(lim->setProperty("value", "10"));
    runTask(f->getDatasourceData());
    EXPECT_EQ(live(f, "value"), "b");
    EXPECT_EQ(live(f, "errorMessage"), "");
}

// A query stopped for time is remembered as failed, so asking again does not pay for the same
// wait. Only a change of the tables, reported through the hook, lifts that, because the query
// might then end differently.
TEST_F(DatasourceField, AQueryStoppedByItsBudgetRunsAgainOnlyOnceItsTablesChange) {
    // Reading a column, the filter is no formula: it runs as the query, past its budget.
    auto f =
        origin0("lento", PropertyMap::of({{"filter", "length(name) + (WITH RECURSIVE slowq(n) AS (SELECT 1 "
                                                     "UNION ALL SELECT n + 1 FROM slowq LIMIT 2000000000) "
                                                     "SELECT count(*) FROM slowq) > 0"}}));
    int runs = 0;
    // The trace has to sit on the connection that runs the field's query; a statement run on
    // another one would not be counted.
    sqlite3* reader = runTask(DatabaseConnection::storeReader())->handle();
    // SQLite calls back when a statement starts, passing the pointer to runs as context and the
    // statement itself as the third argument. Only SQL that mentions slowq is counted, so other
    // reads on the same connection leave runs alone.
    sqlite3_trace_v2(
        reader, SQLITE_TRACE_STMT,
        [](unsigned, void* count, void* statement, void*) {
            if (QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))).contains("slowq"))
                ++*static_cast<int*>(count);
            return 0;
        },
        &runs);
    // The condition never holds, so this waits its full time and lets later turns begin. Without
    // it, the repeated requests would show only that the failure is remembered within one turn.
    const auto turn = [] { waitUntil([] { return false; }, 30); };
    runTask(f->initializeField());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(live(f, "errorMessage").contains("time limit")) << live(f, "errorMessage").toStdString();
    // Asked again in later turns, it says the same without running.
    for (int i = 0; i < 2; ++i) {
        turn();
        runTask(f->getDatasourceData());
        EXPECT_EQ(runs, 1);
    }
    EXPECT_TRUE(live(f, "errorMessage").contains("time limit"));
    // Its tables changed: it runs again.
    FormEngine::connectHooks();
    FormEngineHooks::datasourceTablesChanged();
    turn();
    runTask(f->getDatasourceData());
    EXPECT_EQ(runs, 2);
    // The callback holds the address of the local runs, while the connection can live on after the
    // test, so the trace must be removed before returning.
    sqlite3_trace_v2(reader, 0, nullptr, nullptr);
}
