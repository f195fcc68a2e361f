// An order whose lines are changed in the table grid (or deleted in the row editor) shows, checks
// and uploads totals that its lines add up to: through the real form screen, its table control,
// the grid's editors and the stand-in server.
#include "form_screen_fixture.h"

#include "controls/number_widget.h"
#include "controls/table_grid.h"
#include "controls/table_grid_cells.h"
#include "controls/table_widget.h"
#include "screens/forms/form_submission.h"
#include "support/standin_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {
// The demo order with the two checks a seller meets: the total with tax against the customer's
// credit limit, and an order without products.
const char* kOrder =
    "<field type=\"titleField\" internalName=\"titulo\"><id>titulo</id><titleText>Pedido</titleText></field>"
    "<field type=\"tableField\" internalName=\"productos\"><id>productos</id><label>Productos</label>"
    "<groupFuncion1>SUM</groupFuncion1><groupField1>[subtotal.value]</groupField1>"
    "<groupFuncion2>SUM</groupFuncion2><groupField2>[cantidad.value]</groupField2><fields>"
    "<field type=\"numberField\" internalName=\"cantidad\"><id>cantidad</id><label>Cantidad</label>"
    "<required>1</required><minValue>1</minValue></field>"
    "<field type=\"numberField\" internalName=\"precio\"><id>precio</id><label>Precio "
    "unitario</label></field>"
    "<field type=\"calculatedField\" internalName=\"subtotal\"><id>subtotal</id><label>Subtotal</label>"
    "<formula>ROUND(CAST([cantidad.value] AS REAL) * CAST([precio.value] AS REAL), 2)</formula></field>"
    "</fields></field>"
    "<field type=\"calculatedField\" internalName=\"unidades\"><id>unidades</id><label>Unidades "
    "pedidas</label>"
    "<formula>CAST([productos.group2] AS INTEGER)</formula></field>"
    "<field type=\"calculatedField\" internalName=\"total\"><id>total</id><label>Total con IVA</label>"
    "<formula>CAST([productos.group1] AS REAL) * 1.19</formula></field>"
    "<field type=\"validatorField\" internalName=\"cupo\"><id>cupo</id><label>Cupo de crédito</label>"
    "<validation>CASE WHEN CAST([total.value] AS REAL) &gt; 6000 THEN 1 ELSE 0 END</validation>"
    "<message>El pedido supera el cupo de crédito del cliente.</message></field>"
    "<field type=\"validatorField\" internalName=\"sinProductos\"><id>sinProductos</id><label>Pedido "
    "vacío</label>"
    "<validation>CASE WHEN CAST([productos.group2] AS REAL) &gt; 0 THEN 0 ELSE 1 END</validation>"
    "<message>Agrega al menos un producto al pedido.</message></field>";

enum class Edit { gridQuantity, gridPrice, deleteEveryLine };

struct Case {
    const char* name;
    Edit edit;
    const char* typed;   // what the seller types in the grid cell
    const char* group1;  // the table's total of the subtotals, shown and sent
    const char* group2;  // the units
    const char* total;   // "Total con IVA"
    const char* refusal; // the notice of the check that stops the order; none: it is sent
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class OrderGrid : public ShowFormFixture, public ::testing::WithParamInterface<Case> {
protected:
    template <class T = BaseField> std::shared_ptr<T> field(const QString& id, const QString& row = "-1") {
        const QString parent = row == "-1" ? QStringLiteral("null") : QStringLiteral("productos");
        return std::dynamic_pointer_cast<T>(
            BaseField::formFields.value(FieldKey{id, 12, instance, parent, row, 7, "g", -1}));
    }
    QString live(const QString& id, const QString& key, const QString& row = "-1") {
        auto f = field(id, row);
        return f ? f->calculatedProperties.value(key) : QStringLiteral("<none>");
    }
    TableWidget* tableControl() {
        for (QWidget* w : form->fieldControls())
            if (auto* t = qobject_cast<TableWidget*>(w))
                return t;
        return nullptr;
    }
    // Types the line's quantity and price into the row editor's number boxes.
    void typeLine(ShowForm* rowScreen, const QString& quantity, const QString& price) {
        QList<NumberWidget*> boxes;
        for (QWidget* w : rowScreen->fieldControls())
            if (auto* n = qobject_cast<NumberWidget*>(w))
                boxes << n;
        ASSERT_EQ(boxes.size(), 2);
        QTest::keyClicks(boxes[0]->lineEdit(), quantity);
        QTest::keyClicks(boxes[1]->lineEdit(), price);
        ASSERT_TRUE(waitUntil([&] { return !boxes[0]->writesPending() && !boxes[1]->writesPending(); }));
    }
    void back(ShowForm* rowScreen) {
        runTask(window->pages()->maybePop());
        ASSERT_TRUE(waitUntil([&] { return top() == form; })) << rowScreen;
    }

    // The order as the seller leaves it: a line of 0.30 and, added in the row editor, 3 × 1333.33.
    void openOrder() {
        instance = newInstance(-1);
        form = open(argsFor(formOf(kOrder), instance, -1));
        ASSERT_TRUE(form);
        TableWidget* control = tableControl();
        ASSERT_TRUE(control);
        control->rowEditorButton()->click();
        ShowForm* first = nextTop(form);
        ASSERT_TRUE(first);
        typeLine(first, "3", "1333.33");
        first->addRowButton()->click();
        ShowForm* second = nextTop(first);
        ASSERT_TRUE(second);
        typeLine(second, "1", "0.30");
        back(second);
        ASSERT_EQ(live("productos", "group1"), "4000.29");
        ASSERT_EQ(live("total", "value"), "4760.3451");
    }

    GridNumberEditor* gridNumber(TableWidget* control, int row, int column) {
        TableGrid* grid = control->grid();
        if (!grid)
            return nullptr;
        QWidget* cell = grid->cell(row, column);
        return cell ? cell->findChild<GridNumberEditor*>() : nullptr;
    }

    void edit(const Case& c) {
        TableWidget* control = tableControl();
        ASSERT_TRUE(control);
        if (c.edit == Edit::deleteEveryLine) {
            control->rowEditorButton()->click();
            ShowForm* row = nextTop(form);
            ASSERT_TRUE(row);
            row->deleteRowButton()->click();
            ShowForm* other = nextTop(row);
            ASSERT_TRUE(other);
            other->deleteRowButton()->click();
            ASSERT_TRUE(waitUntil([&] { return top() == form; }));
            return;
        }
        ASSERT_TRUE(
            waitUntil([&] { return !control->gathering() && control->state().gridData.size() == 2; }));
        control->gridButton()->click();
        GridNumberEditor* box = gridNumber(control, 0, c.edit == Edit::gridQuantity ? 0 : 1);
        ASSERT_TRUE(box);
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QString::fromLatin1(c.typed));
        ASSERT_TRUE(waitUntil([&] { return !box->writesPending(); }));
    }

