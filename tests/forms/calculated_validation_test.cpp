/*
 * Checks how calculated and validation fields turn a formula into a live result, and what they do
 * when it cannot be computed. A field keeps its configured texts in properties and its current
 * results in calculatedProperties; the tests write to the second map directly to set up a state
 * without setting off a recomputation. Setting a value that a formula refers to, through
 * setProperty, makes the dependent field compute again. First results are stored in quoted form
 * and recomputed ones plain, so the expected strings differ on purpose. For a validation field a
 * true condition means that the rule is broken.
 */
#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_validation_field.h"
#include "forms/formula_engine.h"

#include <QDomDocument>
#include <QSignalSpy>

using CalculatedField = FormFixture;

// Covers both sides of the limit: four live entries stop the set-up and leave "old" in place,
// three let it run. What counts is the number of entries, not their names.
TEST_F(CalculatedField, InitialisesOnlyWithFewerThanFourLiveValues) {
    auto busy = make<PelmoCalculatedField>("c1", PropertyMap::of({{"formula", "1 + 1"}, {"value", "old"}}));
    for (const char* k : {"a", "b", "c", "d"})
        busy->calculatedProperties.set(k, "x");
    runTask(busy->initializeField());
    EXPECT_EQ(busy->properties.value("value"), "old");

    auto fresh = make<PelmoCalculatedField>("c2", PropertyMap::of({{"formula", "1 + 1"}, {"value", "old"}}));
    for (const char* k : {"a", "b", "c"})
        fresh->calculatedProperties.set(k, "x");
    runTask(fresh->initializeField());
    // The configured value becomes the formula's text, while its result goes into
    // calculatedProperties.
    EXPECT_EQ(fresh->properties.value("value"), "1 + 1");
    EXPECT_EQ(fresh->properties.value("fieldId"), "c2");
    EXPECT_EQ(fresh->properties.value("formInstanceId"), "3");
    EXPECT_EQ(fresh->properties.value("isLoading"), "0");
    EXPECT_EQ(fresh->calculatedProperties.value("isLoading"), "0");
    // It reads no field: its first result is the quoted form (the control shows 2).
    EXPECT_EQ(fresh->calculatedProperties.value("value"), "'2'");
    // One row for the two fields made here: the set-up that was skipped stored nothing.
    EXPECT_EQ(storedRows().size(), 1);
}

TEST_F(CalculatedField, UserTextSurvivesRecomputationAndUndo) {
    auto a = make<PelmoTextField>("a");
    runTask(a->setProperty("value", "2"));
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[a.value] * 10"}}));
    runTask(c->initializeField());
    c->calculatedProperties.set("userModifiedText", "mine"); // what the control writes per keystroke
    runTask(a->setProperty("value", "3"));
    // 3 * 10, stored beside the user's text and not over it.
    EXPECT_EQ(c->calculatedProperties.value("value"), "30");
    EXPECT_EQ(c->calculatedProperties.get("userModifiedText"), QString("mine"));
    runTask(c->setProperty("userModifiedText", std::nullopt));
    runTask(c->reCalculate());
    // After an undo the key stays but holds no value, which is different from a key that was never
    // there; hence the two checks.
    EXPECT_TRUE(c->calculatedProperties.contains("userModifiedText"));
    EXPECT_EQ(c->calculatedProperties.get("userModifiedText"), std::nullopt);

    // An equal result stores nothing and notifies nobody.
    const QString json = storedRows().last().second;
    QSignalSpy notices(c.get(), &BaseField::changed);
    // Puts exactly the result the formula gives now into the live map, so that the recomputation
    // finds nothing to change.
    c->calculatedProperties.set("value", runTask(c->calculateFormula(c->properties.value("value"))));
    runTask(c->reCalculate());
    EXPECT_EQ(notices.size(), 0);
}

TEST_F(CalculatedField, ErrorsEndInErrorMessage) {
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[_parent.a.value] + [y]"}}));
    runTask(c->reCalculate()); // a parent-mode formula with a short reference cannot register
    EXPECT_FALSE(c->calculatedProperties.value("errorMessage").isEmpty());
    EXPECT_EQ(c->properties.value("errorMessage"), c->calculatedProperties.value("errorMessage"));
    // Loading must end after a failure too, otherwise the field would stay in its loading state.
    EXPECT_EQ(c->calculatedProperties.value("isLoading"), "0");
}

TEST_F(CalculatedField, FillInformationSetsOnlyWhatItCarries) {
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "1"}}));
    QDomDocument doc;
    doc.setContent(QStringLiteral("<field><id>c</id><label>Nuevo</label></field>"));
    // The element carries only an id and a label, so value and visible must stay absent and not be
    // set to empty.
    runTask(c->loadWithFillInfo(doc.documentElement()));
    EXPECT_EQ(c->calculatedProperties.value("label"), "Nuevo");
    EXPECT_FALSE(c->calculatedProperties.contains("value"));
    EXPECT_FALSE(c->calculatedProperties.contains("visible"));
}

