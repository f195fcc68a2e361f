/*
 * Checks the dropdown control: which lookup a click opens for each type, what the row displays,
 * and when pushes refresh the field. A click goes from the row through the control to the
 * installed LookupOpener, here a fake that records the request in the fixture's opened list and
 * finishes at once. Pushes enter through the static functions of SocketCommunication, and the
 * control counts the refreshes it starts. Both may take effect on a later turn of the event loop,
 * so the tests wait for a condition before comparing.
 */
#include "control_fixture.h"

#include "controls/dropdown_type_widgets.h"
#include "controls/dropdown_widget.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "sync/socket_communication.h"

#include <QFrame>
#include <QLabel>
#include <QTest>

namespace {
struct Opened {
    LookupOpener::Catalogue catalogue;
    QString fieldId;
    QStringList items, values;
};
// Answers a lookup without choosing anything, so a value found in the field afterwards could only
// come from the control. It writes through a pointer to the fixture's list, which is why TearDown
// removes the opener while that list still exists.
class FakeOpener : public LookupOpener {
public:
    explicit FakeOpener(QList<Opened>* o) : opened(o) {}
    QList<Opened>* opened;
    QCoro::Task<> openDropdownLookup(QWidget*, Catalogue catalogue, std::shared_ptr<PelmoDropdownField> field,
                                     QStringList items, QStringList values) override {
        opened->append({catalogue, field->realId, items, values});
        co_return;
    }
    QCoro::Task<> openDatasourceLookup(QWidget*, QList<sql::Row>, QString, QString,
                                       std::shared_ptr<PelmoDatasourceField>) override {
        co_return;
    }
};

class DropdownControl : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        LookupOpener::setInstance(std::make_unique<FakeOpener>(&opened));
    }
    void TearDown() override {
        LookupOpener::setInstance(nullptr);
        ControlFixture::TearDown();
    }
    std::shared_ptr<PelmoDropdownField>
    dropdown(const QString& id, std::optional<QString> type,
             std::initializer_list<std::pair<QString, QString>> liveValues = {}) {
        // An absent type leaves the key out of the definition, a state the control must treat like
        // type "0".
        PropertyMap definition = PropertyMap::of({{"label", "Elija"}});
        if (type)
            definition.set("type", *type);
        return loaded<PelmoDropdownField>(id, definition, liveValues);
    }
    QList<Opened> opened;
};
} // namespace

