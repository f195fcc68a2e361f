#include "forms/form_fixture.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/errors.h"
#include "core/notices.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_model.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/visit.h"
#include "screens/forms/form_suggested_order.h"
#include "screens/forms/suggested_order.h"
#include "screens/forms/suggested_order_dialog.h"
#include "store/user.h"
#include "support/standin_server.h"

namespace {
// Gives one product in the server's own keys. Quantity and ids go in as JSON numbers, because a
// quantity written as text makes the reader refuse the whole answer; price, total and date are
// text.
QJsonObject product(const QString& code, const QString& name, double quantity) {
    return {{"FormInstanceId", 4410},
            {"ProductCode", code},
            {"ProductName", name},
            {"MaxQuantity", quantity},
            {"sourceTable", "pedidos"},
            {"FormVersion", 3},
            {"LastOrderDate", "02/28/2024 09:15 AM"},
            {"Price", "1200"},
            {"TotalDetail", "6000"}};
}

// Order and repeated codes are kept, so comparing the result with a list also checks the sequence
// and shows two products that share a code.
QStringList codes(const QList<SuggestedOrderProduct>& products) {
    QStringList out;
    for (const auto& p : products)
        out << p.productCode;
    return out;
}
} // namespace

// --- reading the server's answers ---

TEST(SuggestedOrderReading, AnswersReadStrictly) {
    // The outer braces are left out so that the same content can be read both as a bare object and
    // nested under "suggestedOrder".
    const QString body = QStringLiteral(
        R"("tableName":"lineas","totalProducts":2,"companyName":"DEMO","formId":12,"customerPOSId":1001,)"
        R"("lastOrderDate":"2024-03-01","columnMappings":{"product":"producto","quantity":"cantidad"},)"
        R"("products":[{"ProductCode":"P1","ProductName":"Arroz","MaxQuantity":5},)"
        R"({"ProductCode":"P2","ProductName":"Aceite","MaxQuantity":2.5,"FormVersion":3,"LastOrderDate":"2024-02-28T09:15:00Z"}])");
    // When reads is false the text must throw, and the remaining columns are not looked at.
    struct Case {
        QString text;
        bool reads;
        QString tableName;
        QStringList codes;
        QString error; // "" none
    };
    // Null counts as an absent key, but a value of the wrong kind refuses the whole answer, even
    // deep inside a product: "12" for a number, 2.5 for a whole number, an object where a list
    // belongs. An empty "error" is no error, and "message" is then ignored too.
    const Case cases[] = {
        {"{" + body + "}", true, "lineas", {"P1", "P2"}, ""},
        {"{\"suggestedOrder\":{" + body + "}}", true, "lineas", {"P1", "P2"}, ""},
        // null is absent: the bare object is read, "message" stands in for a null "error"
        {R"({"suggestedOrder":null,"tableName":null,"products":null,"columnMappings":null,"totalProducts":null,"formId":null,"error":null,"message":"Sin historial"})",
         true,
         "",
         {},
         "Sin historial"},
        {R"({"products":[{"ProductCode":"P1","MaxQuantity":null,"Price":null}]})", true, "", {"P1"}, ""},
        {R"({"error":"","message":"ignorado"})", true, "", {}, ""},
        {R"({"formId":"12"})", false, "", {}, ""},
        {R"({"totalProducts":2.5})", false, "", {}, ""},
        {R"({"tableName":7})", false, "", {}, ""},
        {R"({"products":{}})", false, "", {}, ""},
        {R"({"products":["P1"]})", false, "", {}, ""},
        {R"({"products":[{"MaxQuantity":"5"}]})", false, "", {}, ""},
        {R"({"products":[{"FormInstanceId":1.5}]})", false, "", {}, ""},
        // Dates are read as the server writes its other dates; one that does not read is not
        // kept anyway and refuses nothing.
        {R"({"lastOrderDate":"05/02/2026","products":[{"ProductCode":"P1","LastOrderDate":"05/02/2026 10:15 AM"}]})",
         true,
         "",
         {"P1"},
         ""},
        {R"({"lastOrderDate":"2024-03-01","products":[{"ProductCode":"P1","LastOrderDate":"ayer"}]})",
         true,
         "",
         {"P1"},
         ""},
        {R"({"lastOrderDate":20260502})", false, "", {}, ""},
        {R"({"products":[{"LastOrderDate":false}]})", false, "", {}, ""},
        {R"({"columnMappings":{"product":1}})", false, "", {}, ""},
        {R"({"suggestedOrder":"x"})", false, "", {}, ""},
        {R"({"error":5})", false, "", {}, ""},
        {R"([])", false, "", {}, ""},
        {R"(no es json)", false, "", {}, ""},
    };
    for (const auto& c : cases) {
        // Puts the JSON text into any failure message, since the cases share the same checks.
        SCOPED_TRACE(c.text.toStdString());
        if (!c.reads) {
            EXPECT_THROW(SuggestedOrder::fromJson(c.text), PelmoError);
            continue;
        }
        const SuggestedOrder order = SuggestedOrder::fromJson(c.text);
        EXPECT_EQ(order.tableName, c.tableName);
        EXPECT_EQ(codes(order.products), c.codes);
        EXPECT_EQ(order.hasError(), !c.error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(*order.error, c.error);
        }
    }
    // The table above compares the table name, codes and error; the numbers, names and column
    // mappings of the full body are checked here.
    const SuggestedOrder read = SuggestedOrder::fromJson("{" + body + "}");
    EXPECT_EQ(read.totalProducts, 2);
    EXPECT_EQ(read.columnMappings.product, "producto");
    EXPECT_EQ(read.columnMappings.quantity, "cantidad");
    EXPECT_EQ(read.products[0].productName, "Arroz");
    EXPECT_EQ(read.products[0].suggestedQuantity, 5.0);
    EXPECT_EQ(read.products[1].suggestedQuantity, 2.5);
    // Without "columnMappings" both column names are empty text and the reading still succeeds.
    const SuggestedOrder bare = SuggestedOrder::fromJson(R"({"products":[]})");
    EXPECT_EQ(bare.columnMappings.product, "");
    EXPECT_EQ(bare.columnMappings.quantity, "");
    EXPECT_FALSE(bare.hasProducts());

    EXPECT_TRUE(
        OrderFormConfigurationResult::fromJson(R"({"formId":12,"hasConfiguration":true})").hasConfiguration);
    // A null flag reads as false, whereas the text "true" further down is refused and not
    // converted.
    EXPECT_FALSE(OrderFormConfigurationResult::fromJson(R"({"formId":null,"hasConfiguration":null})")
                     .hasConfiguration);
    EXPECT_THROW(OrderFormConfigurationResult::fromJson(R"({"formId":"12","hasConfiguration":true})"),
                 PelmoError);
    EXPECT_THROW(OrderFormConfigurationResult::fromJson(R"({"hasConfiguration":"true"})"), PelmoError);
}

