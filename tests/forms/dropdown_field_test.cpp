/*
 * Checks what a dropdown offers and writes for its different kinds of list. The definition's type
 * selects the source: 1 to 9 read a catalogue from the database, while 0 or no type splits the
 * definition's own items and values. Set-up writes the chosen row to calculatedProperties, under
 * keys that depend on the type, and product lists are shared between dropdowns as one snapshot
 * until BaseField::clearCache. The later tests change the database under a live dropdown or fill
 * it from XML, then check which choice remains.
 */
#include "form_fixture.h"

#include "forms/fields/pelmo_dropdown_field.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "store/store_writer.h"

#include <tuple>

#include <QDomDocument>

// Seeds the catalogues that the dropdowns read. Where sorting or a default decides the first
// choice, the expected row is not the first one inserted, so a dropdown that simply took the first
// row of the table would fail.
class DropdownField : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        ProductDatabaseHandler products;
        for (const auto& [serverId, code, name, tax] :
             {std::tuple{11, "P-11", "Cafe", 19.0}, std::tuple{12, "P-12", "Te", 5.5}}) {
            Product p;
            p.serverId = serverId;
            p.Code = code;
            p.Name = name;
            p.ProductCategoryName = "Bebidas";
            p.tax = tax;
            runTask(products.add(p));
        }
        PointOfSale point;
        point.serverId = 21;
        point.PointOfSalesCode = "T-1";
        point.PointOfSalesName = "Tienda Uno";
        point.Address = "Calle 1";
        point.City = "Lima";
        point.Phone1 = "1";
        point.Phone2 = "2";
        point.Phone3 = "3";
        PointOfSaleDatabaseHandler points;
        runTask(points.add(point));
        db->exec(
            "INSERT INTO people (serverId, name, jobTitle, cellPhone, fixedPhone, email, personName) VALUES "
            "(31, 'Eva', 'Jefa', '300', '600', 'eva@x.co', 'E-31')");
        db->exec(
            "INSERT INTO socialGroups (serverId, name, belongsToGroup, includeAllUsersFromCompany) VALUES "
            "(41, 'Zona Sur', 1, 0), (42, 'Todos', 1, 1)");
        // Antigua would be first by name but is inactive, and Venta is inserted first, so only a
        // list of active rows in order of name starts on Apertura.
        db->exec("INSERT INTO visitCategories (serverId, name, active) VALUES (51, 'Venta', 1), (52, "
                 "'Apertura', 1), "
                 "(53, 'Antigua', 0)");
        // Zeta comes last by id, code and name, so it can be chosen only because it is the
        // default.
        db->exec("INSERT INTO warehouses (serverId, code, name, isDefault) VALUES (61, 'A', 'Almacen A', 0), "
                 "(62, 'Z', 'Zeta', 1)");
        // Here too the default, Sol, has to win over a row that precedes it by id and by name.
        db->exec(
            "INSERT INTO moneyunits (serverId, name, isDefault) VALUES (71, 'Dolar', 0), (72, 'Sol', 1)");
        // The flags alternate between 1 and 0, so two neighbouring columns read in the wrong order
        // would show.
        db->exec("INSERT INTO paymentChannels (serverId, name, requiresBankName, requiresAccountNumber, "
                 "requiresDocumentDate, requiresDocumentNumber) VALUES (81, 'Cheque', 1, 0, 1, 0)");
        // Inserted against the order of name: Andes has to come first.
        db->exec("INSERT INTO banks (serverId, name) VALUES (91, 'Norte'), (92, 'Andes')");
    }

    // Returns the dropdown once its set-up has finished, so its lists and its first choice can be
    // read at once.
    std::shared_ptr<PelmoDropdownField> setUpDropdown(const QString& id, PropertyMap props) {
        auto f = make<PelmoDropdownField>(id, std::move(props));
        runTask(f->initializeField());
        return f;
    }
};

