/*
 * Checks the fields that a form makes by itself, such as _visit, _person and _datasource, so that
 * formulas can read the visit, the user and the data source tables. Initializing the properties of
 * an ordinary field creates them in that field's context and fills them from the store. The tests
 * therefore insert their rows first, initialize a field, and then look up the results in the
 * shared BaseField::formFields.
 */
#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_visit_field.h"
#include "store/user.h"

namespace {
class PseudoFields : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // Selects the people row inserted next; another id leaves _person without data.
        User::personId = 77;
        db->execute("INSERT INTO people (serverId, name, email, personName) VALUES (77, 'Ana', NULL, 'P-1')");
        // Two rows share the name clientes and zonas has no table, to show which duplicate is used
        // and how NULL reads.
        db->execute(
            "INSERT INTO dataSources (serverId, dataSourceName, tableName) VALUES (1, 'clientes', 'ds_1'), "
            "(2, 'clientes', 'ds_2'), (3, 'zonas', NULL)");
    }
    // A default QVariant stores NULL. The tests pass 99 as the id because that is the visit in the
    // fixture's context.
    void addVisit(qint64 serverId, QVariant posId, QVariant latitude) {
        db->execute("INSERT INTO visits (localId, serverId, posId, categoryId, latitude, longitude, version) "
                    "VALUES (?, ?, ?, NULL, ?, NULL, 1)",
                    {serverId, serverId, posId, latitude});
    }
    // Looks up the full key, so a match in another row or table does not count. Gives a null
    // pointer when the field was not made.
    std::shared_ptr<BaseField> pseudo(const QString& name, const QString& row = "-1",
                                      const QString& parent = "null") {
        return BaseField::formFields.value(FieldKey{name, 12, 3, parent, row, 7, "g", 99});
    }
    QString value(const std::shared_ptr<PelmoCalculatedField>& f, const QString& formula) {
        return runTask(f->calculateFormula(formula));
    }
};
} // namespace

TEST_F(PseudoFields, AVisitWithoutPointOfSale) {
    addVisit(99, QVariant(), 4.0);
    auto f = make<PelmoCalculatedField>("c");
    runTask(f->initializeProperties(false));
    auto visit = pseudo("_visit");
    ASSERT_TRUE(visit);
    EXPECT_TRUE(qobject_cast<PelmoVisitField*>(visit.get()));
    EXPECT_EQ(visit->properties.keys(),
              QStringList({"customerPOSCode", "customerPOSName", "categoryName", "priceListHeaderId",
                           "paymentTermId", "priceListName", "paymentTermName", "passInfo", "latitude",
                           "longitude", "customerId", "posId", "id"}));
    EXPECT_EQ(visit->properties.value("customerPOSCode"), "");
    // A missing point of sale reads as "-1", while its code and the NULL longitude read as empty
    // text.
    EXPECT_EQ(visit->properties.value("posId"), "-1");
    EXPECT_EQ(visit->properties.value("priceListHeaderId"), "-1");
    EXPECT_EQ(visit->properties.value("latitude"), "4.0");
    EXPECT_EQ(visit->properties.value("longitude"), "");
    EXPECT_EQ(BaseField::formFields.value(FieldKey{"99", 12, 3, "null", "-1", 7, "g", 99}),
              visit); // its own key too
    // The values are in the definition, so a formula finds them only after looking for a live
    // value.
    EXPECT_TRUE(visit->calculatedProperties.isEmpty());
    EXPECT_EQ(value(f, "[_visit.posId] || '/' || [_visit.latitude]"), "-1/4.0");

    auto person = pseudo("_person");
    ASSERT_TRUE(person);
    EXPECT_EQ(person->properties.value("name"), "Ana");
    EXPECT_EQ(person->properties.value("email"), "");
    EXPECT_EQ(person->properties.value("personNumber"), "P-1");
    auto sources = pseudo("_datasource");
    ASSERT_TRUE(sources);
    // Of the two clientes rows, the one with server id 2 gives the table name.
    EXPECT_EQ(sources->properties.value("clientes"), "ds_2");
    EXPECT_EQ(sources->properties.value("zonas"), "");
    // The pseudo fields are never stored.
    for (const auto& [key, json] : storedRows())
        EXPECT_FALSE(key.contains("\"_")) << key.toStdString();
}

TEST_F(PseudoFields, MadeOncePerContextAndPerTableRow) {
    addVisit(99, QVariant(), QVariant());
    auto first = make<PelmoTextField>("a");
    runTask(first->initializeProperties(false));
    auto person = pseudo("_person");
    // Changing the row afterwards shows which fields read the store again: the second main-form
    // field reuses the existing _person with "Ana", while the first field of row 2 makes a new one
    // with "Otra".
    db->execute("UPDATE people SET name = 'Otra'");
    auto second = make<PelmoTextField>("b");
    runTask(second->initializeProperties(false));
    EXPECT_EQ(pseudo("_person"), person);
    EXPECT_EQ(person->properties.value("name"), "Ana");

    auto rowField = make<PelmoTextField>("q", {}, "2", "t");
    runTask(rowField->initializeProperties(false));
    auto rowPerson = pseudo("_person", "2", "t");
    ASSERT_TRUE(rowPerson);
    EXPECT_NE(rowPerson, person);
    EXPECT_EQ(rowPerson->properties.value("name"), "Otra");
    EXPECT_TRUE(pseudo("_visit", "2", "t"));
}

TEST_F(PseudoFields, NoPersonAndNoVisitMakeNothing) {
    // No people row has id 5 and no visit is inserted. The data source field is still made, and a
    // reference to the absent _person reads as empty, giving "<>".
    User::personId = 5;
    auto f = make<PelmoCalculatedField>("c");
    runTask(f->initializeProperties(false));
    EXPECT_FALSE(pseudo("_person"));
    EXPECT_FALSE(pseudo("_visit"));
    EXPECT_TRUE(pseudo("_datasource"));
    EXPECT_EQ(runTask(f->calculateFormula("'<' || [_person.name] || '>'")), "<>");
}
