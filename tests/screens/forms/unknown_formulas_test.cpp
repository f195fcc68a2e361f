// Every way a formula gives no value (stopped, too big, too deep, an error as it runs, a circle,
// a formula reading itself, a circle through a table's total, a row reading its own total, an
// infinity, no number at all) is one unknown: in each place a check
// reads it (a calculated value, a validator's rule, a required or visible condition, a bound, a
// table row under a total) the send is refused on an independent form and on a visit's form,
// the card says in words which field could not be computed and why, and the known checks beside
// it still pass.
#include "form_screen_fixture.h"

#include "controls/field_control.h"
#include "forms/fields/field_setup.h"
#include "forms/formula_failure.h"
#include "screens/forms/form_submission.h"
#include "support/standin_server.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {
enum class Way {
    Known,
    Stopped,
    TooBig,
    TooDeep,
    RunError,
    Circle,
    ReadsItself,
    ThroughTotal,
    OwnTotal,
    Infinite,
    NoNumber
};
enum class Place { Calculated, Rule, Required, Visible, Bound, Row };

struct WayOf {
    Way way;
    const char* name;
    const QString* words; // what the card says; none for a known term
};
const QString kNone;
const WayOf kWays[] = {
    {Way::Known, "Known", &kNone},
    {Way::Stopped, "Stopped", &FormulaWhy::stopped},
    {Way::TooBig, "TooBig", &FormulaWhy::tooBig},
    {Way::TooDeep, "TooDeep", &FormulaWhy::tooDeep},
    {Way::RunError, "RunError", &FormulaWhy::failed},
    {Way::Circle, "Circle", &FormulaWhy::circular},
    {Way::ReadsItself, "ReadsItself", &FormulaWhy::circular},
    {Way::ThroughTotal, "ThroughTotal", &FormulaWhy::circular},
    {Way::OwnTotal, "OwnTotal", &FormulaWhy::circular},
    {Way::Infinite, "Infinite", &FormulaWhy::notANumber},
    {Way::NoNumber, "NoNumber", &FormulaWhy::notANumber},
};

// A term that is 0 when it has a value, written in a formula of `self` (a field's property as a
// reference); `parent` is the prefix that reaches the main form's fields, set in a table's row.
// Through a total, the term reads a total whose rows read `self` back (in a row: a field of the
// form that reads the row's own total); its own total, a total its rows read (in a row: its own).
QString termOf(Way way, const QString& self, const QString& parent) {
    switch (way) {
    case Way::Known:
        return "0";
    case Way::Stopped:
        return "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 20000000) "
               "SELECT count(*) FROM r) * 0";
    case Way::TooBig:
        return "length(zeroblob(5000000)) * 0";
    case Way::TooDeep:
        return QString("(0 + ").repeated(250) + "0" + QString(")").repeated(250);
    case Way::RunError:
        return "abs(-9223372036854775807 - 1) * 0";
    case Way::Circle:
        return "[" + parent + "eco.value] * 0";
    case Way::ReadsItself:
        return "[" + self + "] * 0";
    case Way::ThroughTotal:
        return parent.isEmpty() ? "[vuelta.group1] * 0" : "[_parent.puente.value] * 0";
    case Way::OwnTotal:
        return parent.isEmpty() ? "[propia.group1] * 0" : "[_parent.lineas.group1] * 0";
    case Way::Infinite:
        return "[" + parent + "infinito.value] * 0";
    case Way::NoNumber:
        return "[" + parent + "vacia.group1] * 0";
    }
    return {};
}

QString number(const QString& id, const QString& label, const QString& initial, const QString& extra = {}) {
    return QStringLiteral("<field type=\"numberField\" internalName=\"%1\"><id>%1</id><label>%2</label>"
                          "<initialValue>%3</initialValue>%4</field>")
        .arg(id, label, initial, extra);
}
QString calculated(const QString& id, const QString& label, const QString& formula) {
    return QStringLiteral("<field type=\"calculatedField\" internalName=\"%1\"><id>%1</id><label>%2</label>"
                          "<formula>%3</formula></field>")
        .arg(id, label, formula);
}
QString validator(const QString& id, const QString& label, const QString& rule, const QString& message) {
    return QStringLiteral("<field type=\"validatorField\" internalName=\"%1\"><id>%1</id><label>%2</label>"
                          "<validation>%3</validation><message>%4</message></field>")
        .arg(id, label, rule, message);
}

