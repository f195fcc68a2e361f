#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_validation_field.h"
#include "forms/formula_engine.h"
#include "store/database_connection.h"

namespace {
class FormulaEngine : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        a = make<PelmoTextField>(QStringLiteral("a"));
        calc = make<PelmoCalculatedField>(QStringLiteral("c"));
    }
    void setLive(const std::shared_ptr<BaseField>& f, const QString& key, const QString& value) {
        f->calculatedProperties.set(key, value);
    }
    QString eval(const QString& formula, BaseField::FormulaUse use = BaseField::FormulaUse::Shown) {
        return runTask(calc->calculateFormula(formula, use));
    }

    std::shared_ptr<PelmoTextField> a;
    std::shared_ptr<PelmoCalculatedField> calc;
};
} // namespace

TEST_F(FormulaEngine, FirstEvaluationIsQuotedAndLaterOnesBareUntilTheCachesAreCleared) {
    EXPECT_EQ(eval("5 + 1"), "'6'");
    EXPECT_EQ(eval("5 + 1"), "6");
    BaseField::clearCache();
    EXPECT_EQ(eval("5 + 1"), "'6'");
    EXPECT_EQ(eval(""), "''");
    EXPECT_EQ(eval("'a' || 'b'"), "'ab'");
    EXPECT_EQ(eval("'a' || 'b'"), "ab");
}

TEST_F(FormulaEngine, AResultReadFromFieldsIsPlainWhenShownAndOneLiteralInSql) {
    using Use = BaseField::FormulaUse;
    struct Case {
        const char* formula;
        Use use;
        const char* first;
        const char* later; // from the caches
    };
    const Case cases[] = {
        {"[a.value] + 1", Use::Shown, "6", "6"},
        {"[a.value] + 1", Use::Sql, "'6'", "6"}, // a number reads the same bare
        {"'a' || [a.value]", Use::Shown, "a5", "a5"},
        {"'a' || [a.value]", Use::Sql, "'a5'", "'a5'"},
        // Not SQL: the text is its own value, with the value as typed when shown.
        {"Lineas de [a.value]", Use::Shown, "Lineas de 5", "Lineas de 5"},
        {"Lineas de [a.value]", Use::Sql, "Lineas de '5'", "Lineas de '5'"},
    };
    setLive(a, "value", "5");
    for (const auto& c : cases) {
        BaseField::clearCache();
        EXPECT_EQ(runTask(calc->calculateFormula(c.formula, c.use)), QString::fromUtf8(c.first)) << c.formula;
        EXPECT_EQ(runTask(calc->calculateFormula(c.formula, c.use)), QString::fromUtf8(c.later)) << c.formula;
    }
    // Only the properties a type runs as SQL take the literal.
    EXPECT_EQ(calc->formulaUse("value"), Use::Shown);
    auto table = make<PelmoTableField>("t");
    EXPECT_EQ(table->formulaUse("sql"), Use::Sql);
    EXPECT_EQ(table->formulaUse("label"), Use::Shown);
    auto source = make<PelmoDatasourceField>("d");
    for (const char* key : {"filter", "queryId", "order", "valueColumn", "textColumn", "tableName"})
        EXPECT_EQ(source->formulaUse(key), Use::Sql) << key;
    EXPECT_EQ(source->formulaUse("value"), Use::Shown);
}

TEST_F(FormulaEngine, ReferencedValuesBecomeOneTextLiteral) {
    struct Case {
        const char* value;
        const char* formula;
        const char* sql; // the first evaluation for SQL shows the literal
        const char* shown;
    };
    const Case cases[] = {
        {"'7'", "[a.value]", "'7'", "7"},         // one pair of outer quotes dropped
        {"it's", "[a.value]", "'it''s'", "it's"}, // quote doubled inside the literal and the result
        {"'''", "length([a.value])", "'0'", "0"}, // a lone quote left after stripping counts as empty
        {"5", "[a.value] || '-' || [a.value]", "'5-5'", "5-5"},
        {"10", "[a.value] > '9'", "'0'", "0"}, // two literals compare as texts
    };
    for (const auto& c : cases) {
        BaseField::clearCache();
        setLive(a, "value", c.value);
        EXPECT_EQ(runTask(calc->calculateFormula(c.formula, BaseField::FormulaUse::Sql)),
                  QString::fromUtf8(c.sql))
            << c.formula << " with " << c.value;
        EXPECT_EQ(eval(c.formula), QString::fromUtf8(c.shown)) << c.formula << " with " << c.value;
    }
}

