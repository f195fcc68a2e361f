/*
 * Checks how FormModel turns form XML into field objects and how it rejects XML it cannot use. A
 * fixed definition is loaded as the main form, then the tableXML kept by its table field goes to
 * loadFromXmlToTable to get the fields of one row. Repeated loads can return the same field
 * objects, so pointer identity is tested as well as content. The last case builds the widget for a
 * field of unknown type.
 */
#include "form_fixture.h"

#include "controls/unsupported_field_box.h"

#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_unsupported_field.h"
#include "forms/form_model.h"

#include <QLabel>
#include <QLayout>
#include <QWidget>

namespace {
// Mixes the cases the reader must tell apart: an empty id, a prefixed element, a nested fields
// list, a missing type, an unknown type and a repeated internalName. The other and note elements
// must yield no field.
const char* kDefinition = R"(<form><other/><fields>
  <field type="labelField" internalName="lbl"><id>title</id><label>Hola <b>mundo</b> &amp; más</label></field>
  <field type="textField" internalName="name"><id></id><label>Su <b>nombre</b></label><p:hint xmlns:p="urn:x">pista</p:hint></field>
  <field type="tableField" internalName="items"><id>items</id><label>Items</label>
    <fields>
      <field type="textField" internalName="qty"><id>qty</id></field>
      <field type="calculatedField" internalName="total"><id>total</id><formula>[qty.value] * 2</formula></field>
    </fields>
  </field>
  <field internalName="odd"><id>odd</id></field>
  <field type="mysteryField" internalName="m"><id>m</id></field>
  <field type="textField" internalName="name"><label>again</label></field>
  <note>not a field</note>
</fields></form>)";

class FormReader : public FormFixture {
protected:
    Form definition() {
        Form f = form();
        f.formXML = QString::fromUtf8(kDefinition);
        return f;
    }
    FormModel read() {
        return runTask(FormModel::loadFromXml(definition(), "g", 3, 7, 12, "-1", 99, std::nullopt));
    }
};
} // namespace

TEST_F(FormReader, ReadsLabelsTablesAndUnknownTypes) {
    const FormModel model = read();
    EXPECT_EQ(model.formName, "Pedido");
    EXPECT_EQ(model.formVersion, 2);
    // The six direct field children count, the repeated one included; qty and total stay inside
    // the table.
    ASSERT_EQ(model.fields.size(), 6);
    EXPECT_TRUE(qobject_cast<PelmoLabelField*>(model.fields[0].get()));
    // A label field keeps its inner markup and the escaped ampersand, while the text field's label
    // below is reduced to plain text.
    EXPECT_EQ(model.fields[0]->properties.value("label"), "Hola <b>mundo</b> &amp; más");
    EXPECT_EQ(model.fields[1]->properties.value("label"), "Su nombre");
    EXPECT_EQ(model.fields[1]->properties.value("hint"), "pista");
    // The id element is empty here, so realId comes from internalName.
    EXPECT_EQ(model.fields[1]->realId, "name");
    EXPECT_EQ(model.fields[1]->parentFieldId, "null");
    EXPECT_EQ(model.fields[1]->rowNumber, "-1");
    // Same key twice: one object, standing twice; its first definition stays.
    EXPECT_EQ(model.fields[5], model.fields[1]);
    EXPECT_EQ(model.fields[5]->properties.value("label"), "Su nombre");

    auto* table = qobject_cast<PelmoTableField*>(model.fields[2].get());
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->properties.value("tableXML").startsWith("<field "));
    EXPECT_TRUE(table->properties.value("tableXML").contains("type=\"tableField\""));
    EXPECT_TRUE(table->properties.value("tableXML").contains("<formula>[qty.value] * 2</formula>"));
    EXPECT_EQ(table->properties.value("parentField"), "");

    for (int i : {3, 4}) {
        auto* unsupported = qobject_cast<PelmoUnsupportedField*>(model.fields[i].get());
        ASSERT_TRUE(unsupported);
    }
    // The message is the type followed by " not implemented", so a field without a type leaves
    // just the leading space in front.
    EXPECT_EQ(qobject_cast<PelmoUnsupportedField*>(model.fields[3].get())->unsupportedText(),
              " not implemented");
    EXPECT_EQ(qobject_cast<PelmoUnsupportedField*>(model.fields[4].get())->unsupportedText(),
              "mysteryField not implemented");

    // A second reading gives the same objects back; unsupported fields are made anew.
    const FormModel again = read();
    // These compare shared_ptr addresses. model keeps the first objects alive, so a new
    // unsupported field cannot land on the old address and pass for the same one.
    EXPECT_EQ(again.fields[1], model.fields[1]);
    EXPECT_EQ(again.fields[2], model.fields[2]);
    EXPECT_NE(again.fields[4], model.fields[4]);

    // The rows of the table.
    auto tableField = std::dynamic_pointer_cast<PelmoTableField>(model.fields[2]);
    const FormModel row = runTask(FormModel::loadFromXmlToTable(
        "g", 3, 7, 12, "4", 99, tableField, definition(), tableField->properties.value("tableXML")));
    ASSERT_EQ(row.fields.size(), 2);
    // A row model carries no name or version, even though the definition passed in has "Pedido"
    // and 2.
    EXPECT_EQ(row.formName, "");
    EXPECT_EQ(row.formVersion, -1);
    for (const auto& f : row.fields) {
        EXPECT_EQ(f->parentField, "items");
        EXPECT_EQ(f->parentFieldId, "items");
        EXPECT_EQ(f->rowNumber, "4");
    }
}