QString table(const QString& id, const QString& label, const QString& function, const QString& column,
              const QString& rowFields) {
    return QStringLiteral("<field type=\"tableField\" internalName=\"%1\"><id>%1</id><label>%2</label>"
                          "<groupFuncion1>%3</groupFuncion1><groupField1>%4</groupField1><fields>%5</fields>"
                          "</field>")
        .arg(id, label, function, column, rowFields);
}

// The fields every case has: the sources of the ways that read another field (two calculated
// fields in a circle, an infinity, an average of no rows), and known checks that pass.
QString sources() {
    return calculated("eco", "Eco", "[ciclo.value] + 1") + calculated("ciclo", "Ciclo", "[eco.value] + 1") +
           calculated("infinito", "Infinito", "[cantidad.value] * 1e308 * 10") +
           table("vacia", "Vacia", "AVG", "[x.value]", number("x", "X", "1")) +
           number("vecino", "Vecino", "5", "<maxValue>8</maxValue>") +
           validator("vecino_tope", "Tope del vecino", "CAST([vecino.value] AS REAL) &gt; 8", "Vecino fuera");
}

struct Case {
    WayOf way;
    Place place;
    qint64 visit; // -1: an independent form
};

// The property whose formula holds the case's term, as a reference.
QString selfOf(const Case& c) {
    switch (c.place) {
    case Place::Calculated:
        return "total.value";
    case Place::Rule:
        return "tope.validation";
    case Place::Required:
        return "nota.required";
    case Place::Visible:
        return "nota.visible";
    case Place::Bound:
        return c.visit < 0 ? "cantidad.maxValue" : "cantidad.minValue";
    case Place::Row:
        return "subtotal.value";
    }
    return {};
}

// The fields of a circle through a table's total: a table whose row reads the case's formula back,
// or a field of the form that reads the total of the row holding the term.
QString circleSources(const Case& c) {
    const bool row = c.place == Place::Row;
    switch (c.way.way) {
    case Way::ThroughTotal:
        return row ? calculated("puente", "Puente", "[lineas.group1] * 0 + 1")
                   : table("vuelta", "Vuelta", "SUM", "[v.value]",
                           calculated("v", "V", "[_parent." + selfOf(c) + "] * 0 + 1"));
    case Way::OwnTotal:
        return row ? QString()
                   : table("propia", "Propia", "SUM", "[p.value]",
                           calculated("p", "P", "[_parent.propia.group1] * 0 + 1"));
    default:
        return {};
    }
}

// The tables of the case, each given a row once the form is open.
QStringList tablesOf(const Case& c) {
    QStringList tables;
    if (c.place == Place::Row)
        tables << "lineas";
    if (c.place != Place::Row && c.way.way == Way::ThroughTotal)
        tables << "vuelta";
    if (c.place != Place::Row && c.way.way == Way::OwnTotal)
        tables << "propia";
    return tables;
}

std::string nameOf(const Case& c) {
    static const char* places[] = {"Calculated", "Rule", "Required", "Visible", "Bound", "Row"};
    return std::string(c.way.name) + "_In" + places[int(c.place)] + (c.visit < 0 ? "_Independent" : "_Visit");
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << nameOf(c);
}