    qint64 instance = -1;
    ShowForm* form = nullptr;
};

QString element(const QString& xml, const QString& pattern) {
    const auto m = QRegularExpression(pattern).match(xml);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<absent>");
}
} // namespace

TEST_P(OrderGrid, TotalsShownCheckedAndSentAreTheSumOfTheLines) {
    const Case c = GetParam();
    StandinServer server;
    runTask(server.useForClient());
    openOrder();
    edit(c);

    // What the seller sees before sending: the totals follow the lines at once.
    EXPECT_EQ(live("productos", "group1"), c.group1);
    EXPECT_EQ(live("productos", "group2"), c.group2);
    EXPECT_EQ(live("total", "value"), c.total);
    // The credit check reads the same total.
    const bool overLimit = QString::fromUtf8(c.refusal).contains("cupo");
    EXPECT_EQ(runTask(field("cupo")->validateField()).isValid, !overLimit);

    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(form->submitForm());
    if (*c.refusal) {
        auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
        ASSERT_TRUE(notice);
        auto* text = notice->findChild<QLabel*>("invalidFieldText");
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().contains(QString::fromUtf8(c.refusal))) << text->text().toStdString();
        EXPECT_EQ(top(), form);
        EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    const QStringList uploads = server.uploads("formInstanceV5");
    ASSERT_EQ(uploads.size(), 1);
    const QString xml = uploads.first();
    EXPECT_EQ(element(xml, "<group1>([^<]*)</group1>"), c.group1);
    EXPECT_EQ(element(xml, "<group2>([^<]*)</group2>"), c.group2);
    EXPECT_EQ(element(xml, "<label>Total con IVA</label>\\s*<value>([^<]*)</value>"), c.total);
    // The lines sent add up to the total sent.
    double sum = 0;
    auto it = QRegularExpression("<label>Subtotal</label>\\s*<value>([^<]*)</value>").globalMatch(xml);
    int lines = 0;
    while (it.hasNext()) {
        sum += it.next().captured(1).toDouble();
        ++lines;
    }
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(PelmoTableField::totalText(sum), c.group1);
}

INSTANTIATE_TEST_SUITE_P(Edits, OrderGrid,
                         ::testing::Values(
                             // 4 × 1333.33 + 0.30: over the credit limit once the total follows the grid.
                             Case{"QuantityRaisedOverTheCreditLimit", Edit::gridQuantity, "4", "5333.62",
                                  "5.0", "6347.0078", "El pedido supera el cupo de crédito del cliente."},
                             Case{"PriceLowered", Edit::gridPrice, "1000", "3000.3", "4.0", "3570.357", ""},
                             // Both lines deleted in the row editor, which closes with the last one.
                             Case{"EveryLineDeleted", Edit::deleteEveryLine, "", "0.0", "0.0", "0.0",
                                  "Agrega al menos un producto al pedido."}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });
