#include "form_fixture.h"

#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/row_source.h"

#include <QFile>
#include <QTemporaryDir>

// Row sources are server-written SQL: whatever one says, it only reads, within a time budget and
// a cap on its rows, and the program's own connection to "Pelmo.db" stays as it was.
class RowSourceLimits : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        db->exec("CREATE TABLE IF NOT EXISTS ds_zonas (code TEXT, name TEXT)");
        db->exec("DELETE FROM ds_zonas");
        db->exec("INSERT INTO ds_zonas VALUES ('n', 'Norte'), ('s', 'Sur')");
    }

    // A data-source field of origin "3" over `query`, set up; its error text.
    QString errorOfQuery(const QString& query) {
        auto field = make<PelmoDatasourceField>(
            "q", PropertyMap::of(
                     {{"externalSource", "3"}, {"queryId", query}, {"queryValue", "v"}, {"queryText", "t"}}));
        runTask(field->initializeField());
        const QString error = field->calculatedProperties.value("errorMessage");
        BaseField::formFields.remove(field->fieldKey);
        return error;
    }

    qint64 pragma(const char* name) {
        return db->query(QString("PRAGMA %1").arg(name)).first().at(0).toLongLong();
    }
};

TEST_F(RowSourceLimits, HostileSourcesEndInAnErrorAndLeaveTheMainConnectionAsItWas) {
    QTemporaryDir elsewhere;
    const QString attached = elsewhere.filePath("attached.db");
    const QString endless =
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT max(n) AS v, 'x' AS t FROM r";
    struct Case {
        QString query;
        const char* error; // a part of the field's error text
    };
    const QList<Case> cases{
        {"BEGIN", "may only read"},
        {"BEGIN IMMEDIATE", "may only read"},
        {"SAVEPOINT s", "may only read"},
        {"COMMIT", "may only read"},
        {QString("ATTACH DATABASE '%1' AS other").arg(attached), "may only read"},
        {"PRAGMA query_only = 1", "may only read"},
        {"PRAGMA journal_mode = DELETE", "may only read"},
        {"PRAGMA writable_schema = 1", "may only read"},
        {"DELETE FROM ds_zonas RETURNING code AS v, name AS t", "may only read"},
        {endless, "time limit"},
        {"SELECT code AS v, name AS t FROM ds_zonas; DELETE FROM ds_zonas", "only one statement"},
    };
    for (const auto& c : cases) {
        const QString error = errorOfQuery(c.query);
        EXPECT_TRUE(error.contains(c.error)) << c.query.toStdString() << " gave: " << error.toStdString();
    }

    // The main connection: no open transaction, writes allowed, journal and attachments unchanged.
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(pragma("query_only"), 0);
    EXPECT_EQ(db->query("PRAGMA journal_mode").first().at(0).toString(), "wal");
    EXPECT_EQ(db->query("PRAGMA database_list").size(), 1);
    EXPECT_FALSE(QFile::exists(attached));
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_zonas").first().at(0).toLongLong(), 2);

    // A write of the program lands and survives a restart.
    db->execute("INSERT INTO ds_zonas VALUES ('e', 'Este')");
    DatabaseHandler::closeForTesting();
    db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("SELECT count(*) FROM ds_zonas WHERE code = 'e'").first().at(0).toLongLong(), 1);

    // A row source sees what the program has just committed.
    db->execute("INSERT INTO ds_zonas VALUES ('o', 'Oeste')");
    EXPECT_EQ(runTask(RowSource::query("SELECT name FROM ds_zonas WHERE code = 'o'")).size(), 1);
    EXPECT_TRUE(errorOfQuery("SELECT code AS v, name AS t FROM ds_zonas").isEmpty());
    // A count reads the table but none of its columns.
    EXPECT_EQ(runTask(RowSource::query("SELECT count(*) FROM ds_zonas")).first().at(0).toLongLong(), 4);
}

TEST_F(RowSourceLimits, RowsPastTheCapEndInAnError) {
    const QString many = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 3000000) "
                         "SELECT n AS v, n AS t FROM r";
    EXPECT_TRUE(errorOfQuery(many).contains("at most 100000 rows")) << errorOfQuery(many).toStdString();
    EXPECT_EQ(
        runTask(RowSource::query("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 3) "
                                 "SELECT n FROM r",
                                 3))
            .size(),
        3);

    // A table takes fewer rows than a dropdown: each row becomes a set of fields.
    auto table = make<PelmoTableField>("lines", PropertyMap::of({{"sql", many}, {"tableXML", "<fields/>"}}));
    runTask(table->initializeField());
    EXPECT_TRUE(table->calculatedProperties.value("errorMessage")
                    .contains(QString("at most %1 rows").arg(RowSource::maxTableRows)))
        << table->calculatedProperties.value("errorMessage").toStdString();
    EXPECT_TRUE(table->datasourceRows.isEmpty());
    EXPECT_EQ(table->calculatedProperties.value("isLoading"), "0");
}

// Bytes are capped as rows are: large values end the source before they are held.
TEST_F(RowSourceLimits, BytesPastTheCapEndInAnError) {
    const QString large = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 60) "
                          "SELECT n AS v, zeroblob(9000000) AS t FROM r";
    const QString error = errorOfQuery(large);
    EXPECT_TRUE(error.contains(QString("at most %1 bytes").arg(RowSource::maxBytes))) << error.toStdString();
    // Texts count too, and what fits under the cap is given whole.
    const QString texts = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT %1) "
                          "SELECT n, printf('%.*c', 1000000, 'x') AS t FROM r";
    EXPECT_THROW(runTask(RowSource::query(texts.arg(40))), sql::SqlError);
    // A few megabytes, far from the time budget even on a busy machine.
    const auto rows = runTask(RowSource::query(texts.arg(4)));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.last().at(1).toString().size(), 1000000);
}