TEST_F(FormulaEngine, LiveValueFirstThenDefinitionThenEmpty) {
    a->properties.set("hint", "from definition");
    EXPECT_EQ(eval("[a.hint]"), "from definition");
    setLive(a, "hint", "live");
    EXPECT_EQ(eval("[a.hint]"), "live");
    EXPECT_EQ(eval("'<' || [a.nothing] || '>'"), "<>");
    setLive(a, "value", "O'Brien");
    EXPECT_EQ(eval("Pedido de [a.value] [ghost.value]"), "Pedido de O'Brien ");
}

TEST_F(FormulaEngine, MissingFieldsAndBadReferencesBecomeEmptyLiteralsWithTheirWarnings) {
    // Shown, a formula that reads fields gives its plain text, whether or not they were found.
    EXPECT_EQ(eval("'x' || [ghost.value]"), "x");
    EXPECT_TRUE(
        logged("Warning: Field ghost not found. May be circular reference or field not created yet."));
    EXPECT_EQ(eval("'y' || [lonely]"), "y");
    EXPECT_TRUE(log.filter("Warning: Error parsing field reference [lonely]: ").size() == 1)
        << log.join('\n').toStdString();
    // Plain words after substitution are their own value.
    EXPECT_EQ(eval("hola mundo"), "hola mundo");
    // An empty result of a cached evaluation is reported and replaced.
    EXPECT_EQ(eval("''"), "''");
    EXPECT_EQ(eval("''"), "''");
    EXPECT_TRUE(logged("Warning: queryDB returned empty result for formula: ''"));
}

TEST_F(FormulaEngine, ParentReferenceFromATableRowReadsTheMainForm) {
    setLive(a, "value", "main");
    auto rowField = make<PelmoCalculatedField>("q", {}, "2", "table1");
    auto sameRow = make<PelmoTextField>("a", {}, "2", "table1");
    sameRow->calculatedProperties.set("value", "row");
    EXPECT_EQ(runTask(rowField->calculateFormula("[_parent.a.value]")), "main");
    // The same working text, now from the caches.
    EXPECT_EQ(runTask(rowField->calculateFormula("[whatever.a.value.extra]")), "main");
    EXPECT_EQ(runTask(rowField->calculateFormula("[a.value] || '/'")), "row/");
}

TEST_F(FormulaEngine, RealResultsAreSQLitesOwnText) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.5 * 4", "'6.0'"},
        {"0.1 + 0.2", "'0.3'"},
        {"1.15 * 100", "'115.0'"},
        {"0.1 * 3", "'0.3'"},
        {"2.0 / 3", "'0.666666666666667'"},
        {"'5' + 1", "'6'"},
        {"1e21 * 10", "'1.0e+22'"},
        {"NULL", "'null'"},
        {"1e308 * 10", "'Inf'"},
        {"-1e308 * 10", "'-Inf'"},
    };
    for (const auto& [formula, text] : cases)
        EXPECT_EQ(eval(formula), QString::fromUtf8(text)) << formula;
    // Read from a field: the same text, shown bare.
    setLive(a, "value", "1.15");
    EXPECT_EQ(eval("[a.value] * 100"), "115.0");
    EXPECT_EQ(FormulaText::valueText(QVariant(4.0)), "4.0");
}

TEST_F(FormulaEngine, SelectExpressionsOnlyInTheTypesListedProperties) {
    EXPECT_TRUE(runTask(calc->isFormula("value", "1")));
    EXPECT_TRUE(runTask(calc->isFormula("formula", "'x'")));
    EXPECT_FALSE(runTask(calc->isFormula("label", "1")));
    EXPECT_TRUE(runTask(calc->isFormula("label", "Total [a.value]")));
    EXPECT_FALSE(runTask(calc->isFormula("value", "")));
    EXPECT_FALSE(runTask(calc->isFormula("value", "no such column")));
    EXPECT_FALSE(runTask(calc->isFormula("value", "1; SELECT 2")));
    EXPECT_FALSE(runTask(a->isFormula("value", "1")));
}

