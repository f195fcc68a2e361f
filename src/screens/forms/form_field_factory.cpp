#include "screens/forms/form_field_factory.h"

#include "controls/attachment_widget.h"
#include "controls/barcode_widget.h"
#include "controls/calculated_widget.h"
#include "controls/calendar_widget.h"
#include "controls/checkbox_widget.h"
#include "controls/datasource_widget.h"
#include "controls/dropdown_widget.h"
#include "controls/label_widget.h"
#include "controls/line_widget.h"
#include "controls/locate_widget.h"
#include "controls/nfc_widget.h"
#include "controls/number_widget.h"
#include "controls/picture_widget.h"
#include "controls/signature_widget.h"
#include "controls/table_widget.h"
#include "controls/text_widget.h"
#include "controls/title_widget.h"
#include "controls/unsupported_field_box.h"
#include "controls/validation_widget.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_unsupported_field.h"
#include "screens/forms/form_container.h"


namespace {
using Keys = FormFieldFactory::Keys;
using Field = std::shared_ptr<BaseField>;
} // namespace

const QList<FormFieldFactory::Entry>& FormFieldFactory::table() {
    static const QList<Entry> entries = {
        {QStringLiteral("textField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new TextWidget(f, false, {}, true, p); }},
        {QStringLiteral("labelField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new LabelWidget(f, p); }},
        {QStringLiteral("attachmentField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new AttachmentWidget(f, false, p); }},
        {QStringLiteral("barcodeField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new BarcodeWidget(f, false, p); }},
        {QStringLiteral("calendarField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new CalendarWidget(k.fieldKey, f, false, p); }, true},
        {QStringLiteral("checkboxField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new CheckboxWidget(f, false, p); }},
        {QStringLiteral("dataSourceField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new DatasourceWidget(k.fieldKey, f, false, p); }, true},
        {QStringLiteral("lineField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new LineWidget(k.lineKey, f, false, p); }},
        {QStringLiteral("titleField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new TitleWidget(f, p); }},
        {QStringLiteral("NFCField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new NfcWidget(f, false, p); }},
        {QStringLiteral("locateField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new LocateWidget(f, false, p); }},
        {QStringLiteral("numberField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new NumberWidget(k.fieldKey, f, false, p); }, true},
        {QStringLiteral("signatureField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new SignatureWidget(f, false, p); }},
        {QStringLiteral("pictureField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new PictureWidget(f, false, p); }},
        {QStringLiteral("dropdownField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new DropdownWidget(k.fieldKey, f, false, p); }, true},
        {QStringLiteral("calculatedField"),
         [](Field f, const Keys&, QWidget* p) -> QWidget* { return new CalculatedWidget(f, false, p); }},
        {QStringLiteral("validatorField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new ValidationWidget(f, p); }},
        {QStringLiteral("tableField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new TableWidget(f, p); }},
    };
    return entries;
}

FormFieldFactory::Keys FormFieldFactory::keysOf(const QString& internalName) {
    if (!_fieldKeys.contains(internalName)) {
        const int n = int(_fieldKeys.size());
        _fieldKeys.insert(internalName, QStringLiteral("formField%1").arg(n));
        _lineKeys.insert(internalName, QStringLiteral("formLine%1").arg(n));
    }
    return {_fieldKeys.value(internalName), _lineKeys.value(internalName)};
}

QWidget* FormFieldFactory::build(const std::shared_ptr<BaseField>& field, FormContainer& container, QWidget* parent) {
    const Keys keys = keysOf(field->internalName);
    for (const Entry& entry : table()) {
        if (entry.typeCode != field->type)
            continue;
        QWidget* control = entry.make(field, keys, parent);
        if (entry.takesFieldKey)
            container.add(keys.fieldKey, control);
        return control;
    }
    if (auto* unsupported = qobject_cast<PelmoUnsupportedField*>(field.get()))
        return buildUnsupportedField(*unsupported, parent);
    return unsupportedStrip(field->type, parent);
}

QWidget* FormFieldFactory::unsupportedStrip(const QString& typeCode, QWidget* parent) {
    return unsupportedFieldBox(typeCode, parent);
}
