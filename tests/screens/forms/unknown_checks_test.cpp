// A check whose answer is unknown never lets the form go: each kind of check over a formula that
// finishes says what it says, and over one stopped by its budget blocks the send with the reason
// under its field, the same when the formula it reads is another field's. And a refusal card
// goes with its form instance, not with the screen that showed it.
#include "form_screen_fixture.h"

#include "controls/calendar_widget.h"
#include "controls/field_control.h"
#include "screens/forms/form_submission.h"
#include "support/standin_server.h"

#include <QLabel>
#include <QSignalSpy>

namespace {
// A count past the formula's budget, and one well within it.
const char* const kSlow = "20000000";
const char* const kQuick = "10";

// A count of [lim.value] rows, answering the limit: its time decides whether the formula finishes.
QString count() {
    return QStringLiteral("(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT "
                          "[lim.value]) SELECT count(*) FROM r)");
}

QString number(const QString& id, const QString& label, const QString& initial, const QString& extra = {}) {
    return QStringLiteral("<field type=\"numberField\" internalName=\"%1\"><id>%1</id><label>%2</label>"
                          "<initialValue>%3</initialValue>%4</field>")
        .arg(id, label, initial, extra);
}

struct CheckCase {
    const char* name;
    const char* label;    // the label of the field the check belongs to
    bool slow;            // the count runs past its budget
    const char* refusal;  // the notice's message; none: the form is sent
    bool addsRow = false; // one row is added to the table before the send
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// The form of a case: the limit of the count, and one check that reads the count.
QString fieldsOf(const CheckCase& c) {
    const QString lim = number("lim", "Tope", QString::fromLatin1(c.slow ? kSlow : kQuick));
    const QString kind = QString::fromLatin1(c.name).section(QLatin1Char('_'), 0, 0);
    if (kind == "Required")
        // The note is asked for past five units.
        return lim + number("cantidad", "Cantidad", "10") +
               "<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label>"
               "<required>[cantidad.value] + 0 &gt; 5 AND " +
               count() + " &gt; 0</required></field>";
    if (kind == "Total")
        // The cap reads a total whose own formula counts.
        return lim + number("cantidad", "Cantidad", "10") +
               "<field type=\"calculatedField\" internalName=\"total\"><id>total</id><label>Total</label>"
               "<formula>[cantidad.value] * 1000 + " +
               count() +
               " * 0</formula></field>"
               "<field type=\"validatorField\" internalName=\"tope\"><id>tope</id><label>Tope del "
               "pedido</label>"
               "<validation>CAST([total.value] AS REAL) &gt; 5000</validation><message>Máximo 5000</message>"
               "</field>";
    if (kind == "Minimum")
        return lim + number("cantidad", "Cantidad", "5", "<minValue>" + count() + " * 0 + 3</minValue>");
    if (kind == "Maximum")
        return lim + number("cantidad", "Cantidad", "5", "<maxValue>" + count() + " * 0 + 8</maxValue>");
    if (kind == "Length")
        return lim +
               "<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label>"
               "<initialText>hola</initialText><maxLength>" +
               count() + " * 0 + 20</maxLength></field>";
    // Rows
    return lim +
           "<field type=\"tableField\" internalName=\"lineas\"><id>lineas</id><label>Lineas</label>"
           "<minNumberOfRows>" +
           count() +
           " * 0 + 1</minNumberOfRows><fields>"
           "<field type=\"textField\" internalName=\"producto\"><id>producto</id><label>Producto</label>"
           "</field></fields></field>";
}

class UnknownCheck : public ShowFormFixture, public ::testing::WithParamInterface<CheckCase> {
protected:
    void SetUp() override {
        ShowFormFixture::SetUp();
        db->exec("DELETE FROM mobileActions");
    }
};

// The red text under the control of the field with this label, when it shows one.
QString reasonUnder(ShowForm* screen, const QString& label) {
    for (QWidget* w : screen->fieldControls()) {
        auto* control = qobject_cast<FieldControl*>(w);
        if (!control || control->field().displayName() != label)
            continue;
        for (auto* text : control->findChildren<QLabel*>("errorText"))
            if (text->isVisibleTo(control) && !text->text().isEmpty())
                return text->text();
    }
    return {};
}
} // namespace

TEST_P(UnknownCheck, AStoppedCheckBlocksTheSendWithItsReasonAndAFinishedOneSaysWhatItSays) {
    const CheckCase c = GetParam();
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    ShowForm* screen = open(argsFor(formOf(fieldsOf(c)), id, -1, true));
    ASSERT_TRUE(screen);
    if (c.addsRow) {
        auto table = std::dynamic_pointer_cast<PelmoTableField>(
            BaseField::formFields.value(FieldKey{"lineas", 12, id, "null", "-1", 7, "g", -1}));
        ASSERT_TRUE(table);
        runTask(table->addRow());
    }
    QApplication::processEvents();
    const QString label = QString::fromLatin1(c.label);
    // A check over another field's formula names that field.
    const QString under = reasonUnder(screen, label);
    EXPECT_EQ(under.isEmpty(), !c.slow) << under.toStdString();
    EXPECT_EQ(under.contains(kStopped), c.slow) << under.toStdString();

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    if (*c.refusal) {
        auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
        ASSERT_TRUE(notice) << "the form was not refused";
        const QString text = notice->findChild<QLabel*>("invalidFieldText")->text();
        // A condition that answered shows its own message alone; one without an answer names its field.
        if (c.slow) {
            EXPECT_TRUE(text.contains(label)) << text.toStdString();
        }
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.refusal))) << text.toStdString();
        EXPECT_EQ(top(), screen);
        EXPECT_EQ(
            db->query("SELECT formXML FROM formInstances WHERE localId = ?", {id}).first().at(0).toString(),
            "");
        EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
}