TEST_F(DropdownControl, EachTypeOpensItsCatalogueLookup) {
    using C = LookupOpener::Catalogue;
    struct Case {
        std::optional<QString> type;
        C catalogue;
        // Live key whose text the row shows; null for products and points of sale, whose rows are
        // put together from several properties.
        const char* property;
    };
    const Case cases[] = {
        {std::nullopt, C::items, "text"},
        {QString("0"), C::items, "text"},
        {QString("1"), C::products, nullptr},
        {QString("2"), C::pointsOfSale, nullptr},
        {QString("3"), C::people, "personName"},
        {QString("4"), C::socialGroups, "socialGroupName"},
        {QString("5"), C::visitCategories, "visitCategoryName"},
        {QString("6"), C::warehouses, "warehouseName"},
        {QString("7"), C::moneyUnits, "moneyUnitName"},
        {QString("8"), C::paymentChannels, "paymentChannelName"},
        {QString("9"), C::banks, "bankName"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // An entry left from the previous case would end the wait below at once and be compared
        // with the wrong catalogue.
        opened.clear();
        const QString id = QString("d%1").arg(n++);
        auto f = dropdown(id, c.type);
        if (c.property)
            f->calculatedProperties.set(c.property, "Elegido");
        // Each type gets the same two lists, so the empty lists expected further down show that
        // only the items catalogue passes them on.
        f->items = {"Uno", "Dos"};
        f->values = {"1", "2"};
        auto* w = show(new DropdownWidget("key", f));
        ASSERT_TRUE(w->typeControl()) << id.toStdString();
        if (c.property)
            EXPECT_EQ(w->typeControl()->rowText(), "Elegido");
        QTest::mouseClick(w->typeControl()->row(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
        EXPECT_EQ(opened.first().catalogue, c.catalogue);
        EXPECT_EQ(opened.first().fieldId, id);
        const bool items = c.catalogue == C::items;
        EXPECT_EQ(opened.first().items, items ? QStringList({"Uno", "Dos"}) : QStringList());
        EXPECT_EQ(opened.first().values, items ? QStringList({"1", "2"}) : QStringList());
        EXPECT_TRUE(f->calculatedProperties.value("value").isEmpty()); // the control writes nothing
    }
    // Another type shows only the formula panel.
    showFormulas();
    auto x = dropdown("x", QString("10"), {{"value", "7"}});
    auto* w = show(new DropdownWidget("key", x));
    // Called again once the control exists: a starting control loads the stored preference into
    // its type's flag, which could undo the first call.
    showFormulas();
    x->notifyListeners();
    EXPECT_FALSE(w->typeControl());
    EXPECT_EQ(w->findChild<QWidget*>("normalView")->findChild<FormulaPanel*>()->text(), "ID: x\nvalue: 7");
}

TEST_F(DropdownControl, RowsOfProductsAndPointsOfSaleAndGridCells) {
    auto p = dropdown("p", QString("1"));
    auto* product = show(new DropdownWidget("k", p));
    // Empty properties leave the fixed characters of the row standing: code, " - ", name, a line
    // break, category, then the tax between " (" and "%)".
    EXPECT_EQ(product->typeControl()->rowText(), " - \n (%)");
    runTask(p->setProperty("productCode", "A1"));
    runTask(p->setProperty("productName", "Arroz"));
    runTask(p->setProperty("productCategory", "Granos"));
    runTask(p->setProperty("productTax", "19.0"));
    EXPECT_EQ(product->typeControl()->rowText(), "A1 - Arroz\nGranos (19.0%)");

    auto s = dropdown("s", QString("2"), {{"pointOfSalesName", "Tienda"}, {"pointOfSalesCode", "T-9"}});
    auto* pos = show(new DropdownWidget("k", s));
    // A missing city takes its line break with it, while a missing phone leaves the break after
    // the code: hence the trailing newline here and four lines once both are set.
    EXPECT_EQ(pos->typeControl()->rowText(), "Tienda\nT-9\n");
    EXPECT_FALSE(pos->typeControl()->showsPhoneIcon());
    runTask(s->setProperty("phone2", "555"));
    runTask(s->setProperty("city", "Cali"));
    EXPECT_EQ(pos->typeControl()->rowText(), "Tienda\nCali\nT-9\n555");
    EXPECT_TRUE(pos->typeControl()->showsPhoneIcon());

    // Hidden: the panel stays, the row goes.
    showFormulas();
    runTask(s->setProperty("visible", "0"));
    EXPECT_FALSE(pos->typeControl()->isVisibleTo(pos));
    EXPECT_TRUE(pos->findChild<QWidget*>("normalView")->findChild<FormulaPanel*>()->isVisibleTo(pos));

    // Grid cells: no caption and no top rule; only type "0" leaves out the bottom rule.
    for (const char* type : {"0", "4"}) {
        auto cell = dropdown(QString("cell") + type, QString(type));
        auto* w = show(new DropdownWidget("k", cell, true));
        EXPECT_FALSE(w->typeControl()->caption()->isVisibleTo(w));
        EXPECT_FALSE(w->typeControl()->topRule()->isVisibleTo(w));
        EXPECT_EQ(w->typeControl()->bottomRule()->isVisibleTo(w), QString(type) != "0");
    }
}

TEST_F(DropdownControl, PushesInOneFrameRefreshTheFieldOnce) {
    auto p = dropdown("p", QString("1"), {{"value", ""}});
    auto s = dropdown("s", QString("2"), {{"value", ""}});
    auto* product = show(new DropdownWidget("k", p));
    auto* pos = show(new DropdownWidget("k", s));
    // Gives work queued while the controls were built a chance to run, so the zero below does not
    // merely come too early.
    QApplication::processEvents();
    EXPECT_EQ(product->typeControl()->refreshesStarted(), 0); // building refreshes nothing

    SocketCommunication::refreshProduct(ProductNotification{});
    SocketCommunication::refreshProduct(ProductNotification{});
    ASSERT_TRUE(waitUntil([&] { return product->typeControl()->refreshesStarted() > 0; }));
    // The wait ends at the first refresh; these extra turns let a second one surface if the two
    // pushes were not merged.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(product->typeControl()->refreshesStarted(), 1);
    EXPECT_EQ(pos->typeControl()->refreshesStarted(), 0);

    // A later push refreshes again; a rebuild without a push does not.
    p->notifyListeners();
    SocketCommunication::refreshProduct(ProductNotification{});
    ASSERT_TRUE(waitUntil([&] { return product->typeControl()->refreshesStarted() == 2; }));
    SocketCommunication::refreshPointOfSale(PointOfSaleNotification{});
    ASSERT_TRUE(waitUntil([&] { return pos->typeControl()->refreshesStarted() == 1; }));
    // The last product push was used up by the second refresh, so this rebuild must not start a
    // third; the extra turns make a late one visible.
    p->notifyListeners();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(product->typeControl()->refreshesStarted(), 2);
}