// Text for the quantity box has no needless decimals (5 gives "5"), unlike the "5.0" that the form
// tests find in a table cell. Reading back trims spaces and needs a finite number above zero with
// a point as decimal sign, so "2,5" gives no value rather than 2 or 25.
TEST(SuggestedOrderReading, QuantityTexts) {
    EXPECT_EQ(SuggestedOrderText::quantityText(5), "5");
    EXPECT_EQ(SuggestedOrderText::quantityText(2.5), "2.5");
    EXPECT_EQ(SuggestedOrderText::quantityText(0.1), "0.1");
    for (const char* bad : {"", " ", "0", "-3", "abc", "nan", "inf", "2,5"})
        EXPECT_FALSE(SuggestedOrderText::readQuantity(bad).has_value()) << bad;
    EXPECT_EQ(SuggestedOrderText::readQuantity("3"), 3.0);
    EXPECT_EQ(SuggestedOrderText::readQuantity(" 2.5 "), 2.5);
}

TEST(SuggestedOrderServer, CallsAndTheirFailures) {
    StandinServer server;
    runTask(server.useForClient());
    server.control("suggestedOrder/configuration", {{"formId", 12}, {"hasConfiguration", true}});
    server.control(
        "suggestedOrder/order",
        {{"customerPOSId", 1001},
         {"order", QJsonObject{{"suggestedOrder",
                                QJsonObject{{"tableName", "lineas"},
                                            {"totalProducts", 1},
                                            {"products", QJsonArray{product("P1", "Arroz", 5)}}}}}}});

    const auto configured = runTask(OrderFormConfigurationResult::checkOrderFormConfiguration(12));
    EXPECT_TRUE(configured.hasConfiguration);
    EXPECT_FALSE(configured.hasError());
    EXPECT_FALSE(runTask(OrderFormConfigurationResult::checkOrderFormConfiguration(13)).hasConfiguration);
    const QJsonArray checks = server.requests("CheckOrderFormHasConfiguration");
    ASSERT_EQ(checks.size(), 2);
    // The form id is an int in the call but travels as text in the request's parameters, as does
    // the point of sale below.
    EXPECT_EQ(checks[0].toObject()["params"].toObject()["formId"].toString(), "12");

    const auto order = runTask(SuggestedOrder::getSuggestedOrder("DEMO", 1001));
    EXPECT_FALSE(order.hasError());
    EXPECT_EQ(codes(order.products), QStringList{"P1"});
    const QJsonObject asked = server.requests("GetSuggestedOrder")[0].toObject()["params"].toObject();
    EXPECT_EQ(asked["companyName"].toString(), "DEMO");
    EXPECT_EQ(asked["customerPOSId"].toString(), "1001");

    // A mistyped key fails the whole answer.
    server.control("suggestedOrder/order",
                   {{"customerPOSId", 1002}, {"order", QJsonObject{{"formId", "12"}}}});
    // The reader throws on the text "12"; the call catches that and returns an order with the
    // error set and the other values at their defaults, so no half-read order gets out.
    const auto mistyped = runTask(SuggestedOrder::getSuggestedOrder("DEMO", 1002));
    ASSERT_TRUE(mistyped.hasError());
    EXPECT_TRUE(mistyped.error->startsWith("No fue posible obtener una orden sugerida: "))
        << mistyped.error->toStdString();
    EXPECT_TRUE(mistyped.tableName.isEmpty());
    EXPECT_EQ(mistyped.totalProducts, 0);

    // A refusal.
    server.misbehave("GetSuggestedOrder", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Sin orden"}}}});
    // The order call puts its own sentence and "Exception: " before the server's details. The
    // configuration check below passes the details of a refusal on unchanged.
    EXPECT_EQ(*runTask(SuggestedOrder::getSuggestedOrder("DEMO", 1001)).error,
              "No fue posible obtener una orden sugerida: Exception: Sin orden");
    // With "times" at 1 the bad reply serves a single call, so each following check meets the
    // failure set up just before it.
    server.misbehave(
        "CheckOrderFormHasConfiguration", "reply",
        {{"reply", QJsonObject{{"success", false}, {"details", "Formulario desconocido"}}}, {"times", 1}});
    const auto refused = runTask(OrderFormConfigurationResult::checkOrderFormConfiguration(12));
    EXPECT_FALSE(refused.hasConfiguration);
    EXPECT_EQ(*refused.error, "Formulario desconocido");
    // A broken answer of the check.
    server.misbehave(
        "CheckOrderFormHasConfiguration", "reply",
        {{"reply", QJsonObject{{"success", true}, {"objects", "{\"formId\":\"12\"}"}}}, {"times", 1}});
    // The reply claims success, but its content holds the form id as text. The failure therefore
    // comes from reading, and this one does get the check's own prefix.
    const auto broken = runTask(OrderFormConfigurationResult::checkOrderFormConfiguration(12));
    EXPECT_FALSE(broken.hasConfiguration);
    EXPECT_TRUE(
        broken.error->startsWith("No fue posible verificar si el formulario permite ordenes sugeridas: "));
    server.misbehave("CheckOrderFormHasConfiguration", "status", {{"times", 1}});
    EXPECT_TRUE(runTask(OrderFormConfigurationResult::checkOrderFormConfiguration(12)).hasError());
}

// --- the form screen's side ---

namespace {
// The order of the fields matters: loadForm takes the last one as the table, and the mappings in
// orderOf name "producto" and "cantidad" from its columns.
const char* kOrderForm = R"(<form><fields>
  <field type="textField" internalName="obs"><id>obs</id></field>
  <field type="tableField" internalName="lineas"><id>lineas</id><fields>
    <field type="dropdownField" internalName="producto"><id>producto</id><type>1</type></field>
    <field type="numberField" internalName="cantidad"><id>cantidad</id></field>
  </fields></field>
</fields></form>)";

// Holds what the form tests share: a loaded form model with its table, a visible host window, five
// products in the local database and a record of the notices raised.
class FormSuggestedOrderTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // The sink holds a pointer to this fixture, so TearDown has to take it out again before
        // the fixture goes away.
        Notices::setSink([this](const Notice& n) { notices << n; });
        User::companyLogin = QStringLiteral("DEMO");
        ProductDatabaseHandler products;
        // Ids run on from 5001 in list order, so P3 becomes 5003. The tests expect that id as the
        // value of the product cell, and the tax of 16 as "16.0".
        int id = 5001;
        for (auto [code, name] : {std::pair{"P1", "Arroz Diana"},
                                  {"P2", "Aceite"},
                                  {"P3", "Azúcar"},
                                  {"P4", "Café"},
                                  {"P5", "Sal"}}) {
            Product p;
            p.serverId = id++;
            p.Code = code;
            p.Name = name;
            p.ProductCategoryName = "Abarrotes";
            p.tax = 16;
            runTask(products.add(p));
        }
        host.resize(600, 800);
        host.show();
    }
    // Clearing the sink first keeps later notices away from the fixture. A test that stops early
    // can leave its dialog open, which would then be found by dialog() in the next test. The
    // widget list is a copy, so deleting inside the loop does not disturb it.
    void TearDown() override {
        Notices::setSink({});
        for (auto* w : QApplication::topLevelWidgets())
            if (qobject_cast<SuggestedOrderDialog*>(w))
                delete w;
        FormFixture::TearDown();
    }

    // Loads the order form of instance 3 (form 12, link 7, action "g"), for visit 99 at point of sale 1001
    // when withVisit.
    void loadForm(bool withVisit) {
        // The model gets visit id 99 in both cases. Without these records the id leads nowhere,
        // and that is how a test gets a form outside a visit.
        if (withVisit) {
            PointOfSale pos;
            pos.serverId = 1001;
            pos.PointOfSalesCode = "C1001";
            pos.PointOfSalesName = "Tienda Uno";
            PointOfSaleDatabaseHandler points;
            runTask(points.add(pos));
            Visit v;
            v.localId = 1;
            v.serverId = 99;
            v.posId = 1001;
            v.categoryId = -1;
            v.version = 1;
            db->insert("visits", v.toMap());
        }
        Form f = form();
        f.formXML = QString::fromUtf8(kOrderForm);
        model = runTask(FormModel::loadFromXml(f, "g", 3, 7, 12, "-1", 99, std::nullopt));
        for (const auto& field : model.fields)
            runTask(field->initializeField());
        runTask(model.fields.first()->addVisitField());
        // Works because the table is the last field of the XML; a different type there would leave
        // table null.
        table = std::dynamic_pointer_cast<PelmoTableField>(model.fields.last());
    }
    // Rows already in the table with these products.
    void addRowsWith(QStringList codes) {
        // addRow returns the number of the new row, and that number is the key for fetching the
        // row's cells. Setting the product code alone is enough for getExistingProductCodes to
        // count the product as present.
        for (const auto& code : codes) {
            const int row = runTask(table->addRow());
            for (const auto& f :
                 PelmoTableField::getFieldsOfRow("g", 3, 7, 12, "lineas", QString::number(row), 99))
                if (f->realId == "producto")
                    runTask(f->setProperty("productCode", code));
        }
    }
    // These ids have to match those in loadForm, since a row's fields are looked up by action,
    // instance, link, form and visit together.
    ShowFormArgs args() const {
        ShowFormArgs a;
        a.form = form();
        a.localId = 3;
        a.actionGuid = "g";
        a.formLinkId = 7;
        a.originalFormId = 12;
        a.currentRow = "-1";
        a.visitId = 99;
        return a;
    }
    // The side gets a function that returns the model's address, not a copy, so both work on the
    // same fields. Model and host are fixture members and outlive the side, which is local to the
    // test body.
    std::unique_ptr<FormSuggestedOrder> makeSide() {
        auto side = std::make_unique<FormSuggestedOrder>(
            args(), [this] { return &model; }, &host);
        return side;
    }
    // The row's field by id.
    std::shared_ptr<BaseField> rowField(int row, const QString& id) {
        // Fetches the cells anew on each call, so it sees rows added since the last one. Null
        // means that the row has no field with this id.
        for (const auto& f :
             PelmoTableField::getFieldsOfRow("g", 3, 7, 12, "lineas", QString::number(row), 99))
            if (f->realId == id)
                return f;
        return nullptr;
    }
    static SuggestedOrderDialog* dialog() {
        // Only visible dialogs count: one that has been closed but still exists is passed over, so
        // a test can wait for the next to open.
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<SuggestedOrderDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    QStringList noticeTexts() const {
        QStringList out;
        for (const auto& n : notices)
            out << n.text;
        return out;
    }
    // The total is given apart from the list because the server sends it as its own number, and
    // the reader does not count the products itself.
    static QJsonObject orderOf(QJsonArray products, int total) {
        return {{"suggestedOrder", QJsonObject{{"companyName", "DEMO"},
                                               {"formId", 12},
                                               {"customerPOSId", 1001},
                                               {"tableName", "lineas"},
                                               {"totalProducts", total},
                                               {"columnMappings", QJsonObject{{"product", "producto"},
                                                                              {"quantity", "cantidad"}}},
                                               {"products", products}}}};
    }

    QWidget host;
    FormModel model;
    std::shared_ptr<PelmoTableField> table;
    QList<Notice> notices;
};
} // namespace

