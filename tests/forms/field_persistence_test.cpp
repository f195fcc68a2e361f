/*
 * Checks how fields are stored in the formFields table and rebuilt from it. A change made through
 * setProperty or a call to storeState hands the field's whole state to the store as one JSON row
 * under its key, and the tests wait for those writes before they query the table directly. On the
 * way back, BaseField::fromMap picks the class by its stored name and registers the rebuilt field
 * in place of the live one. While the form screen is marked busy nothing is stored, and a write
 * that fails leaves the new value in memory for the next store.
 */
#include "form_fixture.h"

#include "forms/fields/pelmo_attachment_field.h"
#include "forms/fields/pelmo_barcode_field.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_checkbox_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_line_field.h"
#include "forms/fields/pelmo_locate_field.h"
#include "forms/fields/pelmo_nfc_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_signature_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_title_field.h"
#include "forms/fields/pelmo_unsupported_field.h"
#include "forms/fields/pelmo_validation_field.h"
#include "records/form_field.h"
#include "records/record_values.h"

namespace {
class FieldPersistence : public FormFixture {
protected:
    // The stored row of a field, read back as the restore reads it.
    std::shared_ptr<BaseField> restore(const std::shared_ptr<BaseField>& f, bool recalculate = false) {
        // The row is looked up by the key's JSON text, the same text the key column holds. A
        // missing row gives a null pointer, and so does a row that fromMap declines to rebuild, so
        // callers check the result before they use it.
        FormFieldDatabaseHandler h;
        const auto row = runTask(h.get(f->fieldKey.toJson()));
        if (!row)
            return nullptr;
        EXPECT_EQ(row->className, f->className());
        const auto map = OrderedJson::read(row->json).value<OrderedJson::Object>();
        return runTask(BaseField::fromMap(map, row->className, recalculate));
    }

    template <class T> std::shared_ptr<BaseField> stored(const QString& id) {
        // The names are deliberately out of alphabetical order, here and in the two live
        // properties below, so a map that sorted its keys on the way to or from the store would be
        // noticed.
        auto f = make<T>(id, PropertyMap::of({{"label", "L"}, {"zeta", "1"}, {"alpha", "2"}}));
        runTask(f->setProperty("zz", "last"));
        runTask(f->setProperty("aa", "first?"));
        return f;
    }
};
} // namespace

TEST_F(FieldPersistence, FirstWriteInsertsAndLaterWritesUpdateOneRow) {
    auto f = make<PelmoTextField>("quantity");
    runTask(f->setProperty("value", "1"));
    // setProperty can return before its row is committed, so a direct query has to wait for the
    // writer first.
    waitForStoreWrites();
    auto rows = db->query("SELECT _id, key, className FROM formFields");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().at(0).toLongLong(), 0);
    EXPECT_EQ(
        rows.first().at(1).toString(),
        R"({"fieldId":"quantity","originalFormId":12,"formInstanceId":3,"parentFieldId":"null","rowNumber":"-1","formLinkId":7,"actionGuid":"g","visitId":99})");
    EXPECT_EQ(rows.first().at(2).toString(), "PelmoTextField");
    runTask(f->setProperty("value", "2"));
    waitForStoreWrites();
    rows = db->query("SELECT _id, json FROM formFields");
    // Still one row after the second value: the key found the existing row, and its JSON was
    // replaced instead of a second row being added.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first().at(1).toString().contains(R"("calculatedProperties":{"value":"2"})"));
    // The field JSON has its sixteen members in their order, the parent form last.
    const auto map = OrderedJson::read(rows.first().at(1).toString()).value<OrderedJson::Object>();
    QStringList names;
    for (const auto& m : map)
        names << m.first;
    EXPECT_EQ(names,
              QStringList({"type", "internalName", "id", "rowNumber", "parentField", "properties",
                           "calculatedProperties", "fieldKey", "realId", "formInstanceId", "actionGuid",
                           "formLinkId", "originalFormId", "parentFieldId", "visitId", "parentForm"}));
    // The last member is itself a JSON object and has to be written back to text before Form can
    // read it.
    EXPECT_EQ(Form::fromJson(OrderedJson::write(map.last().second)).formName, "Pedido");
}