TEST_F(FormulaEngine, MobileActionSubstitutionStopsAtTheFirstMissingField) {
    setLive(a, "value", "O'Brien");
    const auto sub = [](const QString& formula) {
        return runTask(BaseField::calculateFormulaForMobileActions(formula, "-1", 3, "g", 7, 12, "null", 99));
    };
    EXPECT_EQ(sub("UPDATE t SET n = [a.value]"), "UPDATE t SET n = 'O''Brien'");
    EXPECT_EQ(sub("[ghost.value] and [a.value]"), "[ghost.value] and [a.value]");
    EXPECT_EQ(sub("[a.value] and [ghost.value] and [a.value]"), "'O''Brien' and [ghost.value] and [a.value]");
}

TEST_F(FormulaEngine, TypedValuesStayInsideTheirLiterals) {
    // a holds the text of b's reference, b an attempt to leave its quotes.
    auto b = make<PelmoTextField>("b");
    setLive(a, "value", "[b.value]");
    setLive(b, "value", "x' OR 1=1 --");
    // A filter: its text runs as SQL.
    const QString filter = eval("name = [a.value] AND code = [b.value]", BaseField::FormulaUse::Sql);
    EXPECT_EQ(filter, "name = '[b.value]' AND code = 'x'' OR 1=1 --'");

    // The substituted filter run against a real table finds no extra rows and no schema names.
    db->exec("CREATE TABLE ds_probe (name TEXT, code TEXT)");
    db->execute("INSERT INTO ds_probe VALUES ('n1', 'c1'), ('[b.value]', 'other')");
    EXPECT_TRUE(db->query("SELECT * FROM ds_probe WHERE " + filter).isEmpty());
    const auto all = db->query("SELECT name FROM ds_probe WHERE " + filter + " UNION SELECT 'guard'");
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().at(0).toString(), "guard");
    db->exec("DROP TABLE ds_probe");
}

TEST_F(FormulaEngine, TheScratchEvaluatorRunsOneBoundedReadOnlyStatement) {
    setLive(a, "value", "0");
    const QString runaway = "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT "
                            "count(*) FROM r) + [a.value]";
    const QString result = eval(runaway);
    EXPECT_EQ(result, ""); // stopped: no value, never the text itself
    // What an expression may not do on the scratch database.
    for (const char* statement :
         {"SELECT 1; SELECT 2", "ATTACH DATABASE 'x.db' AS x", "PRAGMA user_version = 3", "CREATE TABLE t(x)",
          "SELECT zeroblob(100000000)", "SELECT count(*) FROM dbstat", "SELECT sql FROM sqlite_stmt"}) {
        EXPECT_THROW(DatabaseConnection::evaluate(statement), sql::SqlError) << statement;
    }
    EXPECT_EQ(DatabaseConnection::evaluate("SELECT 2 AS value").value("value").toLongLong(), 2);
    EXPECT_EQ(eval("(SELECT count(*) FROM sqlite_master) || ''"), "'0'");
}

TEST_F(FormulaEngine, LongValuesGiveTheResultsOfShortOnes) {
    auto b = make<PelmoTextField>("b");
    auto longer = make<PelmoTextField>("l");
    // Every quote would double in a literal; the value starts and ends with a letter, so it is
    // taken as it is.
    for (const qsizetype size : {qsizetype(6), qsizetype(50000), qsizetype(500000)}) {
        SCOPED_TRACE(size);
        BaseField::clearCache();
        const QString value = "a" + QString(size - 2, QLatin1Char('\'')) + "z";
        setLive(a, "value", value);
        setLive(b, "value", value);
        setLive(longer, "value", value + "z");
        const std::pair<const char*, QString> cases[] = {
            {"length([a.value])", QString::number(size)},
            {"[a.value] = ''", "0"},
            {"[a.value] <> ''", "1"},
            {"[a.value] = [b.value]", "1"},
            {"[a.value] = [l.value]", "0"},
            {"substr([a.value], -2)", "'z"},
            {"[a.value]", value},
        };
        for (const auto& [formula, expected] : cases) {
            EXPECT_EQ(eval(formula), expected) << formula;
            EXPECT_EQ(eval(formula), expected) << formula << " (from the caches)";
        }
        EXPECT_EQ(calc->calculatedProperties.value("errorMessage"), "");

        // Validations built on it block, or let the form go, as for a short value.
        auto blocks = make<PelmoValidationField>(
            "largo",
            PropertyMap::of({{"validation", "length([a.value]) > 3"}, {"message", "Demasiado largo"}}));
        auto passes = make<PelmoValidationField>(
            "vacio", PropertyMap::of({{"validation", "[a.value] = ''"}, {"message", "Falta el valor"}}));
        runTask(blocks->initializeField());
        runTask(passes->initializeField());
        EXPECT_FALSE(runTask(blocks->validateField()).isValid);
        EXPECT_TRUE(runTask(passes->validateField()).isValid);
        BaseField::formFields.remove(blocks->fieldKey);
        BaseField::formFields.remove(passes->fieldKey);
    }
}