TEST_F(DropdownField, EachCatalogueTypeStartsOnItsFirstRow) {
    struct Case {
        PropertyMap props;
        // Only the properties listed are compared; the dropdown may hold others.
        QList<std::pair<QString, QString>> expected;
    };
    // In an option list with empty values the texts serve as values. Neither the initialText B nor
    // the value zz in the bank definition moves the start away from the first row. An items that
    // is empty or absent leaves value and text empty.
    const QList<Case> cases = {
        {PropertyMap::of({{"type", "1"}}),
         {{"productCode", "P-11"},
          {"productTax", "19.0"},
          {"productName", "Cafe"},
          {"productCategory", "Bebidas"},
          {"value", "11"}}},
        {PropertyMap::of({{"type", "2"}}),
         {{"pointOfSalesCode", "T-1"},
          {"pointOfSalesName", "Tienda Uno"},
          {"value", "21"},
          {"address", "Calle 1"},
          {"city", "Lima"},
          {"phone1", "1"},
          {"phone2", "2"},
          {"phone3", "3"}}},
        {PropertyMap::of({{"type", "3"}}),
         {{"personName", "Eva"},
          {"personEmail", "eva@x.co"},
          {"personCellPhone", "300"},
          {"personFixedPhone", "600"},
          {"personNumber", "E-31"},
          {"jobTitle", "Jefa"},
          {"value", "31"}}},
        {PropertyMap::of({{"type", "4"}}), {{"socialGroupName", "Zona Sur"}, {"value", "41"}}},
        {PropertyMap::of({{"type", "4"}, {"includeAllUsersFromCompany", "1"}}),
         {{"socialGroupName", "Todos"}, {"value", "42"}}},
        {PropertyMap::of({{"type", "5"}}), {{"visitCategoryName", "Apertura"}, {"value", "52"}}},
        {PropertyMap::of({{"type", "6"}}), {{"warehouseName", "Zeta"}, {"value", "62"}}},
        {PropertyMap::of({{"type", "7"}}), {{"moneyUnitName", "Sol"}, {"value", "72"}}},
        {PropertyMap::of({{"type", "8"}}),
         {{"paymentChannelName", "Cheque"},
          {"requiresBankName", "true"},
          {"requiresAccountNumber", "false"},
          {"requiresDocumentDate", "true"},
          {"requiresDocumentNumber", "false"},
          {"value", "81"}}},
        {PropertyMap::of({{"type", "9"}, {"value", "zz"}}), {{"bankName", "Andes"}, {"value", "92"}}},
        {PropertyMap::of({{"type", "0"}, {"items", "A&newline;B"}, {"values", ""}}),
         {{"value", "A"}, {"text", "A"}}},
        {PropertyMap::of({{"items", "A&newline;B"}, {"values", "1&newline;2"}, {"initialText", "B"}}),
         {{"value", "1"}, {"text", "A"}}},
        {PropertyMap::of({{"items", ""}}), {{"value", ""}, {"text", ""}}},
        {PropertyMap::of({{"label", "Sin lista"}}), {{"value", ""}, {"text", ""}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto f = setUpDropdown(QString("d%1").arg(n++), c.props);
        SCOPED_TRACE(f->realId.toStdString());
        for (const auto& [k, v] : c.expected)
            EXPECT_EQ(f->calculatedProperties.value(k), v) << k.toStdString();
        // Loading has to end for an empty or absent list as well.
        EXPECT_EQ(f->calculatedProperties.value("isLoading"), "0");
    }
}

TEST_F(DropdownField, OptionsOfMegabytesAreSplitApartAndStoredWhole) {
    // Past what is split on the window's thread: the same lists, and the state stored exactly.
    const QString a = QStringLiteral("Bodega ").repeated(PelmoDropdownField::kSplitHere / 7) + "A";
    // The repeated word with its space has 7 characters, so each option is about kSplitHere
    // characters long and the three joined are well past that limit. The two texts differ only in
    // their last character, so one that was cut short would be taken for the other.
    const QString b = QStringLiteral("Bodega ").repeated(PelmoDropdownField::kSplitHere / 7) + "B";
    auto f = setUpDropdown("long", PropertyMap::of({{"items", a + "&newline;" + b + "&newline;" + a},
                                                    {"values", "1&newline;2&newline;3"}}));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of text on a failure.
    EXPECT_TRUE(f->items == QStringList({a, b, a}));
    EXPECT_EQ(f->values, QStringList({"1", "2", "3"}));
    // These are the indexes where each text first occurs: a at 0 and b at 1. Index 2 repeats a and
    // is left out here, although items and values keep all three entries.
    EXPECT_EQ(f->distinctItems, QList<qsizetype>({0, 1}));
    EXPECT_TRUE(f->calculatedProperties.value("text") == a);
    EXPECT_EQ(f->calculatedProperties.value("value"), "1");
    const QString stored = storedFor("long");
    EXPECT_TRUE(stored == f->toJson()) << stored.size() << " against " << f->toJson().size();
    // Unchanged, it is not written again.
    const auto rows = StoreWriter::rowsWritten();
    runTask(f->storeState());
    // Writes finish in the background, so the counter is compared only after they are done; an
    // unwanted write still under way would otherwise go unnoticed.
    waitForStoreWrites();
    EXPECT_EQ(StoreWriter::rowsWritten(), rows);
}

TEST_F(DropdownField, OptionListsAndEmptyCatalogues) {
    // Empty values are replaced by the texts. That is not so when values is absent, as the
    // dropdown named broken shows below.
    auto options = setUpDropdown("o", PropertyMap::of({{"items", "A&newline;B"}, {"values", ""}}));
    EXPECT_EQ(options->items, (QStringList{"A", "B"}));
    EXPECT_EQ(options->values, (QStringList{"A", "B"}));
    // An empty items is one option with an empty text, whereas an absent one gives no options at
    // all.
    auto one = setUpDropdown("one", PropertyMap::of({{"items", ""}}));
    EXPECT_EQ(one->items, QStringList{""});
    auto none = setUpDropdown("none", PropertyMap::of({{"label", "x"}}));
    EXPECT_TRUE(none->items.isEmpty());
    // values absent altogether: no option can be chosen, which is printed, not raised.
    auto broken = setUpDropdown("broken", PropertyMap::of({{"items", "A"}}));
    EXPECT_EQ(broken->calculatedProperties.value("value"), "");
    EXPECT_EQ(broken->calculatedProperties.value("isLoading"), "0");
    // The trouble is found only in the log, under the field's id; set-up still runs to its end.
    EXPECT_FALSE(log.filter("broken").isEmpty());

    db->exec("DELETE FROM paymentChannels");
    // A catalogue read earlier could still be cached, so the deletion is certain to count only
    // after this.
    BaseField::clearCache();
    auto channel = setUpDropdown("pc", PropertyMap::of({{"type", "8"}}));
    EXPECT_EQ(channel->calculatedProperties.value("paymentChannelName"), "");
    // With no channel the flags are 0, but a channel read from the database writes true or false,
    // so whoever reads them has to know both forms.
    for (const char* flag :
         {"requiresBankName", "requiresAccountNumber", "requiresDocumentDate", "requiresDocumentNumber"})
        EXPECT_EQ(channel->calculatedProperties.value(flag), "0");
    // A type with no list behind it gets no value property at all, rather than an empty one.
    auto odd = setUpDropdown("odd", PropertyMap::of({{"type", "12"}}));
    EXPECT_FALSE(odd->calculatedProperties.contains("value"));
    EXPECT_EQ(odd->calculatedProperties.value("isLoading"), "0");
}

TEST_F(DropdownField, DropdownsOfOneCatalogueShareOneSnapshot) {
    auto a = setUpDropdown("a", PropertyMap::of({{"type", "1"}}));
    db->exec("DELETE FROM products WHERE serverId = 11"); // not seen by the next dropdown: one read
    auto b = setUpDropdown("b", PropertyMap::of({{"type", "1"}}));
    // The pointers are compared, not just the rows: the second dropdown made no read of its own.
    // That is why it still starts on 11, which the table no longer has.
    EXPECT_EQ(a->productList.get(), b->productList.get());
    EXPECT_EQ(b->calculatedProperties.value("value"), "11");
    BaseField::clearCache(); // the configuration download
    auto c = setUpDropdown("c", PropertyMap::of({{"type", "1"}}));
    // a still holds the old list, so that address cannot have been used again, and a different
    // pointer does mean a new read.
    EXPECT_NE(c->productList.get(), a->productList.get());
    EXPECT_EQ(c->calculatedProperties.value("value"), "12");
    EXPECT_EQ(a->productList->size(), 2); // an earlier holder keeps its list
}

// A refresh reads the chosen row from the table by the current value, whatever the shared snapshot
// holds. If the row is there, its details are written anew. If it is gone, they are emptied
// together with the value and no other row is chosen, unlike at set-up.
TEST_F(DropdownField, RefreshesReReadTheChosenRow) {
    auto product = setUpDropdown("p", PropertyMap::of({{"type", "1"}}));
    db->exec("UPDATE products SET Name = 'Cafe molido', tax = 8 WHERE serverId = 11");
    runTask(product->refreshProducts());
    EXPECT_EQ(product->calculatedProperties.value("productName"), "Cafe molido");
    // The whole number 8 from the table is written with a decimal, 8.0, as 19 was at set-up.
    EXPECT_EQ(product->calculatedProperties.value("productTax"), "8.0");
    EXPECT_EQ(product->calculatedProperties.value("value"), "11");
    // The row was read again, but the list on offer still has both products.
    EXPECT_EQ(product->productList->size(), 2);
    db->exec("DELETE FROM products WHERE serverId = 11");
    runTask(product->refreshProducts());
    for (const char* k : {"productCode", "productTax", "productName", "productCategory", "value"})
        EXPECT_EQ(product->calculatedProperties.value(k), "") << k;

    auto point = setUpDropdown("s", PropertyMap::of({{"type", "2"}}));
    db->exec("DELETE FROM pointsOfSales");
    runTask(point->refreshPointOfSales());
    for (const char* k :
         {"pointOfSalesCode", "pointOfSalesName", "value", "address", "city", "phone1", "phone2", "phone3"})
        EXPECT_EQ(point->calculatedProperties.value(k), "") << k;

    // Unlike 11, this text is no product id. The refresh then throws out of the task instead of
    // emptying the properties as it does for a missing row.
    runTask(product->setProperty("value", "once"));
    EXPECT_THROW(runTask(product->refreshProducts()), PelmoError);
}

// Only properties with a child in the element change. The label, which has none, stays Antes.
TEST_F(DropdownField, FillInformationSetsWhatItCarries) {
    auto f = setUpDropdown("d", PropertyMap::of({{"items", "A&newline;B"}, {"label", "Antes"}}));
    QDomDocument doc;
    // The ampersand of the separator is written as an entity because newline is not a name XML
    // knows. The parser turns it back into the same separator that definitions use between
    // options.
    doc.setContent(QStringLiteral("<field><id>d</id><value>B</value><items>X&amp;newline;Y</items></field>"));
    runTask(f->loadWithFillInfo(doc.documentElement()));
    EXPECT_EQ(f->calculatedProperties.value("value"), "B");
    EXPECT_EQ(f->calculatedProperties.value("items"), "X&newline;Y");
    EXPECT_EQ(f->calculatedProperties.value("label"), "Antes");
}

// Set-up has already chosen Contado when the fill arrives, so text must follow the new value. The
// value is looked up in values and the item at the same place supplies the text: C30 is second,
// which gives Crédito 30. A value that no option carries is kept, but with an empty text, so the
// old one does not stay beside it.
TEST_F(DropdownField, AValueSetFromOutsideShowsTheOptionThatCarriesIt) {
    struct Case {
        QString values;   // the definition's `values`
        QString fillInfo; // children of the <field> element
        QString value;
        QString text;
    };
    const QString items = "Contado&newline;Crédito 30";
    // In the last case the element brings lists of its own, and 2 is looked up in those and not in
    // the definition's, even though its value stands before them in the element.
    const QList<Case> cases = {
        {"CO&newline;C30", "<value>C30</value>", "C30", "Crédito 30"},
        {"CO&newline;C30", "<value>X99</value>", "X99", ""},           // no option carries it
        {"", "<value>Crédito 30</value>", "Crédito 30", "Crédito 30"}, // the texts serve as values
        {"CO&newline;C30", "<label>Pago</label>", "CO", "Contado"},    // the choice stays
        {"CO&newline;C30",
         "<value>2</value><items>Uno&amp;newline;Dos</items><values>1&amp;newline;2</values>", "2", "Dos"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fillInfo.toStdString());
        auto f = setUpDropdown(QString("pago%1").arg(n++),
                               PropertyMap::of({{"type", "0"}, {"items", items}, {"values", c.values}}));
        QDomDocument doc;
        // A fragment that did not parse would leave nothing to fill from, and the checks below
        // would fail for the wrong reason, so the case stops here.
        ASSERT_TRUE(
            doc.setContent(QStringLiteral("<field><id>%1</id>%2</field>").arg(f->realId, c.fillInfo)));
        runTask(f->loadWithFillInfo(doc.documentElement()));
        EXPECT_EQ(f->calculatedProperties.value("value"), c.value);
        EXPECT_EQ(f->calculatedProperties.value("text"), c.text);
        // The exported XML has to agree with the live properties, with text directly after value,
        // and an empty text is still written as a pair of tags.
        EXPECT_TRUE(runTask(f->toFilledFieldXml())
                        .contains(QStringLiteral("<value>%1</value><text>%2</text>").arg(c.value, c.text)));
    }
}