// Follows the whole path with five suggested products of which P1 and P2 are already in the table:
// automatic fetch, button, dialog, new rows, and finally a button with nothing left to offer.
TEST_F(FormSuggestedOrderTest, SuggestedProductsNotInTheTableAreAddedAsNewRows) {
    StandinServer server;
    runTask(server.useForClient());
    server.control("suggestedOrder/configuration", {{"formId", 12}, {"hasConfiguration", true}});
    server.control(
        "suggestedOrder/order",
        {{"customerPOSId", 1001},
         {"order", orderOf({product("P1", "Arroz Diana", 3), product("P2", "Aceite", 1),
                            product("P3", "Azúcar", 5), product("P4", "Café", 2.5), product("P5", "Sal", 1)},
                           5)}});
    loadForm(true);
    // These take rows 0 and 1, so the products added later start at row 2.
    addRowsWith({"P1", "P2"});
    auto side = makeSide();
    QWidget* area = side->appBarArea();
    area->setParent(&host);

    // The first fetch waits for the form's load.
    auto check = side->checkOrderFormConfiguration();
    ASSERT_TRUE(waitUntil([&] { return side->hasOrderConfiguration().has_value(); }));
    EXPECT_TRUE(*side->hasOrderConfiguration());
    // Lets the event loop run for a moment, so that a request sent too early would have time to
    // show up in the count.
    QTest::qWait(50);
    EXPECT_EQ(server.requests("GetSuggestedOrder").size(), 0);
    side->formLoaded();
    runTask(std::move(check));
    ASSERT_TRUE(side->suggestedOrder().has_value());
    EXPECT_EQ(side->suggestedOrder()->products.size(), 5);
    // The automatic fetch is silent; progress and result notices come from the button's fetch.
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(side->isAreaShown());
    EXPECT_TRUE(side->shouldShowSuggestedOrderButton());
    // The tooltip counts everything suggested, 5, not the 3 still missing from the table.
    EXPECT_EQ(side->button()->toolTip(), "Orden Sugerida (5 productos)");
    EXPECT_TRUE(side->button()->property("filledIcon").toBool());
    EXPECT_EQ(side->getExistingProductCodes(table), QSet<QString>({"P1", "P2"}));

    // The button fetches again and offers the three that are missing.
    auto fetch = side->getSuggestedOrder();
    ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
    SuggestedOrderDialog* d = dialog();
    EXPECT_EQ(codes(d->remainingProducts()), QStringList({"P3", "P4", "P5"}));
    // The three figures are suggested, still to add, and already in the order: 5 = 3 + 2.
    EXPECT_EQ(d->summaryValues(), QStringList({"5", "3", "2"}));
    EXPECT_EQ(d->quantityBox("P4")->text(), "2.5");
    EXPECT_EQ(d->addAllButton()->text(), "Agregar todos (3)");
    EXPECT_EQ(noticeTexts(), QStringList({"Obteniendo orden sugerida...",
                                          "Orden sugerida obtenida: 5 productos encontrados"}));
    EXPECT_EQ(notices[0].icon, "hourglass_white");
    EXPECT_EQ(notices[1].kind, NoticeKind::Success);
    const QJsonObject asked = server.requests("GetSuggestedOrder").last().toObject()["params"].toObject();
    EXPECT_EQ(asked["customerPOSId"].toString(), "1001");
    EXPECT_EQ(asked["companyName"].toString(), "DEMO");

    d->addAllButton()->click();
    // The products are added one after another, each with a row of its own, hence the long limit.
    ASSERT_TRUE(waitUntil([d] { return d->isAllAddedShown(); }, 15000));
    EXPECT_EQ(d->summaryValues(), QStringList({"5", "0", "5"}));
    // The text counts the 3 added from this dialog, while the summary's last figure, 5, includes
    // the 2 that were there before.
    EXPECT_EQ(d->allAddedText(), "¡Todos los productos agregados!\nSe agregaron 3 productos a la orden");
    EXPECT_TRUE(d->addAllButton()->isHidden());
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,1,2,3,4]");
    // Product code, server id and quantity as the cells hold them: P4 with 2.5 stays "2.5", but a
    // whole 5 is stored as "5.0".
    const QStringList expected[] = {{"P3", "5003", "5.0"}, {"P4", "5004", "2.5"}, {"P5", "5005", "1.0"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int row = 2 + i;
        EXPECT_EQ(rowField(row, "producto")->calculatedProperties.value("productCode"), expected[i][0]);
        EXPECT_EQ(rowField(row, "producto")->calculatedProperties.value("value"), expected[i][1]);
        EXPECT_EQ(rowField(row, "producto")->calculatedProperties.value("productTax"), "16.0");
        EXPECT_EQ(rowField(row, "cantidad")->calculatedProperties.value("value"), expected[i][2]);
    }
    d->closeButton()->click();
    runTask(std::move(fetch));
    // Everything suggested is in the table now.
    EXPECT_FALSE(side->shouldShowSuggestedOrderButton());
    EXPECT_TRUE(area->isHidden());

    // Nothing is missing now, so no dialog opens and the task can be run straight to its end.
    runTask(side->getSuggestedOrder());
    EXPECT_EQ(noticeTexts().last(), "Todos los productos sugeridos ya están en la orden");
    EXPECT_EQ(notices.last().kind, NoticeKind::Warning);
    EXPECT_EQ(dialog(), nullptr);
}