TEST_F(FieldPersistence, NothingIsWrittenWhileTheFormScreenIsBusy) {
    auto f = make<PelmoTextField>("t");
    runTask(f->setProperty("value", "kept"));
    // From here on the changes reach memory but not the table. The one row expected below is that
    // of t with "kept"; u was created while busy and gets no row at all.
    FormScreenBusy::set(true, "Inicializando campos...");
    runTask(f->setProperty("value", "lost"));
    auto g = make<PelmoTextField>("u");
    runTask(g->setProperty("value", "x"));
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first().second.contains("\"kept\""));
}

TEST_F(FieldPersistence, TwoNewFieldsStoredAtOnceGetTwoRows) {
    auto a = make<PelmoTextField>("a");
    auto b = make<PelmoTextField>("b");
    // The values go straight into the live maps, and the stores are then asked for explicitly, so
    // that both first inserts are under way together.
    a->calculatedProperties.set("value", "1");
    b->calculatedProperties.set("value", "2");
    // Started together, without waiting for each other.
    auto first = a->storeState();
    auto second = b->storeState();
    runTask(std::move(first));
    runTask(std::move(second));
    waitForStoreWrites();
    const auto ids = db->query("SELECT _id FROM formFields ORDER BY _id");
    ASSERT_EQ(ids.size(), 2);
    // Both rows are new, so each needs an _id of its own. Two inserts that took their number from
    // the same look at the table would collide here.
    EXPECT_NE(ids.at(0).at(0), ids.at(1).at(0));
}

TEST_F(FieldPersistence, AFailedWriteIsPrintedAndTheNextStoreWritesTheStateAgain) {
    auto f = make<PelmoTextField>("t");
    runTask(f->setProperty("value", "antes"));
    waitForStoreWrites();
    // The writer cannot reach the table for a while: the change is kept in memory and printed.
    db->exec("ALTER TABLE formFields RENAME TO formFieldsAway");
    // With the table renamed the write fails, yet setProperty itself does not throw; the failure
    // shows up in the log.
    runTask(f->setProperty("value", "despues"));
    waitForStoreWrites();
    db->exec("ALTER TABLE formFieldsAway RENAME TO formFields");
    EXPECT_TRUE(storedFor("t").contains("\"value\":\"antes\""));
    EXPECT_TRUE(std::any_of(log.cbegin(), log.cend(), [](const QString& line) {
        return line.contains("storing field states") && line.contains("formFields");
    })) << log.join('\n').toStdString();
    // The same state stored again (as leaving the form does) is written, not taken as stored.
    runTask(f->storeState());
    EXPECT_TRUE(storedFor("t").contains("\"value\":\"despues\""));
}

TEST_F(FieldPersistence, EveryStoredClassComesBackWithItsPropertiesInOrder) {
    const QList<std::shared_ptr<BaseField>> fields = {
        stored<PelmoAttachmentField>("f1"), stored<PelmoBarcodeField>("f2"),
        stored<PelmoCalculatedField>("f3"), stored<PelmoCalendarField>("f4"),
        stored<PelmoCheckboxField>("f5"),   stored<PelmoDatasourceField>("f6"),
        stored<PelmoDropdownField>("f7"),   stored<PelmoLabelField>("f8"),
        stored<PelmoLineField>("f9"),       stored<PelmoLocateField>("f10"),
        stored<PelmoNFCField>("f11"),       stored<PelmoNumberField>("f12"),
        stored<PelmoPictureField>("f13"),   stored<PelmoSignatureField>("f14"),
        stored<PelmoTableField>("f15"),     stored<PelmoTextField>("f16"),
        stored<PelmoTitleField>("f17"),
    };
    for (const auto& original : fields) {
        // Taken before the restore, which creates a second field under the same key and puts it in
        // the registry.
        const QStringList liveBefore = original->calculatedProperties.keys();
        auto back = restore(original);
        ASSERT_TRUE(back) << original->className().toStdString();
        EXPECT_EQ(back->className(), original->className());
        EXPECT_NE(back, original);
        EXPECT_EQ(BaseField::formFields.value(original->fieldKey), back);
        // The id comes fourth because it is added behind the three properties given at creation.
        // Only the first four are compared, so later additions do not matter.
        EXPECT_EQ(back->properties.keys().mid(0, 4), QStringList({"label", "zeta", "alpha", "id"}));
        // Comparing just the leading keys lets a restore append defaults, but not drop or reorder
        // what was live before.
        EXPECT_EQ(back->calculatedProperties.keys().mid(0, liveBefore.size()), liveBefore)
            << original->className().toStdString();
        EXPECT_EQ(back->calculatedProperties.value("zz"), "last");
        EXPECT_EQ(back->calculatedProperties.value("isLoading"), "0");
        EXPECT_EQ(back->realId, original->realId);
        EXPECT_EQ(back->parentForm.formName, "Pedido");
    }
}