// The place's fields, and the label of the field whose check refuses.
std::pair<QString, QString> placeOf(const Case& c) {
    const Way w = c.way.way;
    const QString self = selfOf(c);
    const QString cantidad = number("cantidad", "Cantidad", "3");
    const QString nota = "<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label>";
    const QString total = validator("tope", "Tope del pedido", "CAST([%1] AS REAL) &gt; 5000", "Maximo 5000");
    switch (c.place) {
    case Place::Calculated:
        return {cantidad +
                    calculated("total", "Total",
                               "[cantidad.value] * 1000 + " + termOf(w, self, QString()).toHtmlEscaped()) +
                    total.arg("total.value"),
                "Tope del pedido"};
    case Place::Rule:
        return {cantidad + validator("tope", "Tope del pedido",
                                     "CAST([cantidad.value] AS REAL) * 1000 + " +
                                         termOf(w, self, QString()).toHtmlEscaped() + " &gt; 5000",
                                     "Maximo 5000"),
                "Tope del pedido"};
    case Place::Required:
        return {cantidad + nota + "<required>[cantidad.value] + 0 &gt; 5 OR " +
                    termOf(w, self, QString()).toHtmlEscaped() + " &lt;&gt; 0</required></field>",
                "Nota"};
    case Place::Visible:
        return {cantidad + nota + "<required>1</required><visible>[cantidad.value] + 0 &gt; 5 OR " +
                    termOf(w, self, QString()).toHtmlEscaped() + " &lt;&gt; 0</visible></field>",
                "Nota"};
    case Place::Bound: {
        // The maximum on one path, the minimum on the other.
        const QString bound = c.visit < 0 ? "maxValue" : "minValue";
        const QString limit = c.visit < 0 ? "8" : "1";
        return {number("cantidad", "Cantidad", "3",
                       "<" + bound + ">[cantidad.value] * 0 + " + termOf(w, self, QString()).toHtmlEscaped() +
                           " + " + limit + "</" + bound + ">"),
                "Cantidad"};
    }
    case Place::Row:
        return {cantidad +
                    table("lineas", "Lineas", "SUM", "[subtotal.value]",
                          number("cant", "Cant", "3") +
                              calculated("subtotal", "Subtotal",
                                         "[cant.value] * 1000 + " +
                                             termOf(w, self, "_parent.").toHtmlEscaped())) +
                    total.arg("lineas.group1"),
                "Tope del pedido"};
    }
    return {};
}

// A form on a visit or on its own, the card of a refused send, the fields and controls by name.
class UnknownFixture : public VisitFormFixture {
protected:
    std::shared_ptr<BaseField> fieldOf(qint64 id, qint64 visit, const QString& f,
                                       const QString& parent = "null", const QString& row = "-1") {
        return BaseField::formFields.value(FieldKey{f, 12, id, parent, row, 7, "g", visit});
    }
    QString cardText() {
        auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
        return notice ? notice->findChild<QLabel*>("invalidFieldText")->text() : QString();
    }
    // Sends the form: refused, its card naming each of `words`, nothing uploaded. The card's text.
    QString expectRefused(ShowForm* screen, StandinServer& server, const QStringList& words) {
        runTask(screen->submitForm());
        const QString text = cardText();
        EXPECT_FALSE(text.isEmpty()) << "the form was not refused";
        for (const QString& word : words)
            EXPECT_TRUE(text.contains(word)) << word.toStdString() << " not in " << text.toStdString();
        EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());
        return text;
    }
    FieldControl* controlOf(ShowForm* screen, const QString& label) {
        for (QWidget* w : screen->fieldControls())
            if (auto* control = qobject_cast<FieldControl*>(w);
                control && control->field().displayName() == label)
                return control;
        return nullptr;
    }
};

class UnknownFormula : public UnknownFixture, public ::testing::WithParamInterface<Case> {};
} // namespace

