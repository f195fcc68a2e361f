#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/formula_engine.h"

// What a user types is data wherever a formula or a row source reads it: it reaches SQL only as
// one literal with its quotes doubled, comes back as the same text, and is never read again as a
// reference.
namespace {
struct Typed {
    const char* name;
    QString text;
};

QList<Typed> typedCases() {
    return {{"injection", "x' OR 1=1 --"},
            {"apostrophe", "O'Brien"},
            {"reference", "[c.value]"},
            {"nul", QString("a") + QChar(0) + QString("b")},
            {"nul between accents", QString::fromUtf8("ñ") + QChar(0) + QString::fromUtf8("€")}};
}
} // namespace

class TypedValues : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        db->exec("CREATE TABLE IF NOT EXISTS ds_people (code TEXT, name TEXT)");
        db->exec("DELETE FROM ds_people");
        db->execute("INSERT INTO ds_people VALUES ('1', 'Ana'), ('2', ?), ('3', '[c.value]'), ('4', 'x')",
                    {QStringLiteral("O'Brien")});
        a = make<PelmoTextField>("a");
        c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "'secret ' || 1"}}));
        runTask(c->initializeField());
    }

    // The rows a data-source field offers once set up, as "code" values; its error in `error`.
    QStringList offered(const std::shared_ptr<PelmoDatasourceField>& f, QString* error) {
        runTask(f->initializeField());
        *error = f->calculatedProperties.value("errorMessage");
        QStringList codes;
        for (const auto& rows : PelmoDatasourceField::getDatasourceDataCache)
            for (const auto& row : rows)
                codes << row.at(0).toString();
        BaseField::formFields.remove(f->fieldKey);
        return codes;
    }

    std::shared_ptr<PelmoTextField> a;
    std::shared_ptr<PelmoCalculatedField> c;
};

TEST_F(TypedValues, FormulasGiveBackThePlainText) {
    auto b = make<PelmoCalculatedField>("b");
    for (const auto& t : typedCases()) {
        SCOPED_TRACE(t.name);
        BaseField::clearCache();
        runTask(a->setProperty("value", t.text));
        const QString first = runTask(b->calculateFormula("[a.value]"));
        const QString second = runTask(b->calculateFormula("[a.value]"));
        EXPECT_EQ(FormulaText::plainValue(first), t.text) << first.toStdString();
        EXPECT_EQ(second, t.text);
        EXPECT_EQ(FormulaText::plainValue(runTask(b->calculateFormula("[a.value] || ''"))), t.text);
        EXPECT_EQ(runTask(b->calculateFormula("length([a.value]) || ''")), QString("'%1'").arg(t.text.size()));
    }

    // A definition that reads the typed text once is not computed a second time as a formula.
    BaseField::clearCache();
    runTask(a->setProperty("value", "[c.value]"));
    auto label = make<PelmoTextField>("l", PropertyMap::of({{"label", "[a.value]"}}));
    runTask(label->initializeField());
    EXPECT_EQ(FormulaText::plainValue(label->calculatedProperties.value("label")), "[c.value]");
}

TEST_F(TypedValues, RowSourcesTakeTheTextAsOneLiteral) {
    struct Reader {
        const char* name;
        PropertyMap definition;
    };
    const QList<Reader> readers{
        {"filter", PropertyMap::of({{"externalSource", "0"},
                                    {"origin", "9"},
                                    {"value", "code"},
                                    {"text", "name"},
                                    {"filter", "name = [a.value]"}})},
        {"query", PropertyMap::of({{"externalSource", "3"},
                                   {"queryId", "SELECT code AS v, name AS t FROM ds_people WHERE name = [a.value]"},
                                   {"queryValue", "v"},
                                   {"queryText", "t"}})},
        // A filter that is only the reference: its literal is the whole condition. (Once the
        // evaluation is cached its bare text is the condition, which fails to compile, or lists
        // rows of the store that only the read-only connection reaches.)
        {"bare filter", PropertyMap::of({{"externalSource", "0"},
                                         {"origin", "9"},
                                         {"value", "code"},
                                         {"text", "name"},
                                         {"filter", "[a.value]"}})},
    };
    db->execute("INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
                "VALUES (9, 'gente', 'ds_people', 0, 'code,name')");
    const QMap<QString, QStringList> expected{
        {"injection", {}}, {"apostrophe", {"2"}}, {"reference", {"3"}}, {"nul", {}}};
    for (const auto& r : readers) {
        for (const auto& t : typedCases()) {
            SCOPED_TRACE(std::string(r.name) + " / " + t.name);
            BaseField::clearCache();
            runTask(a->setProperty("value", t.text));
            QString error;
            const QStringList codes = offered(make<PelmoDatasourceField>("d", r.definition), &error);
            if (QString(r.name) == "bare filter") {
                EXPECT_EQ(codes, QStringList{}); // not every row, not the typed one
                continue;
            }
            EXPECT_EQ(error, "");
            EXPECT_EQ(codes, expected.value(t.name));
            // The text went in as one literal: the statement holds it quoted and doubled.
            const QStringList run = PelmoDatasourceField::getDatasourceDataCache.keys();
            ASSERT_EQ(run.size(), 1);
            EXPECT_TRUE(run.first().contains(FormulaText::literal(FormulaText::escaped(t.text))) ||
                        run.first().contains(FormulaText::quoted(t.text)))
                << run.first().toStdString();
        }
    }
}

TEST_F(TypedValues, AnOverlongValueEndsTheEvaluationWithAnError) {
    auto b = make<PelmoCalculatedField>("b");
    runTask(a->setProperty("value", QString(5000000, QLatin1Char('x'))));
    EXPECT_EQ(runTask(b->calculateFormula("length([a.value]) || ''")), "''");
    EXPECT_TRUE(log.join('\n').contains("longer than 100000 characters")) << log.join('\n').toStdString();

    QString error;
    const QStringList codes = offered(
        make<PelmoDatasourceField>("q", PropertyMap::of({{"externalSource", "3"},
                                                         {"queryId", "SELECT code AS v, name AS t FROM ds_people "
                                                                     "WHERE name = [a.value]"},
                                                         {"queryValue", "v"},
                                                         {"queryText", "t"}})),
        &error);
    EXPECT_TRUE(codes.isEmpty());
}
