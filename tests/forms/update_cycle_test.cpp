#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_validation_field.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using UpdateCycle = FormFixture;

TEST_F(UpdateCycle, SetPropertyTellsAbsentNullAndEmptyApart) {
    auto f = make<PelmoTextField>("t");
    QSignalSpy notices(f.get(), &BaseField::changed);
    struct Step {
        const char* key;
        std::optional<QString> value;
        std::optional<QString> stored; // what the live map holds after
        bool contains;
        int notices;
    };
    const Step steps[] = {
        {"value", std::nullopt, std::nullopt, false, 0},   // absent onto absent: nothing
        {"value", QString(""), QString(""), true, 1},      // "" differs from absent
        {"value", QString(""), QString(""), true, 1},      // same value: nothing
        {"value", QString("x"), QString("x"), true, 2},
        {"value", std::nullopt, QString(""), true, 3},     // absent is stored as ""
        {"userModifiedText", QString("typed"), QString("typed"), true, 4},
        {"userModifiedText", std::nullopt, std::nullopt, true, 5}, // kept as null
        {"userModifiedText", std::nullopt, std::nullopt, true, 5},
    };
    for (const auto& s : steps) {
        runTask(f->setProperty(s.key, s.value));
        EXPECT_EQ(f->calculatedProperties.contains(s.key), s.contains) << s.key;
        EXPECT_EQ(f->calculatedProperties.get(s.key), s.stored) << s.key;
        EXPECT_EQ(notices.size(), s.notices) << s.key;
    }
    // Every change stored the field state under its key.
    ASSERT_EQ(storedRows().size(), 1);
    EXPECT_EQ(storedRows().first().first, f->fieldKey.toJson());
}

TEST_F(UpdateCycle, AChangeRecomputesTheCalculatedFieldsThatReadIt) {
    auto a = make<PelmoTextField>("a");
    runTask(a->setProperty("value", "5"));
    auto b = make<PelmoCalculatedField>("b", PropertyMap::of({{"formula", "[a.value] + 1"}}));
    runTask(b->initializeField());
    ASSERT_EQ(a->dependents.size(), 1);
    EXPECT_EQ(a->dependents.first().field.lock(), b);
    EXPECT_TRUE(a->dependents.first().propertyNames.contains("value"));
    EXPECT_EQ(b->calculatedProperties.value("value").remove('\''), "6");

    runTask(a->setProperty("value", "41"));
    EXPECT_EQ(b->calculatedProperties.value("value").remove('\''), "42");
    // isLoading is stored and notified but recomputes nobody.
    runTask(a->setProperty("isLoading", "1"));
    EXPECT_EQ(b->calculatedProperties.value("value").remove('\''), "42");
}

TEST_F(UpdateCycle, ADetachedWatcherIsNeverRecomputedNorStored) {
    auto a = make<PelmoTextField>("a");
    auto b = make<PelmoCalculatedField>("b", PropertyMap::of({{"formula", "[a.value] || '!'"}}));
    runTask(b->initializeField());
    BaseField::deleteMatchingFields("g", 3, 7, 12, "null", "-1", 99);
    db->execute("DELETE FROM formFields");
    const QString before = b->calculatedProperties.value("value");
    auto a2 = make<PelmoTextField>("a");
    a2->dependents = a->dependents;
    runTask(a2->setProperty("value", "new"));
    EXPECT_EQ(b->calculatedProperties.value("value"), before);
    for (const auto& [key, json] : storedRows())
        EXPECT_FALSE(key.contains("\"fieldId\":\"b\"")) << key.toStdString();
}

TEST_F(UpdateCycle, AFormulaCycleEndsPromptlyWithItsErrorShown) {
    auto a = make<PelmoCalculatedField>("a", PropertyMap::of({{"formula", "[b.value] + 1"}}));
    auto b = make<PelmoCalculatedField>("b", PropertyMap::of({{"formula", "[a.value] + 1"}}));
    QElapsedTimer clock;
    clock.start();
    runTask(a->initializeField());
    runTask(b->initializeField());
    runTask(a->reCalculate());
    EXPECT_LT(clock.elapsed(), 2000);
    const QString errors = a->calculatedProperties.value("errorMessage") + b->calculatedProperties.value("errorMessage");
    EXPECT_TRUE(errors.contains("referencia circular")) << errors.toStdString();
}

TEST_F(UpdateCycle, ASelfFeedingValidationEndsPromptly) {
    auto a = make<PelmoTextField>("a");
    runTask(a->setProperty("value", "1"));
    auto v = make<PelmoValidationField>("v", PropertyMap::of({{"validation", "[a.value] + 1"}, {"message", "m"}}));
    QElapsedTimer clock;
    clock.start();
    runTask(v->initializeField());
    runTask(v->updateValidation());
    runTask(a->setProperty("value", "7"));
    runTask(v->updateValidation());
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(v->calculatedProperties.value("validation").remove('\''), "8");
    EXPECT_TRUE(runTask(v->validateField()).isValid);
}

TEST_F(UpdateCycle, UpdateNotifiesOnceAndVisibilityFollowsItsFormula) {
    auto t = make<PelmoTextField>("t", PropertyMap::of({{"label", "plain"}}));
    QSignalSpy notices(t.get(), &BaseField::changed);
    runTask(t->update());
    EXPECT_EQ(notices.size(), 1);

    auto a = make<PelmoTextField>("a");
    runTask(a->setProperty("value", "si"));
    auto shown = make<PelmoTextField>("s", PropertyMap::of({{"visible", "[a.value] = 'si'"}}));
    runTask(shown->updateVisiblity());
    EXPECT_EQ(shown->calculatedProperties.value("visible"), "'1'");
    auto plain = make<PelmoTextField>("p", PropertyMap::of({{"visible", "0"}}));
    runTask(plain->updateVisiblity());
    EXPECT_EQ(plain->calculatedProperties.value("visible"), "'0'"); // a select expression in "visible"
}
