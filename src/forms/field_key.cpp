/*
 * Turns a field key into its map and JSON text, reads it back from a map, and hashes it for the
 * lookup tables of the registry. Both fromMap overloads end in the same strict reading, the
 * ordered one after a copy into a QVariantMap. A member added to the key has to be carried through
 * each of these functions and operator==.
 */
#include "forms/field_key.h"

#include "records/form_field.h"
#include "records/record_values.h"

OrderedJson::Object FieldKey::toMap() const {
    return {{QStringLiteral("fieldId"), fieldId},
            {QStringLiteral("originalFormId"), originalFormId},
            {QStringLiteral("formInstanceId"), formInstanceId},
            {QStringLiteral("parentFieldId"), parentFieldId},
            {QStringLiteral("rowNumber"), rowNumber},
            {QStringLiteral("formLinkId"), formLinkId},
            {QStringLiteral("actionGuid"), actionGuid},
            {QStringLiteral("visitId"), visitId}};
}

QString FieldKey::toJson() const {
    return FormField::keyJson(fieldId, originalFormId, formInstanceId, parentFieldId, rowNumber, formLinkId,
                              actionGuid, visitId);
}

FieldKey FieldKey::fromMap(const QVariantMap& m) {
    // A missing or wrongly typed member raises before the return, so no partly filled key reaches
    // the caller.
    FieldKey k;
    k.fieldId = RecordValues::requireText(m, QStringLiteral("fieldId"));
    k.originalFormId = RecordValues::requireInt(m, QStringLiteral("originalFormId"));
    k.formInstanceId = RecordValues::requireInt(m, QStringLiteral("formInstanceId"));
    k.parentFieldId = RecordValues::requireText(m, QStringLiteral("parentFieldId"));
    k.rowNumber = RecordValues::requireText(m, QStringLiteral("rowNumber"));
    k.formLinkId = RecordValues::requireInt(m, QStringLiteral("formLinkId"));
    k.actionGuid = RecordValues::requireText(m, QStringLiteral("actionGuid"));
    k.visitId = RecordValues::requireInt(m, QStringLiteral("visitId"));
    return k;
}

FieldKey FieldKey::fromMap(const OrderedJson::Object& o) {
    // Members are found by name, so losing their order does no harm; of a repeated name the last
    // value stays.
    QVariantMap m;
    for (const auto& [name, value] : o)
        m.insert(name, value);
    return fromMap(m);
}

// It covers the same members as operator==, so equal keys hash alike, as QHash requires.
size_t qHash(const FieldKey& k, size_t seed) noexcept {
    // The exclusive or of the members' hashes.
    return qHash(k.fieldId, seed) ^ qHash(k.originalFormId, seed) ^ qHash(k.formInstanceId, seed) ^
           qHash(k.parentFieldId, seed) ^ qHash(k.rowNumber, seed) ^ qHash(k.formLinkId, seed) ^
           qHash(k.actionGuid, seed) ^ qHash(k.visitId, seed);
}
