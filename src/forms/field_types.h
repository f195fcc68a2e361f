#pragma once
#include "forms/base_field.h"

#include <QList>
#include <QString>
#include <memory>

// What the engine knows of one field type. A type is its class in forms/fields/ (set-up, fill
// information, validation, recomputation hooks and its filled-form element as virtual members,
// and the traits below) plus one entry in FieldTypes::all().
struct FieldType {
    using Maker = std::shared_ptr<BaseField> (*)(BaseField::Args);
    using Rebuilder = QCoro::Task<std::shared_ptr<BaseField>> (*)(OrderedJson::Object, bool);

    QString typeCode;  // the definition's `type` attribute
    QString className; // stored with every field state: renaming the class breaks stored forms
    Maker make = nullptr;
    Rebuilder rebuild = nullptr; // none: a stored state of this class is set up again from the definition
    bool definitionKeepsMarkup = false;
    bool keepsDefinitionXml = false;

    // The entry of class T, read from T: typeCode, its meta-object's class name, create<T>,
    // T::fromMap (when T::rebuiltFromState) and T's definition traits.
    template <class T> static FieldType of() {
        static_assert(QtPrivate::HasQ_OBJECT_Macro<T>::Value,
                      "a field type needs its own Q_OBJECT: its class name is stored");
        FieldType type;
        type.typeCode = T::typeCode;
        type.className = QString::fromLatin1(T::staticMetaObject.className());
        type.make = [](BaseField::Args args) -> std::shared_ptr<BaseField> {
            return BaseField::create<T>(std::move(args));
        };
        if constexpr (T::rebuiltFromState)
            type.rebuild = &T::fromMap;
        type.definitionKeepsMarkup = T::definitionKeepsMarkup;
        type.keepsDefinitionXml = T::keepsDefinitionXml;
        return type;
    }
};

namespace FieldTypes {
// Every type a definition can name, one entry each.
const QList<FieldType>& all();
// The entry of a type code or of a stored class name; null for one the engine does not know.
const FieldType* byCode(const QString& typeCode);
const FieldType* byClassName(const QString& className);
} // namespace FieldTypes
