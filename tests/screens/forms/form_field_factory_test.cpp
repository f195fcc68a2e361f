/*
 * Opens one form holding a field for each type code in a table, checks by class name which control
 * each code gives, then checks the keys the factory hands out. Position ties the first test
 * together: a row's index names its field, and the control at that index in the screen is compared
 * with that row. Rows with an empty control name must still give a control, one whose label names
 * the code.
 */
#include "form_screen_fixture.h"

#include "screens/forms/form_field_factory.h"

#include <QLabel>

namespace {
// Type code -> the control it gives, or "" for the red strip.
const QList<std::pair<QString, QString>> kControls = {
    {"textField", "TextWidget"},
    {"labelField", "LabelWidget"},
    {"attachmentField", "AttachmentWidget"},
    {"barcodeField", "BarcodeWidget"},
    {"calendarField", "CalendarWidget"},
    {"checkboxField", "CheckboxWidget"},
    {"dataSourceField", "DatasourceWidget"},
    {"lineField", "LineWidget"},
    {"titleField", "TitleWidget"},
    {"NFCField", "NfcWidget"},
    {"locateField", "LocateWidget"},
    {"numberField", "NumberWidget"},
    {"signatureField", "SignatureWidget"},
    {"pictureField", "PictureWidget"},
    {"dropdownField", "DropdownWidget"},
    {"calculatedField", "CalculatedWidget"},
    {"validatorField", "ValidationWidget"},
    {"tableField", "TableWidget"},
    // Codes that are not the engine's: case and spelling count.
    {"signature", ""},
    {"TextField", ""},
};

// Empty when the control has no such label, so the same call reads the strip's text and shows that
// a real control has none.
QString stripText(QWidget* control) {
    auto* label = control->findChild<QLabel*>(QStringLiteral("unsupportedFieldText"));
    return label ? label->text() : QString();
}
} // namespace

using FieldFactory = ShowFormFixture;

TEST_F(FieldFactory, EachTypeCodeGivesItsControlAndOthersTheRedStrip) {
    QString fields;
    for (int i = 0; i < kControls.size(); ++i) {
        const QString inner =
            kControls[i].first == "tableField"
                ? "<fields><field type=\"textField\" internalName=\"q\"><id>q</id></field></fields>"
                : "";
        // Each arg fills the lowest marker left, wherever it occurs: row 3 gives type
        // barcodeField, name and id f3, label "Campo 3" and nothing inside.
        fields += QStringLiteral(
                      "<field type=\"%1\" internalName=\"f%2\"><id>f%2</id><label>Campo %2</label>%3</field>")
                      .arg(kControls[i].first)
                      .arg(i)
                      .arg(inner);
    }
    ShowForm* screen = open(argsFor(formOf(fields), newInstance()));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->showsFields());
    const QList<QWidget*> controls = screen->fieldControls();
    // Fatal, because the loop indexes both lists with the same number.
    ASSERT_EQ(controls.size(), kControls.size());
    for (int i = 0; i < kControls.size(); ++i) {
        const auto& [code, control] = kControls[i];
        SCOPED_TRACE(code.toStdString());
        if (control.isEmpty()) {
            EXPECT_EQ(stripText(controls[i]), code + " not implemented");
        } else {
            // The run-time class must match exactly; a cast would also accept a subclass.
            EXPECT_EQ(QString(controls[i]->metaObject()->className()), control);
            EXPECT_TRUE(stripText(controls[i]).isEmpty());
        }
    }
    // The controls that take a form-field key answer to the form container.
    EXPECT_EQ(screen->container().keys().size(), 4); // calendar, data source, number, dropdown
}

TEST_F(FieldFactory, KeysAreMadeOncePerInternalName) {
    FormFieldFactory factory;
    const auto first = factory.keysOf("qty");
    EXPECT_EQ(factory.keysOf("qty").fieldKey, first.fieldKey);
    EXPECT_EQ(factory.keysOf("qty").lineKey, first.lineKey);
    EXPECT_NE(factory.keysOf("price").fieldKey, first.fieldKey);
    EXPECT_NE(first.fieldKey, first.lineKey);
}
