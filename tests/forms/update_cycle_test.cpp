#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_validation_field.h"

#include <QHash>
#include <QSignalSpy>
#include <tuple>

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
        {"value", std::nullopt, std::nullopt, false, 0}, // absent onto absent: nothing
        {"value", QString(""), QString(""), true, 1},    // "" differs from absent
        {"value", QString(""), QString(""), true, 1},    // same value: nothing
        {"value", QString("x"), QString("x"), true, 2},
        {"value", std::nullopt, QString(""), true, 3}, // absent is stored as ""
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
    EXPECT_EQ(b->calculatedProperties.value("value"), "6");

    runTask(a->setProperty("value", "41"));
    EXPECT_EQ(b->calculatedProperties.value("value"), "42");
    // isLoading is stored and notified but recomputes nobody.
    runTask(a->setProperty("isLoading", "1"));
    EXPECT_EQ(b->calculatedProperties.value("value"), "42");
}

TEST_F(UpdateCycle, ADetachedWatcherIsNeverRecomputedNorStored) {
    auto a = make<PelmoTextField>("a");
    auto b = make<PelmoCalculatedField>("b", PropertyMap::of({{"formula", "[a.value] || '!'"}}));
    runTask(b->initializeField());
    BaseField::deleteMatchingFields("g", 3, 7, 12, "null", "-1", 99);
    waitForStoreWrites();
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
    runTask(a->initializeField());
    runTask(b->initializeField());
    runTask(a->reCalculate());
    const QString errors =
        a->calculatedProperties.value("errorMessage") + b->calculatedProperties.value("errorMessage");
    EXPECT_TRUE(errors.contains("referencia circular")) << errors.toStdString();
}

namespace {
// One field of a small form: "text" or "calc", its id and its definition.
// A text field's set-up replaces its definition value with initialText, so its formula goes there.
struct FieldDef {
    const char* type;
    const char* id;
    QList<std::pair<QString, QString>> props;
};
struct RecomputeCase {
    const char* name;
    QList<FieldDef> fields;
    QList<std::pair<QString, QString>> typed;              // field id, typed value
    QList<std::tuple<QString, QString, QString>> expected; // field id, key, value (quotes dropped)
    bool loop;                                             // a real feedback loop: cut with its message
};
} // namespace

TEST_F(UpdateCycle, OnlyARealFeedbackLoopIsCutAndShown) {
    const QList<RecomputeCase> cases = {
        {"a visibility reads the total that reads the field",
         {{"text", "price", {}},
          {"text", "discount", {{"initialText", "0"}, {"visible", "[total.value] + 0 > 100"}}},
          {"calc", "total", {{"formula", "[price.value] - [discount.value]"}}}},
         {{"price", "200"}},
         {{"total", "value", "200"}, {"discount", "visible", "1"}},
         false},
        {"the same through definition formulas",
         {{"text", "price", {}},
          {"text", "discount", {{"initialText", "0"}, {"visible", "[total.value] + 0 > 100"}}},
          {"text", "total", {{"initialText", "[price.value] - [discount.value]"}}}},
         {{"price", "200"}},
         {{"total", "value", "200"}, {"discount", "visible", "1"}},
         false},
        {"a field read back through another key of its own",
         {{"text", "x", {}},
          {"text", "b", {{"visible", "[x.value] = 'si'"}, {"initialText", "[c.value] * 2"}}},
          {"text", "c", {{"initialText", "[b.visible] + 10"}}}},
         {{"x", "si"}},
         {{"b", "visible", "1"}, {"c", "value", "11"}, {"b", "value", "22"}},
         false},
        {"typed text that looks like a parent formula",
         {{"text", "nota", {}}, {"calc", "largo", {{"formula", "length([nota.value])"}}}},
         {{"nota", "[_parent.nota] ver [anexo]"}},
         {{"nota", "value", "[_parent.nota] ver [anexo]"}, {"largo", "value", "26"}},
         false},
        {"two calculated fields that feed each other",
         {{"text", "x", {}},
          {"calc", "a", {{"formula", "[x.value] + [b.value]"}}},
          {"calc", "b", {{"formula", "[a.value] + 1"}}}},
         {{"x", "1"}},
         {},
         true},
        {"two definition formulas that feed each other",
         {{"text", "x", {}},
          {"text", "a", {{"initialText", "[x.value] + [b.value]"}}},
          {"text", "b", {{"initialText", "[a.value] + 1"}}}},
         {{"x", "1"}},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormEngine::signOut();
        QHash<QString, std::shared_ptr<BaseField>> fields;
        int notices = 0;
        for (const auto& d : c.fields) {
            PropertyMap props;
            for (const auto& [k, v] : d.props)
                props.set(k, v);
            std::shared_ptr<BaseField> f;
            if (QString(d.type) == "calc")
                f = make<PelmoCalculatedField>(d.id, props);
            else
                f = make<PelmoTextField>(d.id, props);
            QObject::connect(f.get(), &BaseField::changed, [&notices] { ++notices; });
            fields.insert(d.id, f);
        }
        for (const auto& d : c.fields)
            runTask(fields.value(d.id)->initializeField());
        notices = 0;
        for (const auto& [id, value] : c.typed)
            runTask(fields.value(id)->setProperty("value", value));
        for (const auto& [id, key, value] : c.expected)
            EXPECT_EQ(fields.value(id)->calculatedProperties.value(key), value)
                << id.toStdString() << "." << key.toStdString();
        QStringList cut;
        for (const auto& f : fields)
            if (f->calculatedProperties.value("errorMessage").contains("referencia circular"))
                cut << f->calculatedProperties.value("errorMessage");
        EXPECT_EQ(!cut.isEmpty(), c.loop) << cut.join(", ").toStdString();
        EXPECT_LT(notices, 60) << "the loop ran on";
    }
}

TEST_F(UpdateCycle, ASelfFeedingValidationEndsPromptly) {
    auto a = make<PelmoTextField>("a");
    runTask(a->setProperty("value", "1"));
    auto v =
        make<PelmoValidationField>("v", PropertyMap::of({{"validation", "[a.value] + 1"}, {"message", "m"}}));
    runTask(v->initializeField());
    runTask(v->updateValidation());
    runTask(a->setProperty("value", "7"));
    runTask(v->updateValidation());
    EXPECT_EQ(v->calculatedProperties.value("validation"), "8");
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
