/*
 * Turns a form field into its widget and gives each internal name a stable pair of keys. Building
 * a field first fetches its keys, then looks up the control for its type, and registers the result
 * in the container only when that type takes a field key.
 */
#include "screens/forms/form_field_factory.h"

#include "controls/control_types.h"
#include "controls/unsupported_field_box.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_unsupported_field.h"
#include "screens/forms/form_container.h"

FormFieldFactory::Keys FormFieldFactory::keysOf(const QString& internalName) {
    // Both tables are filled together, so checking one is enough. The first name gets formField0
    // and formLine0, the second formField1 and formLine1; entries are not removed, so a number is
    // not reused.
    if (!_fieldKeys.contains(internalName)) {
        const int n = int(_fieldKeys.size());
        _fieldKeys.insert(internalName, QStringLiteral("formField%1").arg(n));
        _lineKeys.insert(internalName, QStringLiteral("formLine%1").arg(n));
    }
    return {_fieldKeys.value(internalName), _lineKeys.value(internalName)};
}

QWidget* FormFieldFactory::build(const std::shared_ptr<BaseField>& field, FormContainer& container,
                                 QWidget* parent) {
    const Keys keys = keysOf(field->internalName);
    if (const ControlType* type = ControlTypes::find(field->type); type && type->formControl) {
        QWidget* control = type->formControl({field, keys.fieldKey, keys.lineKey, parent});
        if (type->takesFieldKey)
            container.add(keys.fieldKey, control);
        return control;
    }
    // A type code the engine does not know has no control entry: its box says so in its own text.
    if (auto* unsupported = qobject_cast<PelmoUnsupportedField*>(field.get()))
        return buildUnsupportedField(*unsupported, parent);
    // Reached by a field whose type has no form control and which is not an unsupported field
    // object.
    return unsupportedStrip(field->type, parent);
}

QWidget* FormFieldFactory::unsupportedStrip(const QString& typeCode, QWidget* parent) {
    return unsupportedFieldBox(typeCode, parent);
}
