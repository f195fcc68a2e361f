/*
 * Exercises the concrete form field types on their own: validation, first set-up, and filling from
 * XML. Each test builds a field with a definition map, drives one asynchronous method to its end
 * through runTask, then reads back the two maps the field keeps: properties and
 * calculatedProperties. Validation cases write calculatedProperties directly and skip set-up,
 * while the set-up tests let initializeField derive the live values from the definition. The
 * calendar test also depends on the shared Clock, which it pins before any field is made.
 */
#include "form_fixture.h"

#include "core/clock.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_checkbox_field.h"
#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_line_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_title_field.h"

#include <QDomDocument>

using TypedFields = FormFixture;

namespace {
// Each call replaces the content of the caller's document, so one QDomDocument can serve several
// fills in a row.
QDomElement element(QDomDocument& doc, const QString& xml) {
    doc.setContent(xml);
    return doc.documentElement();
}
} // namespace

// Runs each row through validateField on a fresh field and checks the verdict, the message and the
// name reported with it.
TEST_F(TypedFields, ValidationTableFirstFailingRuleWins) {
    struct Case {
        const char* type;
        PropertyMap live;
        bool valid;
        QString message;
    };
    const QString req = "Este campo es requerido";
    // Rows differ by type: three spaces satisfy required for text but count as empty for a number.
    // Without a value, text is measured as length 0 and fails a minimum of 3, while a number skips
    // its bounds. When two rules fail the minimum is reported: "seises" has 6 characters, under 7
    // and over 5. Likewise " -3 " is under -2 and over -9. Bounds are inclusive, so 1e3 passes
    // 1000 but not 999, and 0x10 reads as 16, under 17. Only a bare 1 turns required on, yet a
    // quoted '0' still hides the field, and hidden fields pass.
    QList<Case> cases = {
        {"text", PropertyMap::of({{"required", "1"}}), false, req},
        {"text", PropertyMap::of({{"required", "1"}, {"value", "   "}}), true, ""},
        {"text", PropertyMap::of({{"required", "'1'"}}), true, ""},
        {"text", PropertyMap::of({{"required", "1"}, {"visible", "'0'"}}), true, ""},
        {"text", PropertyMap::of({{"minLenth", "3"}}), false,
         "La longitud de este campo es menor a 3 caracteres"},
        {"text", PropertyMap::of({{"minLenth", "3"}, {"value", "ñañ"}}), true, ""},
        {"text", PropertyMap::of({{"maxLength", "5"}, {"value", "seises"}}), false,
         "La longitud de este campo es mayor a 5 caracteres"},
        {"text", PropertyMap::of({{"minLenth", "7"}, {"maxLength", "5"}, {"value", "seises"}}), false,
         "La longitud de este campo es menor a 7 caracteres"},
        {"text", PropertyMap::of({{"minLenth", "dos"}, {"value", ""}}), true, ""},
        {"number", PropertyMap::of({{"required", "1"}, {"value", "   "}}), false, req},
        {"number", PropertyMap::of({{"required", "'1'"}}), true, ""},
        {"number", PropertyMap::of({{"minValue", "10"}, {"maxValue", "1"}}), true, ""},
        {"number", PropertyMap::of({{"value", "12,5"}}), false, "El valor debe ser un número válido"},
        {"number", PropertyMap::of({{"value", "1e3"}, {"maxValue", "999"}}), false,
         "El valor de este campo es mayor a 999"},
        {"number", PropertyMap::of({{"value", "1e3"}, {"maxValue", "1000"}}), true, ""},
        {"number", PropertyMap::of({{"value", "9.5"}, {"minValue", "10"}}), false,
         "El valor de este campo es menor a 10"},
        {"number", PropertyMap::of({{"value", "9.5"}, {"minValue", "abc"}}), true, ""},
        {"number", PropertyMap::of({{"value", "0x10"}, {"minValue", "17"}}), false,
         "El valor de este campo es menor a 17"},
        {"number", PropertyMap::of({{"value", " -3 "}, {"minValue", "-2"}, {"maxValue", "-9"}}), false,
         "El valor de este campo es menor a -2"},
        {"number", PropertyMap::of({{"value", "x"}, {"visible", "0"}}), true, ""},
        {"number", PropertyMap::of({{"value", "1.5e2"}, {"maxValue", "150"}}), true, ""},
    };
    // Not a number in the usual notation, whatever the bounds.
    for (const char* notANumber :
         {"nan", "NaN", "-nan", "+NAN", "inf", "-inf", "+Inf", "INF", "infinity", "-Infinity", "1e400"})
        cases.append({"number", PropertyMap::of({{"value", notANumber}, {"minValue", "-1e308"}}), false,
                      "El valor debe ser un número válido"});
    // A bound that is no number is no bound.
    cases.append({"number", PropertyMap::of({{"value", "5"}, {"maxValue", "nan"}}), true, ""});
    // 5 is greater than minus infinity, so this row passes only if the bound is dropped. The nan
    // row could not show that alone, since any comparison with NaN is false.
    cases.append({"number", PropertyMap::of({{"value", "5"}, {"maxValue", "-inf"}}), true, ""});
    int n = 0;
    for (const auto& c : cases) {
        const QString id = QString("f%1").arg(n++);
        // Held by the base type, so the same validateField call reaches the rules of whichever
        // type was made.
        std::shared_ptr<BaseField> f;
        if (QString(c.type) == "text")
            f = make<PelmoTextField>(id);
        else
            f = make<PelmoNumberField>(id);
        // Assigned straight to the live map with no initializeField, so validation sees exactly
        // the row's text, quotes included.
        f->calculatedProperties = c.live;
        const ValidationResult r = runTask(f->validateField());
        // Ids follow row order from f0, so the id in a failure trace is the zero-based position of
        // the failing row.
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(r.isValid, c.valid);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.fieldId, c.valid ? "" : id); // no label: the id is the title
    }
    // With a label present, the result carries that label instead of the id "l".
    auto labelled = make<PelmoTextField>("l");
    labelled->calculatedProperties = PropertyMap::of({{"required", "1"}, {"label", "Nombre"}});
    EXPECT_EQ(runTask(labelled->validateField()).fieldId, "Nombre");
}