TEST_P(UnknownFormula, RefusesWithTheReasonInWordsWhileTheKnownChecksBesideItPass) {
    const Case c = GetParam();
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(c.visit);
    const auto [fields, refusing] = placeOf(c);
    ShowForm* screen = open(argsFor(formOf(sources() + circleSources(c) + fields), id, c.visit, true));
    ASSERT_TRUE(screen);
    for (const QString& tableId : tablesOf(c)) {
        auto table = std::dynamic_pointer_cast<PelmoTableField>(fieldOf(id, c.visit, tableId));
        ASSERT_TRUE(table) << tableId.toStdString();
        runTask(table->addRow());
        runTask(table->rowsChanged());
    }
    QApplication::processEvents();
    const QString& words = *c.way.words;
    if (c.place == Place::Visible && !words.isEmpty()) {
        // A visibility without an answer shows the field, its input and why.
        FieldControl* nota = controlOf(screen, "Nota");
        ASSERT_TRUE(nota);
        EXPECT_TRUE(nota->showsContent());
        auto* reason = nota->findChild<QLabel*>("visibilityReason");
        ASSERT_TRUE(reason);
        EXPECT_TRUE(reason->isVisibleTo(nota));
        EXPECT_TRUE(reason->text().contains(words)) << reason->text().toStdString();
    }

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    if (words.isEmpty()) {
        ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; })) << cardText().toStdString();
        EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
        return;
    }
    const QString text = cardText();
    ASSERT_FALSE(text.isEmpty()) << "the form was not refused";
    EXPECT_TRUE(text.contains(refusing)) << text.toStdString();
    EXPECT_TRUE(text.contains(words)) << text.toStdString();
    // Words, never the engine's own: no SQL, no formula, no error of the toolkit.
    for (const char* raw : {"SELECT", "zeroblob", "(0 +", "Expression", "overflow", "Exception", "too big",
                            "[", "Infinity", "null"})
        EXPECT_FALSE(text.contains(QLatin1String(raw))) << raw << " in " << text.toStdString();
    EXPECT_EQ(top(), screen);
    EXPECT_EQ(db->query("SELECT formXML FROM formInstances WHERE localId = ?", {id}).first().at(0).toString(),
              "");
    EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());

    // The known checks beside it still pass.
    for (const QString& known : {QStringLiteral("vecino"), QStringLiteral("vecino_tope")}) {
        const auto field = fieldOf(id, c.visit, known);
        ASSERT_TRUE(field);
        const ValidationResult verdict = runTask(FieldSetup::validateShown(field));
        EXPECT_TRUE(verdict.isValid) << known.toStdString() << ": " << verdict.message.toStdString();
    }
}

namespace {
std::vector<Case> allCases() {
    std::vector<Case> out;
    for (const qint64 visit : {qint64(-1), qint64(99)})
        for (const Place place :
             {Place::Calculated, Place::Rule, Place::Required, Place::Visible, Place::Bound, Place::Row})
            for (const WayOf& way : kWays)
                out.push_back({way, place, visit});
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(WaysAndPlaces, UnknownFormula, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return nameOf(info.param); });

class FormulaCircle : public UnknownFixture {};

// Two formulas in a circle: neither has a value, each says so under its own field, and a check
// that reads one refuses naming it; a total over a row whose formula reads itself does not grow
// as the row is recomputed.
TEST_F(FormulaCircle, EveryMemberIsUnknownAndNamedAndARowReadingItselfNeverGrows) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    const QString fields = number("otro", "Otro", "1") +
                           calculated("a", "Primero", "[b.value] + [otro.value] * 1000") +
                           calculated("b", "Segundo", "[a.value] + 1") +
                           validator("tope", "Tope", "CAST([a.value] AS REAL) &gt; 5000", "Maximo 5000") +
                           table("lineas", "Lineas", "SUM", "[doble.value]",
                                 calculated("doble", "Doble", "[doble.value] * 2 + 1"));
    ShowForm* screen = open(argsFor(formOf(fields), id, -1, true));
    ASSERT_TRUE(screen);
    const auto key = [&](const QString& f, const QString& parent = "null", const QString& row = "-1") {
        return fieldOf(id, -1, f, parent, row);
    };
    auto table = std::dynamic_pointer_cast<PelmoTableField>(key("lineas"));
    ASSERT_TRUE(table);
    const int row = runTask(table->addRow());
    runTask(key("otro")->setProperty("value", "2"));
    runTask(table->rowsChanged());
    runTask(table->rowsChanged());
    for (const auto& [member, label] : {std::pair{"a", "Primero"}, std::pair{"b", "Segundo"}}) {
        const auto field = key(member);
        EXPECT_EQ(field->calculatedProperties.value("errorMessage"), FormulaWhy::circular) << member;
        EXPECT_EQ(unknownValue(*field, "value"), FormulaWhy::named(*field, FormulaWhy::circular)) << member;
        EXPECT_TRUE(unknownValue(*field, "value").contains(QLatin1String(label)));
    }
    const auto doble = key("doble", "lineas", QString::number(row));
    EXPECT_EQ(doble->calculatedProperties.value("value"), "");
    EXPECT_EQ(doble->calculatedProperties.value("errorMessage"), FormulaWhy::circular);
    EXPECT_EQ(table->calculatedProperties.value("group1"), "");