#define STOPPED_AND_FINISHED(NAME, LABEL, FINISHED, ROW)                                                     \
    CheckCase{#NAME "_Stopped", LABEL, true, "La fórmula tardó demasiado y se detuvo", ROW}, CheckCase {     \
#NAME "_Finished", LABEL, false, FINISHED, ROW                                                       \
    }

INSTANTIATE_TEST_SUITE_P(
    Checks, UnknownCheck,
    ::testing::Values(STOPPED_AND_FINISHED(Required, "Nota", "Este campo es requerido", false),
                      STOPPED_AND_FINISHED(Total, "Tope del pedido", "Máximo 5000", false),
                      STOPPED_AND_FINISHED(Minimum, "Cantidad", "", false),
                      STOPPED_AND_FINISHED(Maximum, "Cantidad", "", false),
                      STOPPED_AND_FINISHED(Length, "Nota", "", false),
                      STOPPED_AND_FINISHED(Rows, "Lineas", "", true)),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

class RefusalCards : public ShowFormFixture {};

TEST_F(RefusalCards, AReopenedDraftSentAfterARefusalLeavesNoCardOfItsOwn) {
    StandinServer server;
    runTask(server.useForClient());
    db->exec("DELETE FROM mobileActions");
    const qint64 id = newInstance(-1);
    const QString fields =
        "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label></field>"
        "<field type=\"validatorField\" internalName=\"tope\"><id>tope</id><label>Tope</label>"
        "<validation>CASE WHEN [qty.value] + 0 &gt; 5 THEN 1 ELSE 0 END</validation>"
        "<message>Maximo 5 unidades</message></field>";
    const auto cards = [this] {
        QStringList out;
        for (auto* card : window->findChildren<QWidget*>("invalidFieldNotice"))
            if (card->isVisible())
                out << card->findChild<QLabel*>("invalidFieldText")->text();
        return out;
    };
    const auto qty = [id] {
        return BaseField::formFields.value(FieldKey{"qty", 12, id, "null", "-1", 7, "g", -1});
    };
    // Another screen's card is not the form's to close.
    FormSubmission::showInvalidFieldNotice(ValidationResult(false, QString(), "Otra pantalla"));

    // Refused, then left: the draft stays, and so does nothing of the refusal.
    ShowForm* first = open(argsFor(formOf(fields), id, -1));
    ASSERT_TRUE(first);
    runTask(qty()->setProperty("value", "10"));
    runTask(first->submitForm());
    QApplication::processEvents();
    ASSERT_EQ(cards().size(), 2);
    EXPECT_TRUE(cards().last().contains("Maximo 5 unidades"));
    window->pages()->close(first);
    ASSERT_TRUE(waitUntil([&] { return cards().size() == 1; })) << cards().join(" | ").toStdString();

    // Opened again from the list of pending forms.
    ShowForm* again = open(argsFor(formOf(fields), id, -1));
    ASSERT_TRUE(again);
    EXPECT_EQ(qty()->calculatedProperties.value("value"), "10");

    // Refused on the reopened draft, corrected and sent: no card of the form is left.
    runTask(again->submitForm());
    QApplication::processEvents();
    ASSERT_EQ(cards().size(), 2);
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(qty()->setProperty("value", "3"));
    runTask(again->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
    QApplication::processEvents();
    ASSERT_EQ(cards().size(), 1);
    EXPECT_TRUE(cards().first().contains("Otra pantalla"));
}

namespace {
struct TypedDate {
    const char* type; // the calendar type: "0" date and time, "1" date, "2" time
    QString value;    // as it reaches the field
    QString shown;    // the control's value line
    QString refusal;  // the field's message; none: it goes
    QString sent;     // value and formattedValue as the stand-in receives them
};
} // namespace

TEST_F(RefusalCards, ATypedDateOrTimeGoesExactlyAsShownOrBlocksTheSend) {
    const QString date = QStringLiteral("El valor de este campo no es una fecha válida");
    const QString time = QStringLiteral("El valor de este campo no es una hora válida");
    const QString tail = QStringLiteral("12/05/2026") + QString(100000, QLatin1Char('x'));
    const QList<TypedDate> cases = {
        // Times: negative, rolled over, or with text after them never go.
        {"2", "-5:30", "-5:30", time, {}},
        {"2", "10:-30", "10:-30", time, {}},
        {"2", "25:00", "25:00", time, {}},
        {"2", "10:60", "10:60", time, {}},
        {"2", "09:30", "09:30", {}, "09:30 09:30"},
        {"2", "9:05", "09:05", {}, "09:05 09:05"},
        // Dates: a day the month has not, a year without the 29th, trailing text.
        {"1", "31/02/2026", "31/02/2026", date, {}},
        {"1", "29/02/2026", "29/02/2026", date, {}},
        {"1", "12/13/2026", "12/13/2026", date, {}},
        {"1", tail, tail.left(60), date, {}},
        {"1", "12/05/26", "12/05/26", date, {}},
        {"1", "29/02/2028", "29/02/2028", {}, "29/02/2028 29/02/2028"},
        // The ISO form is a date the field reads: shown, sent and formatted the same.
        {"1", "2026-05-12", "12/05/2026", {}, "12/05/2026 12/05/2026"},
        {"1", "2026-02-31", "2026-02-31", date, {}},
        // Dates and times.
        {"0", "12/05/2026 25:00", "12/05/2026 25:00", date, {}},
        {"0", "12/05/2026 10:30 ", "12/05/2026 10:30 ", date, {}},
        {"0", "12/05/2026 10:30", "12/05/2026 10:30", {}, "12/05/2026 10:30 12/05/2026 10:30"},
        {"0", "2026-05-12 10:30", "12/05/2026 10:30", {}, "12/05/2026 10:30 12/05/2026 10:30"},
    };
    StandinServer server;
    runTask(server.useForClient());
    db->exec("DELETE FROM mobileActions");
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    for (const TypedDate& c : cases) {
        SCOPED_TRACE(c.value.left(40).toStdString() + " as type " + c.type);
        const qint64 id = newInstance(-1);
        const QString fields =
            QStringLiteral("<field type=\"calendarField\" internalName=\"entrega\"><id>entrega</id>"
                           "<label>Entrega</label><type>%1</type></field>")
                .arg(QString::fromLatin1(c.type));
        ShowForm* screen = open(argsFor(formOf(fields), id, -1));
        ASSERT_TRUE(screen);
        auto field = BaseField::formFields.value(FieldKey{"entrega", 12, id, "null", "-1", 7, "g", -1});
        ASSERT_TRUE(field);
        runTask(field->setProperty("value", c.value));
        QApplication::processEvents();
        CalendarWidget* control = nullptr;
        for (QWidget* w : screen->fieldControls())
            if (auto* cal = qobject_cast<CalendarWidget*>(w))
                control = cal;
        ASSERT_TRUE(control);
        EXPECT_EQ(control->valueLabel()->text().left(60), c.shown);
        EXPECT_EQ(control->notADateLabel()->isVisibleTo(control) ? control->notADateLabel()->text()
                                                                 : QString(),
                  c.refusal);

        const qsizetype before = server.uploads("formInstanceV5").size();
        const qsizetype ended = sent.size();
        runTask(screen->submitForm());
        if (!c.refusal.isEmpty()) {
            auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
            ASSERT_TRUE(notice) << "the form was not refused";
            const QString text = notice->findChild<QLabel*>("invalidFieldText")->text();
            EXPECT_TRUE(text.contains("Entrega")) << text.toStdString();
            EXPECT_TRUE(text.contains(c.refusal)) << text.toStdString();
            EXPECT_EQ(top(), screen);
            EXPECT_EQ(server.uploads("formInstanceV5").size(), before);
            window->pages()->close(screen);
            ASSERT_TRUE(waitUntil([&] { return !window->findChild<QWidget*>("invalidFieldNotice"); }));
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return sent.size() == ended + 1; }));
        const QStringList uploads = server.uploads("formInstanceV5");
        ASSERT_EQ(uploads.size(), before + 1);
        const QString xml = uploads.last().split("!~]").value(10);
        const QString value = xml.section("<value>", 1).section("</value>", 0, 0);
        const QString formatted = xml.section("<formattedValue>", 1).section("</formattedValue>", 0, 0);
        EXPECT_EQ(value + " " + formatted, c.sent) << xml.toStdString();
        EXPECT_EQ(value, c.shown);
        ASSERT_TRUE(waitUntil([&] { return top() != screen; }));
    }
}