TEST_F(FormulaEngine, OneFieldsValueResultsNeverSwitchOffAnothersRule) {
    auto amount = make<PelmoTextField>("q");
    setLive(amount, "value", "10");
    // The seller types the very text of another field's rule, and a calculated field copies it.
    const QString rule = "[q.value] + 0 > 5";
    setLive(a, "value", rule);
    auto copy = make<PelmoCalculatedField>("copia", PropertyMap::of({{"formula", "[a.value]"}}));
    runTask(copy->initializeField());
    ASSERT_EQ(copy->calculatedProperties.value("value"), rule);
    // For the copy the text stays data.
    EXPECT_FALSE(runTask(copy->isFormula("value", rule)));

    auto check =
        make<PelmoValidationField>("tope", PropertyMap::of({{"validation", rule}, {"message", "Máximo 5"}}));
    runTask(check->initializeField());
    EXPECT_NE(check->calculatedProperties.value("validation"), rule);
    const ValidationResult result = runTask(check->validateField());
    EXPECT_FALSE(result.isValid);
    EXPECT_EQ(result.message, "Máximo 5");
}

TEST_F(FormulaEngine, AFormulaStoppedByItsBudgetIsAnErrorAndNothingOfItIsKept) {
    const QString stopped = "La fórmula tardó demasiado y se detuvo";
    const QString count = "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT [a.value]) "
                          "SELECT count(*) FROM r)";
    setLive(a, "value", "20000000");
    auto slow = make<PelmoCalculatedField>("lento", PropertyMap::of({{"formula", count}}));
    runTask(slow->initializeField());
    const auto sentValue = [](const std::shared_ptr<BaseField>& f) {
        const QString xml = runTask(f->toFilledFieldXml());
        const qsizetype start = xml.indexOf("<value>");
        return start < 0 ? QString("absent") : xml.mid(start + 7, xml.indexOf("</value>") - start - 7);
    };
    EXPECT_EQ(slow->calculatedProperties.value("value"), "");
    EXPECT_EQ(sentValue(slow), "");
    EXPECT_EQ(slow->calculatedProperties.value("errorMessage"), stopped);
    // No value of it was kept: each evaluation with the same inputs fails again.
    for (int i = 0; i < 2; ++i) {
        log.clear();
        EXPECT_EQ(runTask(slow->calculateFormula(count)), "");
        EXPECT_TRUE(log.join('\n').contains("Error: Final queryDB execution failed for formula: "))
            << log.join('\n').toStdString();
    }
    // Within its budget the same formula counts, and the error goes (the key comes in a turn of
    // the window's own).
    waitUntil([] { return false; }, 30);
    runTask(a->setProperty("value", "20000"));
    EXPECT_EQ(slow->calculatedProperties.value("value"), "20000");
    EXPECT_EQ(slow->calculatedProperties.value("errorMessage"), "");

    // A bare expression (no reference) that runs out of time is still an expression, not its text.
    const QString bare = QString(count).replace("[a.value]", "20000000");
    auto bareSlow = make<PelmoCalculatedField>("lentoSolo", PropertyMap::of({{"formula", bare}}));
    runTask(bareSlow->initializeField());
    EXPECT_NE(bareSlow->calculatedProperties.value("value"), bare);
    EXPECT_EQ(sentValue(bareSlow), "");
    EXPECT_EQ(bareSlow->calculatedProperties.value("errorMessage"), stopped);
}