    expectRefused(screen, server, {"Tope", "Primero", FormulaWhy::circular});
}

class TableTotals : public UnknownFixture {};

// A field that reads a table's total whose rows read that field back, and a row that reads its own
// total: every member (the field, each row's cell, the total) is unknown and named, nothing grows
// as the rows are recounted, and a total that a field reads without a circle stays known.
TEST_F(TableTotals, EveryMemberOfACircleThroughATotalIsUnknownAndNamed) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    const QString fields =
        number("otro", "Otro", "1") +
        calculated("puente", "Puente", "[lineas.group1] + [otro.value] * 1000") +
        table("lineas", "Lineas", "SUM", "[sub.value]",
              number("cant", "Cant", "3") +
                  calculated("sub", "Sub", "[cant.value] + [_parent.puente.value]")) +
        table("propia", "Propia", "SUM", "[p.value]", calculated("p", "P", "[_parent.propia.group1] + 1")) +
        table("conocida", "Conocida", "SUM", "[m.value]", number("m", "M", "2")) +
        calculated("doble", "Doble", "[conocida.group1] * 2") +
        validator("tope", "Tope", "CAST([puente.value] AS REAL) &gt; 5000", "Maximo 5000") +
        validator("tope_propia", "Tope propio", "CAST([propia.group1] AS REAL) &gt; 5000", "Maximo propio") +
        validator("tope_doble", "Tope doble", "CAST([doble.value] AS REAL) &gt; 5000", "Maximo doble");
    ShowForm* screen = open(argsFor(formOf(fields), id, -1, true));
    ASSERT_TRUE(screen);
    const auto key = [&](const QString& f, const QString& parent = "null", const QString& row = "-1") {
        return fieldOf(id, -1, f, parent, row);
    };
    QHash<QString, QList<int>> rows;
    for (const QString& tableId :
         {QStringLiteral("lineas"), QStringLiteral("propia"), QStringLiteral("conocida")}) {
        auto table = std::dynamic_pointer_cast<PelmoTableField>(key(tableId));
        ASSERT_TRUE(table);
        for (int i = 0; i < 2; ++i) {
            rows[tableId] << runTask(table->addRow());
            runTask(table->rowsChanged());
        }
        runTask(table->rowsChanged());
    }
    runTask(key("otro")->setProperty("value", "2"));

    const auto puente = key("puente");
    EXPECT_EQ(puente->calculatedProperties.value("value"), "");
    EXPECT_EQ(puente->calculatedProperties.value("errorMessage"), FormulaWhy::circular);
    EXPECT_EQ(unknownValue(*puente, "value"), FormulaWhy::named(*puente, FormulaWhy::circular));
    for (const auto& [tableId, cell] : {std::pair{"lineas", "sub"}, std::pair{"propia", "p"}}) {
        for (const int row : rows.value(tableId)) {
            const auto field = key(cell, tableId, QString::number(row));
            ASSERT_TRUE(field) << cell << row;
            EXPECT_EQ(field->calculatedProperties.value("value"), "") << cell << row;
            EXPECT_EQ(field->calculatedProperties.value("errorMessage"), FormulaWhy::circular) << cell << row;
        }
        const auto table = key(tableId);
        EXPECT_EQ(table->calculatedProperties.value("group1"), "") << tableId;
        EXPECT_EQ(unknownValue(*table, "group1"), FormulaWhy::named(*table, FormulaWhy::circular)) << tableId;
    }
    const auto conocida = key("conocida");
    EXPECT_EQ(conocida->calculatedProperties.value("group1"), "4.0");
    EXPECT_EQ(unknownValue(*conocida, "group1"), "");
    const auto doble = key("doble");
    EXPECT_EQ(doble->calculatedProperties.value("value"), "8.0");
    EXPECT_EQ(unknownValue(*doble, "value"), "");
    EXPECT_EQ(doble->calculatedProperties.value("errorMessage"), "");

    expectRefused(screen, server, {"Tope", "Puente", FormulaWhy::circular});
    for (const QString& check : {QStringLiteral("tope_propia"), QStringLiteral("tope_doble")}) {
        const ValidationResult verdict = runTask(FieldSetup::validateShown(key(check)));
        EXPECT_EQ(verdict.isValid, check == "tope_doble")
            << check.toStdString() << ": " << verdict.message.toStdString();
    }
    EXPECT_TRUE(runTask(FieldSetup::validateShown(key("tope_propia")))
                    .message.contains(FormulaWhy::named(*key("propia"), FormulaWhy::circular)));
}

