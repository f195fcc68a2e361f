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
    QStringList named;    // the ds_people codes whose name is the text
    bool overCap = false; // longer than a formula takes: the evaluation ends with an error line
};

QList<Typed> typedCases() {
    return {{"injection", "x' OR 1=1 --", {}},
            {"apostrophe", "O'Brien", {"2"}},
            {"reference", "[c.value]", {"3"}},
            {"nul", QString("a") + QChar(0) + QString("b"), {}},
            {"nul between accents", QString::fromUtf8("ñ") + QChar(0) + QString::fromUtf8("€"), {}},
            {"past the cap", QString(FormulaText::maxValueLength + 1, QLatin1Char('x')), {}, true}};
}

const QString capError = QStringLiteral("longer than %1 characters").arg(FormulaText::maxValueLength);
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

TEST_F(TypedValues, FormulasGiveBackThePlainTextAndSqlOneLiteral) {
    using Use = BaseField::FormulaUse;
    auto b = make<PelmoCalculatedField>("b");
    for (const auto& t : typedCases()) {
        for (const Use use : {Use::Shown, Use::Sql}) {
            SCOPED_TRACE(std::string(t.name) + (use == Use::Sql ? " / sql" : " / shown"));
            BaseField::clearCache();
            log.clear();
            runTask(a->setProperty("value", t.text));
            // The second evaluation of each formula meets the caches.
            for (const QString formula : {"[a.value]", "[a.value]", "[a.value] || ''", "[a.value] || ''"}) {
                const QString result = runTask(b->calculateFormula(formula, use));
                if (t.overCap) {
                    // The formula fails: nothing shown, the empty literal in SQL.
                    EXPECT_EQ(result, use == Use::Sql ? "''" : "");
                    continue;
                }
                // Shown: the text as typed; in SQL: one literal with its quotes doubled. Every time,
                // and never a formula again.
                EXPECT_EQ(result, use == Use::Sql ? FormulaText::quoted(t.text) : t.text)
                    << formula.toStdString();
                EXPECT_FALSE(runTask(b->isFormula("value", result))) << result.toStdString();
            }
            if (t.overCap) {
                EXPECT_TRUE(log.join('\n').contains(capError)) << log.join('\n').toStdString();
                continue;
            }
            // A number: bare when shown; for SQL, as any result not read as text, quoted the first time.
            const QString length = QString::number(t.text.size());
            EXPECT_EQ(runTask(b->calculateFormula("length([a.value]) || ''", use)),
                      use == Use::Sql ? FormulaText::quoted(length) : length);
        }
    }

    // A definition that reads the typed text once is not computed a second time as a formula.
    BaseField::clearCache();
    runTask(a->setProperty("value", "[c.value]"));
    auto label = make<PelmoTextField>("l", PropertyMap::of({{"label", "[a.value]"}}));
    runTask(label->initializeField());
    EXPECT_EQ(label->calculatedProperties.value("label"), "[c.value]");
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
        {"query",
         PropertyMap::of({{"externalSource", "3"},
                          {"queryId", "SELECT code AS v, name AS t FROM ds_people WHERE name = [a.value]"},
                          {"queryValue", "v"},
                          {"queryText", "t"}})},
        // A filter that is only the reference: its literal is the whole condition, a text, so
        // no row, however often it is evaluated.
        {"bare filter", PropertyMap::of({{"externalSource", "0"},
                                         {"origin", "9"},
                                         {"value", "code"},
                                         {"text", "name"},
                                         {"filter", "[a.value]"}})},
    };
    db->execute(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (9, 'gente', 'ds_people', 0, 'code,name')");
    for (const auto& r : readers) {
        const bool bare = QString(r.name) == "bare filter";
        for (const auto& t : typedCases()) {
            SCOPED_TRACE(std::string(r.name) + " / " + t.name);
            BaseField::clearCache();
            log.clear();
            runTask(a->setProperty("value", t.text));
            // Set up twice: the second time every evaluation comes from the caches.
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(pass);
                QString error;
                const QStringList codes = offered(make<PelmoDatasourceField>("d", r.definition), &error);
                EXPECT_EQ(codes, bare ? QStringList{} : t.named);
                if (t.overCap) {
                    EXPECT_TRUE(log.join('\n').contains(capError));
                    continue;
                }
                // SQL reads a NUL as the end of the statement: a bare literal holding one is refused.
                if (bare && t.text.contains(QChar(0)))
                    EXPECT_TRUE(error.contains("NUL")) << error.toStdString();
                else
                    EXPECT_EQ(error, "");
            }
            if (t.overCap)
                continue;
            // Both set-ups ran the one statement (none when refused), which holds the text only
            // inside its literal.
            const QStringList run = PelmoDatasourceField::getDatasourceDataCache.keys();
            ASSERT_EQ(run.size(), bare && t.text.contains(QChar(0)) ? 0 : 1);
            for (QString statement : run) {
                EXPECT_TRUE(statement.contains(FormulaText::literal(FormulaText::escaped(t.text))) ||
                            statement.contains(FormulaText::quoted(t.text)))
                    << statement.toStdString();
                statement.remove(FormulaText::literal(FormulaText::escaped(t.text)));
                statement.remove(FormulaText::quoted(t.text));
                EXPECT_FALSE(statement.contains(t.text)) << statement.toStdString();
            }
        }
    }
}