// Walks through the ways a single add can fail and checks the row list after each group, because a
// failed add must not leave an empty row behind.
TEST_F(FormSuggestedOrderTest, AddingOneProductFailsWithItsReasonAndAddsNoRow) {
    StandinServer server;
    runTask(server.useForClient());
    server.control("suggestedOrder/configuration", {{"formId", 12}, {"hasConfiguration", true}});
    QJsonObject order = orderOf({product("P3", "Azúcar", 5)}, 1);
    server.control("suggestedOrder/order", {{"customerPOSId", 1001}, {"order", order}});
    loadForm(true);
    auto side = makeSide();

    // Turns an add into text: the reason when it fails, empty when it succeeds. Other exception
    // types are not caught and fail the test.
    auto failure = [&](SuggestedOrderProduct p) -> QString {
        try {
            runTask(side->addSingleProductToOrder(p, 1));
        } catch (const PelmoError& e) {
            return e.message();
        }
        return {};
    };
    // An add needs the fetched order for its table name and column mappings, so before the first
    // fetch it is refused.
    EXPECT_EQ(failure({"P3", "Azúcar", 5}), "No suggested order available");
    side->formLoaded();
    runTask(side->checkOrderFormConfiguration());
    ASSERT_TRUE(side->suggestedOrder().has_value());

    // An unknown code falls back to looking for the name inside the stored names. Empty text is
    // contained in any name, so without its own rule it would match the first product it met.
    EXPECT_EQ(failure({"ZZ", "", 1}), "Producto no encontrado: ZZ"); // an empty name matches nothing
    EXPECT_EQ(failure({"ZZ", "Fideos", 1}), "Producto no encontrado: ZZ");
    // A table definition nested too deep is refused before it is read.
    const QString definition = table->properties.value("tableXML");
    // The last closing tag is the root's. The 150 nested elements go in just before it, which
    // keeps the XML well formed, so the refusal comes from the depth limit of 100 and not from a
    // syntax error.
    const qsizetype close = definition.lastIndexOf("</");
    table->properties.set("tableXML", definition.left(close) + QString("<n>").repeated(150) +
                                          QString("</n>").repeated(150) + definition.mid(close));
    EXPECT_EQ(failure({"X9", "arroz", 2}),
              "XmlParserException: the table definition is nested deeper than 100 elements");
    // The adds below read this definition again, so it has to be put back first.
    table->properties.set("tableXML", definition);
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "");
    EXPECT_EQ(failure({"X9", "arroz", 2}), ""); // a name held in "Arroz Diana"
    // The cell gets the code of the product found by name, P1, not the unknown X9. The quantity
    // comes from the call's argument, 1, and not from the product's own 2.
    EXPECT_EQ(rowField(0, "producto")->calculatedProperties.value("productCode"), "P1");
    EXPECT_EQ(rowField(0, "cantidad")->calculatedProperties.value("value"), "1.0");

    // Adds started together take a row each.
    auto a = side->addSingleProductToOrder({"P4", "Café", 0}, 1);
    auto b = side->addSingleProductToOrder({"P5", "Sal", 0}, 3);
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,1,2]");
    EXPECT_EQ(rowField(1, "producto")->calculatedProperties.value("productCode"), "P4");
    EXPECT_EQ(rowField(2, "producto")->calculatedProperties.value("productCode"), "P5");
    EXPECT_EQ(rowField(2, "cantidad")->calculatedProperties.value("value"), "3.0");

    // Mappings that name no usable field.
    struct Case {
        QJsonObject mappings;
        QString tableName;
        QString error;
    };
    // One failure for each part of the mapping: an unknown table, a product column that is a
    // number field, and a quantity column that does not exist.
    const Case cases[] = {
        {{{"product", "producto"}, {"quantity", "cantidad"}}, "otra", "No se encontró la tabla: otra"},
        {{{"product", "cantidad"}, {"quantity", "producto"}},
         "lineas",
         "Campo de producto no encontrado o no es dropdown: cantidad"},
        {{{"product", "producto"}, {"quantity", "nada"}}, "lineas", "Campo de cantidad no encontrado: nada"},
    };
    for (const auto& c : cases) {
        QJsonObject inner = order["suggestedOrder"].toObject();
        inner["columnMappings"] = c.mappings;
        inner["tableName"] = c.tableName;
        server.control("suggestedOrder/order",
                       {{"customerPOSId", 1001}, {"order", QJsonObject{{"suggestedOrder", inner}}}});
        // The side works with the order it fetched last, so each changed mapping has to be fetched
        // before the add. The table holds P1, P4 and P5, so P3 is still missing and the dialog
        // opens each time; it must be closed to let the fetch end.
        auto fetch = side->getSuggestedOrder();
        ASSERT_TRUE(waitUntil([] { return dialog() != nullptr; }));
        dialog()->closeButton()->click();
        runTask(std::move(fetch));
        EXPECT_EQ(failure({"P3", "Azúcar", 5}), c.error);
    }
    EXPECT_EQ(table->calculatedProperties.value("tableRows"), "[0,1,2]");
}

