#include "screens/forms/form_field_factory.h"

#include "controls/calculated_widget.h"
#include "controls/calendar_widget.h"
#include "controls/checkbox_widget.h"
#include "controls/dropdown_widget.h"
#include "controls/label_widget.h"
#include "controls/line_widget.h"
#include "controls/number_widget.h"
#include "controls/text_widget.h"
#include "controls/title_widget.h"
#include "controls/unsupported_field_box.h"
#include "controls/validation_widget.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_unsupported_field.h"
#include "screens/forms/form_container.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace {
using Keys = FormFieldFactory::Keys;
using Field = std::shared_ptr<BaseField>;
} // namespace

const QList<FormFieldFactory::Entry>& FormFieldFactory::table() {
    // Controls built elsewhere and not yet in this program have an empty maker: their fields show
    // the strip until the control comes (one line each).
    static const QList<Entry> entries = {
        {QStringLiteral("textField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new TextWidget(f, false, {}, p); }},
        {QStringLiteral("labelField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new LabelWidget(f, p); }},
        {QStringLiteral("attachmentField"), {}}, // AttachmentWidget(field, false, parent)
        {QStringLiteral("barcodeField"), {}},    // BarcodeWidget(field, false, parent)
        {QStringLiteral("calendarField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new CalendarWidget(k.fieldKey, f, false, p); }, true},
        {QStringLiteral("checkboxField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new CheckboxWidget(f, false, p); }},
        {QStringLiteral("dataSourceField"), {}, true}, // DatasourceWidget(fieldKey, field, false, parent)
        {QStringLiteral("lineField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new LineWidget(k.lineKey, f, false, p); }},
        {QStringLiteral("titleField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new TitleWidget(f, p); }},
        {QStringLiteral("NFCField"), {}},    // NfcWidget(field, false, parent)
        {QStringLiteral("locateField"), {}}, // LocateWidget(field, false, parent)
        {QStringLiteral("numberField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new NumberWidget(k.fieldKey, f, false, p); }, true},
        {QStringLiteral("signatureField"), {}}, // SignatureWidget(field, false, parent)
        {QStringLiteral("pictureField"), {}},   // PictureWidget(field, false, parent)
        {QStringLiteral("dropdownField"),
         [](Field f, const Keys& k, QWidget* p) -> QWidget* { return new DropdownWidget(k.fieldKey, f, false, p); }, true},
        {QStringLiteral("calculatedField"),
         [](Field f, const Keys&, QWidget* p) -> QWidget* { return new CalculatedWidget(f, false, p); }},
        {QStringLiteral("validatorField"), [](Field f, const Keys&, QWidget* p) -> QWidget* { return new ValidationWidget(f, p); }},
        {QStringLiteral("tableField"), {}}, // TableWidget(field, parent)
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
        if (!entry.make)
            break;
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
    auto* outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("unsupportedField"));
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 4, 4, 4);
    auto* box = new QFrame(outer);
    box->setObjectName(QStringLiteral("unsupportedFieldBox"));
    box->setStyleSheet(QStringLiteral("#unsupportedFieldBox { background: red; }"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(4, 4, 4, 4);
    auto* text = new QLabel(typeCode + QStringLiteral(" not implemented"), box);
    text->setObjectName(QStringLiteral("unsupportedFieldText"));
    boxLayout->addWidget(text);
    outerLayout->addWidget(box);
    return outer;
}