TEST_F(FormReader, BrokenDefinitionsFailTheLoad) {
    // In order: unclosed elements, a wrong root element, and a form without a fields element.
    for (const char* xml : {"<form><fields>", "<other><fields/></other>", "<form><nofields/></form>"}) {
        Form f = form();
        f.formXML = xml;
        EXPECT_ANY_THROW(runTask(FormModel::loadFromXml(f, "g", 3, 7, 12, "-1", 99, std::nullopt))) << xml;
    }
    EXPECT_ANY_THROW(runTask(FormModel::loadFromXmlToTable("g", 3, 7, 12, "0", 99, nullptr, form(),
                                                           "<field type=\"textField\"/>")));
}

// A definition nested past the limit is refused before any tree is built; a sane depth loads.
TEST_F(FormReader, DeeplyNestedDefinitionsAreRefused) {
    // The form, fields, field and label elements add four levels around the b elements, so
    // nested(50) is 54 deep and stays under the limit of 100.
    const auto nested = [](int depth) {
        return QString("<form><fields><field type=\"labelField\"><id>x</id><label>") +
               QString("<b>").repeated(depth) + QString("</b>").repeated(depth) +
               QString("</label></field></fields></form>");
    };
    Form f = form();
    f.formXML = nested(200000);
    try {
        runTask(FormModel::loadFromXml(f, "g", 3, 7, 12, "-1", 99, std::nullopt));
        ADD_FAILURE() << "a 200000-deep definition was read";
    } catch (const PelmoError& e) {
        EXPECT_TRUE(e.message().contains("nested deeper than 100 elements")) << e.message().toStdString();
    }
    EXPECT_ANY_THROW(
        runTask(FormModel::loadFromXmlToTable("g", 3, 7, 12, "0", 99, nullptr, form(), nested(200000))));
    f.formXML = nested(50);
    EXPECT_EQ(runTask(FormModel::loadFromXml(f, "g", 3, 7, 12, "-1", 99, std::nullopt)).fields.size(), 1);
}

TEST_F(FormReader, AnUnsupportedFieldShowsARedBoxWithItsType) {
    const FormModel model = read();
    auto* unsupported = qobject_cast<PelmoUnsupportedField*>(model.fields[4].get());
    ASSERT_TRUE(unsupported);
    // No parent is passed, so the unique_ptr has to delete the box; the label found below is its
    // child and goes with it.
    std::unique_ptr<QWidget> box(buildUnsupportedField(*unsupported));
    auto* text = box->findChild<QLabel*>("unsupportedFieldText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "mysteryField not implemented");
    // QMargins takes left, top, right, bottom, so the left side alone is flush.
    EXPECT_EQ(box->layout()->contentsMargins(), QMargins(0, 4, 4, 4));
}