TEST_F(FieldPersistence, RestoreWritesBackEachClassesLiveDefaults) {
    auto text = make<PelmoTextField>("t");
    auto signature = make<PelmoSignatureField>("s");
    auto calc = make<PelmoCalculatedField>("c");
    auto dropdown = make<PelmoDropdownField>("d");
    runTask(text->setProperty("label", "x"));
    runTask(signature->setProperty("label", "x"));
    runTask(calc->setProperty("userModifiedText", "typed"));
    // Typing and then clearing leaves the key present with a null value, which is why the check
    // below uses contains as well as get: a null must survive the round trip as a null and not as
    // a missing key.
    runTask(calc->setProperty("userModifiedText", std::nullopt));
    // The items arrive as one text split at &newline;. With empty values the items serve as the
    // values too, so both lists read Uno, Dos after the restore.
    runTask(dropdown->setProperty("items", "Uno&newline;Dos"));
    runTask(dropdown->setProperty("values", ""));

    EXPECT_EQ(restore(text)->calculatedProperties.get("value"), QString(""));
    const auto sig = restore(signature);
    EXPECT_EQ(sig->calculatedProperties.get("signatureData"), QString(""));
    EXPECT_EQ(sig->calculatedProperties.get("hasSignature"), QString("0"));
    EXPECT_EQ(sig->calculatedProperties.get("showSignature"), QString("0"));
    const auto c = restore(calc);
    EXPECT_TRUE(c->calculatedProperties.contains("userModifiedText"));
    EXPECT_EQ(c->calculatedProperties.get("userModifiedText"), std::nullopt);
    auto d = std::dynamic_pointer_cast<PelmoDropdownField>(restore(dropdown));
    EXPECT_EQ(d->items, QStringList({"Uno", "Dos"}));
    EXPECT_EQ(d->values, QStringList({"Uno", "Dos"}));
    EXPECT_EQ(d->calculatedProperties.get("bankName"), QString(""));
    EXPECT_EQ(d->calculatedProperties.get("requiresBankName"), QString("0"));
}

TEST_F(FieldPersistence, RowsThatAreNotRebuilt) {
    auto validation = make<PelmoValidationField>("v");
    runTask(validation->setProperty("validation", "0"));
    EXPECT_EQ(restore(validation), nullptr);
    // The class name passed in decides, not the map: this map comes from a validation field, and
    // under the unsupported class name it gives no field either.
    EXPECT_EQ(runTask(BaseField::fromMap(validation->toMap(), "PelmoUnsupportedField")), nullptr);

    // A text field whose live values hold a null does not read back.
    auto text = make<PelmoTextField>("t");
    OrderedJson::Object map = text->toMap();
    // Index 6 is calculatedProperties, the seventh member of the field JSON after type,
    // internalName, id, rowNumber, parentField and properties. A change in that order would make
    // this line overwrite another member.
    map[6].second = QVariant::fromValue(OrderedJson::Object{{"value", QVariant()}});
    EXPECT_THROW(runTask(BaseField::fromMap(map, "PelmoTextField")), MapTypeError);
}