using ValidationField = FormFixture;

TEST_F(ValidationField, ABrokenRuleBlocksOnlyWhileVisible) {
    auto a = make<PelmoTextField>("a");
    // "0" makes the condition [a.value] = '0' true, so the rule counts as broken.
    runTask(a->setProperty("value", "0"));
    auto v = make<PelmoValidationField>(
        "v", PropertyMap::of({{"validation", "[a.value] = '0'"}, {"message", "Falta"}}));
    runTask(v->initializeField());
    runTask(v->updateValidation());
    // The result 1 is itself a formula, evaluated once more: a first result, in its quoted form.
    EXPECT_EQ(v->calculatedProperties.value("validation"), "'1'");
    auto result = runTask(v->validateField());
    EXPECT_FALSE(result.isValid);
    // This field has no label, and the result's fieldId is empty; in the test below it is the
    // label "Tope".
    EXPECT_EQ(result.fieldId, "");
    EXPECT_EQ(result.message, "Falta");
    // Zero hides the field in its plain and in its quoted form.
    for (const char* hidden : {"0", "'0'"}) {
        v->calculatedProperties.set("visible", hidden);
        EXPECT_TRUE(runTask(v->validateField()).isValid);
    }
    v->calculatedProperties.set("visible", "1");
    // The verdict is the condition's as it stands when asked, not a live text left by another
    // path.
    v->calculatedProperties.set("validation", "0");
    EXPECT_FALSE(runTask(v->validateField()).isValid);
    runTask(a->setProperty("value", "1"));
    // Now '1' = '0' is false. Whatever live text was left behind, asking for the verdict computes
    // the condition again and leaves 0, which may be quoted, hence plainValue.
    for (const char* state : {"1", "'1'", ""}) {
        v->calculatedProperties.set("validation", state);
        EXPECT_TRUE(runTask(v->validateField()).isValid) << state;
        EXPECT_EQ(FormulaText::plainValue(v->calculatedProperties.value("validation")), "0");
    }
    // With one live value the set-up is not run again.
    auto once = make<PelmoValidationField>("w", PropertyMap::of({{"validation", "1"}}));
    once->calculatedProperties.set("x", "y");
    runTask(once->initializeField());
    // Only "x" is left, so nothing was added. One live entry is enough here, where a calculated
    // field needs four.
    EXPECT_EQ(once->calculatedProperties.size(), 1);
}

// A condition stopped by its budget has no answer, however it was computed first: it blocks with
// its reason; once it finishes, it judges as it says.
TEST_F(ValidationField, AConditionStoppedWhenFirstComputedBlocksWithItsReason) {
    auto lim = make<PelmoTextField>("lim");
    // The value of lim is the row limit of the recursive query below, so it sets how much work the
    // condition takes; twenty million rows exceed the budget.
    runTask(lim->setProperty("value", "20000000"));
    auto v = make<PelmoValidationField>(
        "v",
        PropertyMap::of({{"label", "Tope"},
                         {"validation", "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
                                        "LIMIT [lim.value]) SELECT count(*) FROM r) > 5"},
                         {"message", "Demasiadas"}}));
    runTask(v->initializeField());
    const QString stopped = "La fórmula tardó demasiado y se detuvo";
    EXPECT_EQ(v->calculatedProperties.value("errorMessage"), stopped);
    auto result = runTask(v->validateField());
    EXPECT_FALSE(result.isValid);
    EXPECT_EQ(result.message, stopped);
    EXPECT_EQ(result.fieldId, "Tope");

    // Ten rows finish in time and 10 > 5 is true, so the field now blocks with its own message and
    // the earlier error text is cleared.
    runTask(lim->setProperty("value", "10"));
    result = runTask(v->validateField());
    EXPECT_FALSE(result.isValid);
    EXPECT_EQ(result.message, "Demasiadas");
    EXPECT_EQ(v->calculatedProperties.value("errorMessage"), "");
    // 3 > 5 is false, so the rule holds.
    runTask(lim->setProperty("value", "3"));
    EXPECT_TRUE(runTask(v->validateField()).isValid);
}

// Unlike the failing formula of the calculated field above, this text ends as the live value
// itself, with an empty error message.
TEST_F(ValidationField, ATextThatIsNoFormulaIsCopied) {
    auto v = make<PelmoValidationField>("v", PropertyMap::of({{"validation", "no es fórmula"}}));
    runTask(v->updateValidation());
    EXPECT_EQ(v->calculatedProperties.value("validation"), "no es fórmula");
    EXPECT_EQ(v->calculatedProperties.value("errorMessage"), "");
}
