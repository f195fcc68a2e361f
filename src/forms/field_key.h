#pragma once
#include "core/ordered_json.h"

#include <QHashFunctions>
#include <QString>
#include <QVariantMap>

// The identity of a live field in the registry: eight members, compared by value.
class FieldKey {
public:
    QString fieldId;
    qint64 originalFormId = -1;
    qint64 formInstanceId = -1;
    QString parentFieldId;
    QString rowNumber;
    qint64 formLinkId = -1;
    QString actionGuid;
    qint64 visitId = -1;

    bool operator==(const FieldKey& o) const {
        return fieldId == o.fieldId && originalFormId == o.originalFormId &&
               formInstanceId == o.formInstanceId && parentFieldId == o.parentFieldId &&
               rowNumber == o.rowNumber && formLinkId == o.formLinkId && actionGuid == o.actionGuid &&
               visitId == o.visitId;
    }
    bool operator!=(const FieldKey& o) const { return !(*this == o); }

    // The same key with another field id (the pseudo fields of a form context).
    FieldKey withFieldId(const QString& id) const {
        FieldKey k = *this;
        k.fieldId = id;
        return k;
    }

    // The eight members in their fixed order; the numbers as integers.
    OrderedJson::Object toMap() const;
    // The stored key text: compact JSON, members in the order above.
    QString toJson() const;
    // Raises MapTypeError when a member is missing or of another JSON type (numbers must be
    // integers).
    static FieldKey fromMap(const QVariantMap& map);
    static FieldKey fromMap(const OrderedJson::Object& map);
};

size_t qHash(const FieldKey& key, size_t seed = 0) noexcept;