TEST_F(TypedFields, FirstSetUpWritesEachTypesValues) {
    auto text = make<PelmoTextField>("t", PropertyMap::of({{"initialText", "hola"}}));
    runTask(text->initializeField());
    EXPECT_EQ(text->calculatedProperties.value("value"), "hola");
    EXPECT_EQ(text->properties.value("fieldId"), "t");
    EXPECT_EQ(text->calculatedProperties.value("isLoading"), "0");
    // Counted before the other fields are set up, so the single row belongs to "t".
    EXPECT_EQ(storedRows().size(), 1);

    // The initial value is kept as written: the sum is not worked out to 5.
    auto number = make<PelmoNumberField>("n", PropertyMap::of({{"initialValue", "2 + 3"}}));
    runTask(number->initializeField());
    EXPECT_EQ(number->calculatedProperties.value("value"), "2 + 3");

    struct Box {
        std::optional<QString> checked;
        QString value, text, boolean;
    };
    // Only "1" gives Si and Verdadero. "true" is stored unchanged as the value but reads as No and
    // Falso, and a missing checked property becomes "0".
    for (const Box& b : {Box{std::nullopt, "0", "No", "Falso"}, Box{"1", "1", "Si", "Verdadero"},
                         Box{"true", "true", "No", "Falso"}}) {
        PropertyMap p;
        if (b.checked)
            p.set("checked", *b.checked);
        auto box = make<PelmoCheckboxField>("c" + b.value, p);
        runTask(box->initializeField());
        EXPECT_EQ(box->calculatedProperties.value("value"), b.value);
        EXPECT_EQ(box->calculatedProperties.value("textValue"), b.text);
        EXPECT_EQ(box->calculatedProperties.value("booleanValue"), b.boolean);
    }

    // Set up once: a field with live values is left alone.
    auto restored = make<PelmoTextField>("r", PropertyMap::of({{"initialText", "nuevo"}}));
    // The live value must be there before initializeField runs, because its presence is what makes
    // set-up leave the field alone.
    restored->calculatedProperties.set("value", "guardado");
    runTask(restored->initializeField());
    EXPECT_EQ(restored->calculatedProperties.value("value"), "guardado");
    // Field "t" above gained fieldId during set-up, so its absence here shows that step was
    // skipped too.
    EXPECT_FALSE(restored->properties.contains("fieldId"));
}