// Without a visit there is no point of sale to ask for, so the fetch stops before any request. The
// exact notice list also shows that the automatic fetch said nothing and that the button did not
// announce progress first.
TEST_F(FormSuggestedOrderTest, ButtonFetchNotices) {
    StandinServer server;
    runTask(server.useForClient());
    server.control("suggestedOrder/configuration", {{"formId", 12}, {"hasConfiguration", true}});
    loadForm(false); // a form outside a visit
    auto side = makeSide();
    side->formLoaded();
    runTask(side->checkOrderFormConfiguration());
    // No visit: no request.
    EXPECT_FALSE(side->suggestedOrder().has_value());
    runTask(side->getSuggestedOrder());
    EXPECT_EQ(server.requests("GetSuggestedOrder").size(), 0);
    EXPECT_EQ(noticeTexts(),
              QStringList({"Error obteniendo ID del cliente: el formulario no pertenece a una visita"}));
    EXPECT_EQ(notices.last().kind, NoticeKind::Error);
    EXPECT_TRUE(logged("Error getting posId from visit field: el formulario no pertenece a una visita"));
    // The flag has to be cleared on the failure path too, or the button would still count as busy.
    EXPECT_FALSE(side->isFetchingSuggestedOrder());
}

// Takes one side through three states in turn: no configuration, an empty order, and a failed
// fetch.
TEST_F(FormSuggestedOrderTest, ButtonFetchFailuresAndEmptyOrders) {
    StandinServer server;
    runTask(server.useForClient());
    loadForm(true);
    auto side = makeSide();
    QWidget* area = side->appBarArea();
    area->setParent(&host);
    side->formLoaded();
    // Without configuration nothing is shown or fetched.
    runTask(side->checkOrderFormConfiguration());
    EXPECT_FALSE(*side->hasOrderConfiguration());
    EXPECT_FALSE(side->isAreaShown());
    EXPECT_TRUE(area->isHidden());
    runTask(side->getSuggestedOrder());
    EXPECT_EQ(server.requests("GetSuggestedOrder").size(), 0);

    server.control("suggestedOrder/configuration", {{"formId", 12}, {"hasConfiguration", true}});
    // The stand-in's demo company has its own order for point of sale 1001: ask for an empty one.
    server.control("suggestedOrder/order", {{"customerPOSId", 1001}, {"order", orderOf({}, 0)}});
    // The same side is asked again and now finds the configuration, so the earlier false was not
    // kept as final.
    runTask(side->checkOrderFormConfiguration());
    ASSERT_TRUE(side->suggestedOrder().has_value()); // an empty order
    EXPECT_FALSE(side->shouldShowSuggestedOrderButton());
    notices.clear();
    runTask(side->getSuggestedOrder());
    EXPECT_EQ(noticeTexts().last(), "No se encontraron productos sugeridos para este cliente");
    EXPECT_EQ(notices.last().kind, NoticeKind::Warning);

    server.misbehave("GetSuggestedOrder", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Caido"}}}});
    runTask(side->getSuggestedOrder());
    // Two prefixes are joined: the button's own sentence, then the message that the order call had
    // already put before the server's details.
    EXPECT_EQ(noticeTexts().last(),
              "Error al obtener orden sugerida: No fue posible obtener una orden sugerida: Exception: Caido");
    EXPECT_EQ(notices.last().kind, NoticeKind::Error);
    // The failed answer takes the place of the empty order held before.
    EXPECT_TRUE(side->suggestedOrder()->hasError());
    EXPECT_FALSE(side->shouldShowSuggestedOrderButton());
}

// --- the dialog ---

namespace {
// Stands in for the form when the dialog adds a product. Codes in failing throw; calls records
// successful adds alone, in the order they ended. It must outlive any add still pending, because
// the tasks hold a pointer to it.
struct DialogHarness {
    QList<std::pair<QString, double>> calls;
    QSet<QString> failing;
    SuggestedOrderDialog::AddProduct adder() {
        // The lambda is not a coroutine itself but passes its arguments to a static one. These are
        // then kept in the coroutine's own frame, and nothing depends on the lambda still existing
        // after the pause.
        return [this](SuggestedOrderProduct p, double quantity) -> QCoro::Task<> {
            return add(this, p, quantity);
        };
    }
    static QCoro::Task<> add(DialogHarness* h, SuggestedOrderProduct p, double quantity) {
        // The pause makes the add end later, from the event loop, so the dialog can be seen and
        // closed while an add is under way.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (h->failing.contains(p.productCode))
            throw PelmoError(QStringLiteral("Producto no encontrado: ") + p.productCode);
        h->calls.append({p.productCode, quantity});
    }
};

SuggestedOrder orderWith(QList<SuggestedOrderProduct> products) {
    SuggestedOrder o;
    o.tableName = "lineas";
    // One more than the products given, as if one more product had been suggested and was already
    // in the table.
    o.totalProducts = products.size() + 1;
    o.products = products;
    return o;
}
} // namespace

TEST(SuggestedOrderDialogTest, QuantityBoxesAndSingleAdds) {
    DialogHarness h;
    h.failing.insert("B");
    // A appears twice on purpose, with 5.7 and 1, to show that box and quantity belong to the code
    // and not to the product.
    const QList<SuggestedOrderProduct> offered{
        {"A", "Arroz", 5.7}, {"B", "Bebida", 2.5}, {"A", "Arroz grande", 1}};
    SuggestedOrderDialog d(orderWith(offered), "C1001 Tienda Uno", offered, 1, h.adder());
    d.show();
    EXPECT_EQ(d.summaryValues(), QStringList({"4", "3", "1"}));
    // The box shows what would be added.
    EXPECT_EQ(d.quantityBox("B")->text(), "2.5");
    // One code, one quantity: the last one given.
    EXPECT_EQ(d.quantityBox("A")->text(), "1");
    EXPECT_EQ(d.editedQuantity("A"), 1.0);

    // No valid quantity: no "Agregar", no "Agregar todos".
    for (const char* bad : {"", "0", "-3", "abc"}) {
        // One bad box also blocks adding all, though A's quantity is fine. The last valid
        // quantity, 2.5, is kept while the text is unusable.
        d.quantityBox("B")->setText(bad);
        EXPECT_FALSE(d.addButton("B")->isEnabled()) << bad;
        EXPECT_FALSE(d.addAllButton()->isEnabled()) << bad;
        EXPECT_EQ(d.editedQuantity("B"), 2.5);
    }
    d.quantityBox("B")->setText("4");
    EXPECT_TRUE(d.addButton("B")->isEnabled());
    EXPECT_TRUE(d.addAllButton()->isEnabled());

    // A failure keeps the product and offers to retry, with its reason once.
    runTask(d.addIndividualProduct(offered[1]));
    EXPECT_EQ(d.noticeText(), "Error agregando Bebida: Producto no encontrado: B");
    EXPECT_EQ(d.noticeAction(), "Reintentar");
    EXPECT_EQ(codes(d.remainingProducts()), QStringList({"A", "B", "A"}));
    EXPECT_EQ(d.quantityBox("B")->text(), "4");
    h.failing.clear();
    // Retrying uses the 4 typed before the failure, not the suggested 2.5.
    d.noticeActionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return h.calls.size() == 1; }));
    // The harness records the call before the dialog has dealt with the result, so the second wait
    // is needed before its notice is read.
    ASSERT_TRUE(waitUntil([&] { return !d.isAddingAny(); }));
    EXPECT_EQ(h.calls.first(), std::make_pair(QString("B"), 4.0));
    EXPECT_EQ(d.noticeText(), "Bebida agregado exitosamente");
    EXPECT_EQ(d.noticeAction(), "");

    // Two products of one code leave together; "En orden" counts both kinds.
    d.quantityBox("A")->setText("2");
    d.addButton("A")->click();
    ASSERT_TRUE(waitUntil([&] { return d.isAllAddedShown(); }));
    EXPECT_EQ(h.calls.last(), std::make_pair(QString("A"), 2.0));
    // Starting from 1 already in the order, B and A make 3: the two products of code A count once
    // and led to a single add. The 4 suggested is left as it was.
    EXPECT_EQ(d.summaryValues(), QStringList({"4", "0", "3"}));
    EXPECT_EQ(d.allAddedText(), "¡Todos los productos agregados!\nSe agregaron 2 productos a la orden");
}

