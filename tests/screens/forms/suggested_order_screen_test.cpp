// The suggested order on the form screen against the stand-in's own answer, whose dates are
// written as the server writes its other dates (MM/dd/yyyy).
#include "form_screen_fixture.h"

#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/visit.h"
#include "screens/forms/suggested_order_dialog.h"
#include "store/user.h"
#include "support/standin_server.h"

#include <QApplication>
#include <QPushButton>
#include <QToolButton>

namespace {
// A table with one product and one quantity per line; the test looks up both fields of each line
// by these ids.
const char* kOrder = "<field type=\"tableField\" internalName=\"productos\"><id>productos</id><fields>"
                     "<field type=\"dropdownField\" internalName=\"producto\"><id>producto</id><type>1</type>"
                     "</field><field type=\"numberField\" internalName=\"cantidad\"><id>cantidad</id></field>"
                     "</fields></field>";

// Only a visible dialog counts, and null means none is open yet, so the test can poll this until
// the dialog appears.
SuggestedOrderDialog* dialog() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<SuggestedOrderDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

class SuggestedOrderScreen : public ShowFormFixture {
protected:
    // Stores the products, the point of sale and a visit to it before a test opens the form.
    void SetUp() override {
        ShowFormFixture::SetUp();
        User::companyLogin = QStringLiteral("DEMO");
        // The demo company's products of its order for point of sale 1001.
        ProductDatabaseHandler products;
        // The ids run on from 7001 in the order of the codes, so P00011 gets 7003.
        int id = 7001;
        for (const char* code : {"P00001", "P00003", "P00011"}) {
            Product p;
            p.serverId = id++;
            p.Code = code;
            p.Name = QStringLiteral("Producto ") + code;
            runTask(products.add(p));
        }
        PointOfSale pos;
        pos.serverId = 1001;
        pos.PointOfSalesCode = "C1001";
        pos.PointOfSalesName = "Tienda Uno";
        PointOfSaleDatabaseHandler points;
        runTask(points.add(pos));
        Visit v;
        v.localId = 1;
        v.serverId = 99;
        // Has to equal the serverId of the point of sale stored above.
        v.posId = 1001;
        v.categoryId = -1;
        v.version = 1;
        db->insert("visits", v.toMap());
    }
    // A failed ASSERT leaves the test early with the dialog still open; left alone, dialog() could
    // find it in a later test of the same run. It is deleted before the fixture takes down the
    // rest.
    void TearDown() override {
        for (auto* w : QApplication::topLevelWidgets())
            if (qobject_cast<SuggestedOrderDialog*>(w))
                delete w;
        ShowFormFixture::TearDown();
    }
};
} // namespace

TEST_F(SuggestedOrderScreen, TheServersAnswerWithItsDatesOpensTheDialogAndAddsItsLines) {
    StandinServer server;
    runTask(server.useForClient());
    // Set before the form opens, so the configuration is already in place for it.
    server.control("suggestedOrder/configuration", {{"formId", 12}, {"hasConfiguration", true}});
    const qint64 id = newInstance();
    ShowForm* screen = open(argsFor(formOf(kOrder), id));
    ASSERT_TRUE(screen);
    QToolButton* button = nullptr;
    // The button is looked up again on each poll, as it may not exist at first. Being visible
    // isn't enough: the click waits until its filledIcon property is true too.
    ASSERT_TRUE(waitUntil([&] {
        button = screen->findChild<QToolButton*>("suggestedOrderButton");
        return button && button->isVisible() && button->property("filledIcon").toBool();
    })) << notices().join(" | ").toStdString();
    button->click();
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; })) << notices().join(" | ").toStdString();
    SuggestedOrderDialog* d = dialog();
    EXPECT_EQ(d->remainingProducts().size(), 3);
    d->addAllButton()->click();
    // Adding three lines gets a longer wait of its own, 15000.
    ASSERT_TRUE(waitUntil([d] { return d->isAllAddedShown(); }, 15000));
    // The table had no lines, so the new rows are numbered from 0.
    EXPECT_EQ(live<PelmoTableField>("productos", "-1", "null", id)->calculatedProperties.value("tableRows"),
              "[0,1,2]");
    // Both lists follow the row numbers: row 0 must hold P00001 with 12.0. Quantities are compared
    // as text, so the decimal part counts.
    const QString codes[] = {"P00001", "P00003", "P00011"};
    const QString quantities[] = {"12.0", "6.0", "4.0"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(live<BaseField>("producto", QString::number(row), "productos", id)
                      ->calculatedProperties.value("productCode"),
                  codes[row]);
        EXPECT_EQ(live<BaseField>("cantidad", QString::number(row), "productos", id)
                      ->calculatedProperties.value("value"),
                  quantities[row]);
    }
    for (const QString& text : notices())
        EXPECT_FALSE(text.contains("Error al obtener orden sugerida")) << text.toStdString();
}