TEST_F(TypedValues, AValuePastTheCapFailsTheFormulaAndTheFieldSaysWhy) {
    using Use = BaseField::FormulaUse;
    auto b = make<PelmoCalculatedField>("b");
    const QString message = QStringLiteral("El valor de a.value es demasiado largo para una fórmula "
                                           "(más de %1 caracteres)")
                                .arg(FormulaText::maxValueLength);
    const QString formula = "'<' || [a.value] || '>' || length([a.value])";
    // Past the cap the formula is never computed with the value changed.
    for (const qsizetype size : {FormulaText::maxValueLength + 1, qsizetype(5000000)}) {
        SCOPED_TRACE(size);
        BaseField::clearCache();
        log.clear();
        runTask(a->setProperty("value", QString(size, QLatin1Char('x'))));
        EXPECT_EQ(runTask(b->calculateFormula(formula)), "");
        EXPECT_EQ(runTask(b->calculateFormula(formula, Use::Sql)), "''");
        EXPECT_TRUE(log.join('\n').contains(capError)) << log.join('\n').toStdString();
        EXPECT_EQ(b->calculatedProperties.value("errorMessage"), message);
        EXPECT_EQ(b->properties.value("errorMessage"), message);
    }
    // Once the value is taken whole again, the message goes.
    runTask(a->setProperty("value", "abc"));
    EXPECT_EQ(runTask(b->calculateFormula(formula)), "<abc>3");
    EXPECT_EQ(b->calculatedProperties.value("errorMessage"), "");
    EXPECT_EQ(b->properties.value("errorMessage"), "");

    // A value within the cap is taken whole, however long its literal with every quote doubled.
    const QString quotes = "x" + QString(FormulaText::maxValueLength - 2, QLatin1Char('\'')) + "x";
    runTask(a->setProperty("value", quotes));
    EXPECT_EQ(runTask(b->calculateFormula("length([a.value] || [a.value])")),
              QString::number(2 * FormulaText::maxValueLength));
    EXPECT_EQ(runTask(b->calculateFormula("[a.value]")), quotes);
    EXPECT_EQ(b->calculatedProperties.value("errorMessage"), "");

    runTask(a->setProperty("value", QString(5000000, QLatin1Char('x'))));
    QString error;
    const QStringList codes =
        offered(make<PelmoDatasourceField>(
                    "q", PropertyMap::of({{"externalSource", "3"},
                                          {"queryId", "SELECT code AS v, name AS t FROM ds_people "
                                                      "WHERE name = [a.value]"},
                                          {"queryValue", "v"},
                                          {"queryText", "t"}})),
                &error);
    EXPECT_TRUE(codes.isEmpty());
}
