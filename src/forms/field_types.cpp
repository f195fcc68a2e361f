/*
 * Holds the one table of field types and finds entries in it by type code or by class name. The
 * table is built on the first call of all(), and each lookup builds its own hash from it on first
 * use. The hashes store pointers into the table, so a found entry stays valid as long as the table
 * does. A new field type needs its include and its table entry here before either lookup can find
 * it.
 */
#include "forms/field_types.h"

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
#include "forms/fields/pelmo_validation_field.h"

#include <QHash>

const QList<FieldType>& FieldTypes::all() {
    // Const and built once: no entry moves afterwards, which the pointers in both indexes rely on.
    static const QList<FieldType> table = {
        FieldType::of<PelmoAttachmentField>(), FieldType::of<PelmoTextField>(),
        FieldType::of<PelmoLabelField>(),      FieldType::of<PelmoBarcodeField>(),
        FieldType::of<PelmoCalendarField>(),   FieldType::of<PelmoNumberField>(),
        FieldType::of<PelmoCheckboxField>(),   FieldType::of<PelmoTitleField>(),
        FieldType::of<PelmoSignatureField>(),  FieldType::of<PelmoLineField>(),
        FieldType::of<PelmoLocateField>(),     FieldType::of<PelmoPictureField>(),
        FieldType::of<PelmoNFCField>(),        FieldType::of<PelmoDropdownField>(),
        FieldType::of<PelmoDatasourceField>(), FieldType::of<PelmoCalculatedField>(),
        FieldType::of<PelmoValidationField>(), FieldType::of<PelmoTableField>(),
    };
    return table;
}

namespace {
// Keys must be unique across the table: insert replaces, so of two entries with the same key only
// the later one would be found.
template <class Key> QHash<QString, const FieldType*> indexBy(Key key) {
    QHash<QString, const FieldType*> index;
    // The loop variable must stay a reference, since its address is stored; a copy would leave
    // dangling pointers.
    for (const FieldType& type : FieldTypes::all())
        index.insert(key(type), &type);
    return index;
}
} // namespace

const FieldType* FieldTypes::byCode(const QString& typeCode) {
    static const auto index = indexBy([](const FieldType& t) { return t.typeCode; });
    // A key that is not in the hash yields a null pointer, so test the result before use.
    return index.value(typeCode);
}

const FieldType* FieldTypes::byClassName(const QString& className) {
    static const auto index = indexBy([](const FieldType& t) { return t.className; });
    return index.value(className);
}
