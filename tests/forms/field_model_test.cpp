/*
 * Checks how a form field is identified and how the registry of live fields behaves. A FieldKey is
 * compared, hashed and written as JSON, and BaseField::formFields looks fields up by that key, so
 * a second field under an equal key replaces the first one there. A field that was replaced or
 * deleted is not destroyed while a shared pointer holds it; it reports isDetached() instead. The
 * deletions narrow the registry by row, by table and by form instance.
 */
#include "form_fixture.h"

#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_unsupported_field.h"

TEST(FieldKey, EveryMemberCountsAndTheKeyTextIsFixed) {
    const FieldKey k{"quantity", 12, 3, "null", "-1", 7, "", 99};
    EXPECT_EQ(k.toJson(),
              QStringLiteral(R"({"fieldId":"quantity","originalFormId":12,"formInstanceId":3,)"
                             R"("parentFieldId":"null","rowNumber":"-1","formLinkId":7,"actionGuid":"",)"
                             R"("visitId":99})"));
    EXPECT_EQ(OrderedJson::write(k.toMap()), k.toJson());
    EXPECT_EQ(FieldKey::fromMap(k.toMap()), k);
    EXPECT_EQ(qHash(FieldKey(k)), qHash(k));

    const std::function<void(FieldKey&)> changes[] = {
        [](FieldKey& x) { x.fieldId = "q"; },      [](FieldKey& x) { x.originalFormId = 13; },
        [](FieldKey& x) { x.formInstanceId = 4; }, [](FieldKey& x) { x.parentFieldId = "t"; },
        [](FieldKey& x) { x.rowNumber = "0"; },    [](FieldKey& x) { x.formLinkId = 8; },
        [](FieldKey& x) { x.actionGuid = "a"; },   [](FieldKey& x) { x.visitId = 100; },
    };
    for (const auto& change : changes) {
        // A fresh copy for each change keeps the other members equal to k, so the inequality below
        // can come from that one member alone.
        FieldKey other = k;
        change(other);
        EXPECT_NE(other, k) << other.toJson().toStdString();
    }
    OrderedJson::Object bad = k.toMap();
    bad[7].second = 99.0; // a whole double is not an integer
    EXPECT_ANY_THROW(FieldKey::fromMap(bad));
}

TEST(ParseColor, ReadsHexTextsAndNeverFails) {
    // The leading # is optional, and six digits get full alpha. Short text is not expanded: "#abc"
    // is read as the number 0xABC, which leaves its alpha at 0. Words and empty text fall back to
    // opaque white.
    const std::pair<const char*, QRgb> cases[] = {
        {"#ff0000", 0xFFFF0000},   {"00ff00", 0xFF00FF00}, {"#80112233", 0x80112233}, {"'null'", 0xFFFFFFFF},
        {"undefined", 0xFFFFFFFF}, {"#abc", 0x00000ABC},   {"null", 0xFFFFFFFF},      {"", 0xFFFFFFFF},
    };
    for (const auto& [text, argb] : cases)
        EXPECT_EQ(BaseField::parseColor(text).rgba(), argb) << text;
}

using FieldModel = FormFixture;

TEST_F(FieldModel, RealIdAndRegistryReplacement) {
    auto byId = make<PelmoTextField>("name", PropertyMap::of({{"label", "Nombre"}}));
    EXPECT_EQ(byId->realId, "name");
    EXPECT_EQ(byId->fieldKey, (FieldKey{"name", 12, 3, "null", "-1", 7, "g", 99}));

    auto a = FormFixture::args(QString(), {});
    a.internalName = "internal";
    a.type = "textField";
    auto byName = BaseField::create<PelmoTextField>(a);
    EXPECT_EQ(byName->realId, "internal");
    // With neither an id nor an internal name left, realId is empty text and creation still
    // succeeds.
    a.internalName.clear();
    EXPECT_EQ(BaseField::create<PelmoTextField>(a)->realId, "");

    // A later field under an equal key takes the place of the earlier, which lives on detached.
    const int before = BaseField::formFields.size();
    auto again = make<PelmoTextField>("name");
    EXPECT_EQ(BaseField::formFields.size(), before);
    EXPECT_EQ(BaseField::formFields.value(again->fieldKey), again);
    EXPECT_TRUE(byId->isDetached());
    EXPECT_EQ(byId->properties.value("label"), "Nombre");
    EXPECT_EQ(BaseField::formFields.keys().first().fieldId, "name"); // the key keeps its place
}

TEST_F(FieldModel, DeletionsTakeExactlyTheirFieldsOut) {
    auto main = make<PelmoTextField>("m");
    auto r1 = make<PelmoTextField>("x", {}, "1", "t");
    auto r2 = make<PelmoTextField>("x", {}, "2", "t");
    auto other = make<PelmoTextField>("x", {}, "2", "u");
    // Only r2 matches in both table and row: r1 is in row 1, main has no table, and other has the
    // same id and row but belongs to table u.
    BaseField::deleteMatchingFields("g", 3, 7, 12, "t", "2", 99);
    EXPECT_TRUE(r2->isDetached());
    EXPECT_FALSE(r1->isDetached());
    EXPECT_FALSE(main->isDetached());
    EXPECT_FALSE(other->isDetached());
    EXPECT_EQ(BaseField::formFields.fieldsOfTable(12, 3, "t", 7, "g", 99).size(), 1);
    BaseField::deleteTableFields("g", 3, 7, 12, "t", 99);
    EXPECT_TRUE(r1->isDetached());
    EXPECT_FALSE(other->isDetached());
    EXPECT_EQ(BaseField::formFields.fieldsOfRow(12, 3, "u", "2", 7, "g", 99),
              QList<std::shared_ptr<BaseField>>{other});
    // At this point main and other are still registered; both belong to form instance 3, so the
    // registry ends up empty.
    BaseField::deleteFieldsByFormInstanceId(3);
    EXPECT_TRUE(BaseField::formFields.isEmpty());
}

TEST_F(FieldModel, UnsupportedFieldNamesItsType) {
    auto a = FormFixture::args("u", {});
    // An empty type leaves just the fixed part of the text, with its leading blank.
    a.type = "";
    EXPECT_EQ(BaseField::create<PelmoUnsupportedField>(a)->unsupportedText(), " not implemented");
}