TEST(SuggestedOrderDialogTest, AddAllGoesOneByOneAndStopsWhenClosed) {
    DialogHarness h;
    const QList<SuggestedOrderProduct> offered{{"A", "Arroz", 5}, {"B", "Bebida", 2.5}, {"C", "Cafe", 1}};
    // Deleting on close needs a dialog made with new; the guard turns null when that has happened.
    auto* d = new SuggestedOrderDialog(orderWith(offered), "", offered, 0, h.adder());
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SuggestedOrderDialog> guard(d);
    // open returns at once, whereas exec would block here and the clicks below would not be
    // reached.
    d->open();
    d->addAllButton()->click();
    // During the run the button has no text and cannot be clicked, so a second run cannot start
    // beside the first.
    EXPECT_EQ(d->addAllButton()->text(), "");
    EXPECT_FALSE(d->addAllButton()->isEnabled());
    // Closed during the run: the add in progress ends, no more start.
    ASSERT_TRUE(waitUntil([&] { return h.calls.size() == 1; }));
    d->closeButton()->click();
    // Three adds of 5 ms would have time to finish here if the run went on. At most two calls are
    // allowed, since the second may already have begun when the dialog was closed; C must not be
    // added.
    QTest::qWait(400);
    EXPECT_FALSE(guard);
    EXPECT_LE(h.calls.size(), 2);
    EXPECT_EQ(h.calls.first(), std::make_pair(QString("A"), 5.0));
}