TEST_F(TypedFields, CalendarStartsOnNowByType) {
    Clock::setNow(QDateTime(QDate(2026, 3, 7), QTime(9, 5)));
    struct Case {
        std::optional<QString> type;
        std::optional<QString> initial;
        QString calendarType;
        std::optional<QString> value;
    };
    // Types 0, 1 and 2 start on date with time, date alone, and time alone. An empty initial value
    // counts as none, whereas "ayer" is taken verbatim without being checked as a date. A missing
    // type is reported as 0 but gets no starting value, and neither does the unknown 9.
    const QList<Case> cases = {
        {"0", std::nullopt, "0", "07/03/2026 09:05"},
        {"1", "", "1", "07/03/2026"},
        {"2", std::nullopt, "2", "09:05"},
        {std::nullopt, std::nullopt, "0", std::nullopt},
        {"9", std::nullopt, "9", std::nullopt},
        {"1", "ayer", "1", "ayer"},
    };
    int n = 0;
    for (const auto& c : cases) {
        PropertyMap p;
        if (c.type)
            p.set("type", *c.type);
        if (c.initial)
            p.set("initialValue", *c.initial);
        auto f = make<PelmoCalendarField>(QString("k%1").arg(n++), p);
        runTask(f->initializeField());
        EXPECT_EQ(f->calculatedProperties.value("calendarType"), c.calendarType);
        // Compares optionals, so a value that was never set is told apart from an empty one.
        EXPECT_EQ(f->calculatedProperties.get("value"), c.value) << f->realId.toStdString();
    }
    // The pinned time lives in Clock rather than in a field, so it is replaced before the test
    // ends. EXPECT failures do not return early, so they cannot skip this.
    Clock::setNow(QDateTime());
}

TEST_F(TypedFields, DisplayFieldsTakeTheirInternalNameAsId) {
    for (auto f : std::initializer_list<std::shared_ptr<BaseField>>{make<PelmoLabelField>("defId", {}),
                                                                    make<PelmoTitleField>("defId2", {}),
                                                                    make<PelmoLineField>("defId3", {})}) {
        // Must be set before initializeField, which copies it over the definition id in both maps.
        f->internalName = "interno";
        runTask(f->initializeField());
        EXPECT_EQ(f->properties.value("id"), "interno");
        EXPECT_EQ(f->calculatedProperties.value("id"), "interno");
    }
}

TEST_F(TypedFields, FillInformationPerType) {
    QDomDocument doc;
    auto text = make<PelmoTextField>("t", PropertyMap::of({{"label", "L"}}));
    // No set-up runs here, so the label is put in the live map by hand; the fill below has no
    // label element and must leave it as it was.
    text->calculatedProperties.set("label", "L");
    runTask(text->loadWithFillInfo(element(doc, "<field><id>t</id><value>v</value></field>")));
    EXPECT_EQ(text->calculatedProperties.value("value"), "v");
    EXPECT_EQ(text->calculatedProperties.value("label"), "L");
    EXPECT_FALSE(text->calculatedProperties.contains("visible"));

    auto title = make<PelmoTitleField>("ti");
    // A title stores the filled label under titleText and creates no label entry.
    runTask(title->loadWithFillInfo(element(doc, "<field><label>Nuevo</label><visible>0</visible></field>")));
    EXPECT_EQ(title->calculatedProperties.value("titleText"), "Nuevo");
    EXPECT_FALSE(title->calculatedProperties.contains("label"));
    EXPECT_EQ(title->calculatedProperties.value("visible"), "0");

    auto line = make<PelmoLineField>("li");
    // A line has no text to show: the label is dropped, but visible is still taken.
    runTask(line->loadWithFillInfo(element(doc, "<field><label>x</label><visible>0</visible></field>")));
    EXPECT_FALSE(line->calculatedProperties.contains("label"));
    EXPECT_EQ(line->calculatedProperties.value("visible"), "0");

    auto label = make<PelmoLabelField>("la");
    // Markup inside the nested field element is kept as markup, not flattened to "ver". The same
    // field is then filled twice more, each fill replacing the last, with nested plain text and
    // with a label that has no nested element.
    runTask(label->loadWithFillInfo(
        element(doc, "<field><label><field><a href=\"https://x.co\">ver</a></field></label></field>")));
    EXPECT_EQ(label->calculatedProperties.value("label"), "<a href=\"https://x.co\">ver</a>");
    EXPECT_EQ(label->properties.value("label"), "<a href=\"https://x.co\">ver</a>");
    runTask(label->loadWithFillInfo(element(doc, "<field><label><field>solo texto</field></label></field>")));
    EXPECT_EQ(label->calculatedProperties.value("label"), "solo texto");
    runTask(label->loadWithFillInfo(element(doc, "<field><label>plano</label></field>")));
    EXPECT_EQ(label->calculatedProperties.value("label"), "plano");
}