// Two rows of 1e308 add up past the largest double: the total keeps its text but is no number a
// check may pass on; one row of them is a number that refuses as a number.
TEST_F(TableTotals, ATotalPastTheLargestNumberIsNoNumberForACheck) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    const QString fields =
        table("lineas", "Lineas", "SUM", "[monto.value]", number("monto", "Monto", "1e308")) +
        validator("tope", "Tope", "CAST([lineas.group1] AS REAL) &gt; 5000", "Maximo 5000");
    ShowForm* screen = open(argsFor(formOf(fields), id, -1, true));
    ASSERT_TRUE(screen);
    auto table = std::dynamic_pointer_cast<PelmoTableField>(fieldOf(id, -1, "lineas"));
    ASSERT_TRUE(table);
    runTask(table->addRow());
    runTask(table->addRow());
    runTask(table->rowsChanged());
    EXPECT_EQ(table->calculatedProperties.value("group1"), "Infinity");
    EXPECT_EQ(unknownValue(*table, "group1"), FormulaWhy::named(*table, FormulaWhy::notANumber));

    const QString text = expectRefused(screen, server, {"Lineas", FormulaWhy::notANumber});
    EXPECT_FALSE(text.contains("Maximo 5000")) << text.toStdString();
}

// A required field whose visibility has no answer is shown with why: it refuses while empty, and
// once the seller fills it the form goes (shown or hidden, it would pass).
TEST_F(UnknownFixture, ARequiredFieldOfUnknownVisibilityIsShownAndGoesOnceFilled) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    const QString fields = number("cantidad", "Cantidad", "3") +
                           "<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label>"
                           "<required>1</required><visible>[cantidad.value] + 0 &gt; 5 OR "
                           "length(zeroblob(5000000)) * 0 &lt;&gt; 0</visible></field>";
    ShowForm* screen = open(argsFor(formOf(fields), id, -1, true));
    ASSERT_TRUE(screen);
    FieldControl* nota = controlOf(screen, "Nota");
    ASSERT_TRUE(nota);
    EXPECT_TRUE(nota->showsContent());
    EXPECT_TRUE(nota->builtInput());

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    const QString text = cardText();
    ASSERT_FALSE(text.isEmpty()) << "the form was not refused";
    EXPECT_TRUE(text.contains(FormulaWhy::tooBig)) << text.toStdString();
    EXPECT_TRUE(text.contains("Este campo es requerido")) << text.toStdString();

    runTask(nota->field().setProperty("value", "hola"));
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
}
