// A table's total over a row whose formula has no answer has none either: a check that reads it
// refuses the send as a stopped check does, on a visit's form and on an independent one; once the
// row's formula answers, the form goes once with the total of its rows.
#include "form_screen_fixture.h"

#include "controls/table_widget.h"
#include "forms/formula_failure.h"
#include "records/visit.h"
#include "screens/forms/form_submission.h"
#include "store/database_handler.h"
#include "support/standin_server.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {
// An order whose line's subtotal counts up to the form's limit, a total of the subtotals by the
// aggregate, and a cap on the total that the line keeps.
QString orderOf(const QString& aggregate) {
    return QStringLiteral(
               "<field type=\"numberField\" internalName=\"lim\"><id>lim</id><label>Tope</label>"
               "<initialValue>20000000</initialValue></field>"
               "<field type=\"tableField\" internalName=\"lineas\"><id>lineas</id><label>Lineas</label>"
               "<groupFuncion1>%1</groupFuncion1><groupField1>[subtotal.value]</groupField1><fields>"
               "<field type=\"numberField\" internalName=\"cant\"><id>cant</id><label>Cantidad</label>"
               "<initialValue>3</initialValue></field>"
               "<field type=\"calculatedField\" internalName=\"subtotal\"><id>subtotal</id>"
               "<label>Subtotal</label><formula>[cant.value] * 1000 + (WITH RECURSIVE r(n) AS (SELECT 1 "
               "UNION ALL SELECT n + 1 FROM r LIMIT [_parent.lim.value]) SELECT count(*) FROM r) * 0"
               "</formula></field></fields></field>"
               "<field type=\"validatorField\" internalName=\"tope\"><id>tope</id><label>Tope del pedido"
               "</label><validation>CAST([lineas.group1] AS REAL) &gt; 5000</validation>"
               "<message>Maximo 5000</message></field>")
        .arg(aggregate);
}

struct TotalCase {
    const char* aggregate;
    qint64 visit;      // -1: an independent form
    const char* total; // the total sent once the line answers
};

void PrintTo(const TotalCase& c, std::ostream* os) {
    *os << c.aggregate << (c.visit < 0 ? " on an independent form" : " on a visit's form");
}

class UnknownTotal : public VisitFormFixture, public ::testing::WithParamInterface<TotalCase> {};
} // namespace

TEST_P(UnknownTotal, ACheckOnATotalOverAStoppedRowRefusesUntilTheRowAnswers) {
    const TotalCase c = GetParam();
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(c.visit);
    ShowForm* screen = open(argsFor(formOf(orderOf(QString::fromLatin1(c.aggregate))), id, c.visit, true));
    ASSERT_TRUE(screen);
    const auto key = [&](const QString& f) { return FieldKey{f, 12, id, "null", "-1", 7, "g", c.visit}; };
    auto table = std::dynamic_pointer_cast<PelmoTableField>(BaseField::formFields.value(key("lineas")));
    ASSERT_TRUE(table);
    const int row = runTask(table->addRow());
    const auto subtotal = BaseField::formFields.value(
        FieldKey{"subtotal", 12, id, "lineas", QString::number(row), 7, "g", c.visit});
    ASSERT_TRUE(subtotal);
    ASSERT_EQ(subtotal->calculatedProperties.value("errorMessage"), kStopped);

    // The total has no number, and says why.
    runTask(table->rowsChanged());
    EXPECT_EQ(table->calculatedProperties.value("group1"), "");
    EXPECT_EQ(unknownValue(*table, "group1"), "No se pudo calcular Subtotal. " + kStopped);

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
    ASSERT_TRUE(notice) << "the form was not refused";
    const QString text = notice->findChild<QLabel*>("invalidFieldText")->text();
    EXPECT_TRUE(text.contains("Tope del pedido")) << text.toStdString();
    EXPECT_TRUE(text.contains(kStopped)) << text.toStdString();
    EXPECT_EQ(top(), screen);
    // Nothing queued, nothing sent.
    EXPECT_EQ(db->query("SELECT formXML FROM formInstances WHERE localId = ?", {id}).first().at(0).toString(),
              "");
    EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());

    // The limit is lowered and the line edited: its formula answers, the total is the rows'
    // again, and the form goes once.
    runTask(BaseField::formFields.value(key("lim"))->setProperty("value", "10"));
    runTask(BaseField::formFields
                .value(FieldKey{"cant", 12, id, "lineas", QString::number(row), 7, "g", c.visit})
                ->setProperty("value", "4"));
    ASSERT_EQ(subtotal->calculatedProperties.value("value"), "4000");
    runTask(screen->submitForm());
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_TRUE(sent.first().at(1).toBool());
    const QStringList uploads = server.uploads("formInstanceV5");
    ASSERT_EQ(uploads.size(), 1);
    const auto group = QRegularExpression("<group1>([^<]*)</group1>").match(uploads.first());
    EXPECT_EQ(group.captured(1), QString::fromLatin1(c.total)) << uploads.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Aggregates, UnknownTotal,
                         ::testing::Values(TotalCase{"SUM", -1, "4000.0"}, TotalCase{"SUM", 99, "4000.0"},
                                           TotalCase{"AVG", -1, "4000.0"}, TotalCase{"AVG", 99, "4000.0"},
                                           TotalCase{"MIN", -1, "4000.0"}, TotalCase{"MAX", 99, "0.0"}),
                         [](const ::testing::TestParamInfo<TotalCase>& info) {
                             return std::string(info.param.aggregate) +
                                    (info.param.visit < 0 ? "_Independent" : "_Visit");
                         });

// Deleting a line empties the formulas' caches; what holds no answer is no cache: the line left
// is still without one, and so is the total.
TEST_F(UnknownTotal, ALineDeletedInTheRowEditorLeavesTheOtherLineAndTheTotalUnknown) {
    StandinServer server;
    runTask(server.useForClient());
    const qint64 id = newInstance(-1);
    ShowForm* form = open(argsFor(formOf(orderOf("SUM")), id, -1, true));
    ASSERT_TRUE(form);
    auto table = std::dynamic_pointer_cast<PelmoTableField>(
        BaseField::formFields.value(FieldKey{"lineas", 12, id, "null", "-1", 7, "g", -1}));
    ASSERT_TRUE(table);
    runTask(table->addRow());
    runTask(table->addRow());
    TableWidget* control = nullptr;
    for (QWidget* w : form->fieldControls())
        if (auto* t = qobject_cast<TableWidget*>(w))
            control = t;
    ASSERT_TRUE(control);
    control->rowEditorButton()->click();
    ShowForm* row = nextTop(form);
    ASSERT_TRUE(row);
    row->deleteRowButton()->click();
    ShowForm* other = nextTop(row);
    ASSERT_TRUE(other);
    runTask(window->pages()->maybePop());
    ASSERT_TRUE(waitUntil([&] { return top() == form; }));
    ASSERT_EQ(PelmoTableField::rowNumbers(table->calculatedProperties.value("tableRows")).size(), 1);

    runTask(form->submitForm());
    auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
    ASSERT_TRUE(notice) << "the form was not refused";
    const QString text = notice->findChild<QLabel*>("invalidFieldText")->text();
    EXPECT_TRUE(text.contains(kStopped)) << text.toStdString();
    EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());
}
