#pragma once
#include "forms/base_field.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <functional>
#include <memory>

class PelmoDropdownField;
class PelmoTextField;

// The small fixed forms of the visit-creation tabs: form-engine fields made in code under a blank
// form, outside every form instance and visit.
namespace ActivityFields {
// Every id -1, texts empty, published 0, active 1.
Form blankForm();

// A field of class T with the common properties (`_id`, `label`, `mustPrint`, colours, `visible`,
// `parentField`) followed by `extra`, registered among the live fields.
template <class T>
std::shared_ptr<T> make(const QString& internalName, const QString& label,
                        std::initializer_list<std::pair<QString, QString>> extra) {
    PropertyMap props;
    props.set(QStringLiteral("_id"), internalName);
    props.set(QStringLiteral("label"), label);
    props.set(QStringLiteral("mustPrint"), QStringLiteral("0"));
    props.set(QStringLiteral("textColor"), QStringLiteral("#000000"));
    props.set(QStringLiteral("backgroundColor"), QStringLiteral("#ffffff"));
    props.set(QStringLiteral("visible"), QString());
    props.set(QStringLiteral("parentField"), QString());
    for (const auto& [k, v] : extra)
        props.set(k, v);
    BaseField::Args a;
    a.internalName = internalName;
    a.parentForm = blankForm();
    a.properties = std::move(props);
    a.type = T::typeCode;
    return BaseField::create<T>(std::move(a));
}

// A field's live `value`, none when it has none.
std::optional<QString> valueOf(const BaseField& field);

// Reloads the option lists of the dropdown fields after an agenda push while keeping every live
// value the user set: the lists are read again, then the earlier live values are written back.
QCoro::Task<> refreshKeepingValues(QList<std::shared_ptr<BaseField>> fields);

// The fields both tabs open with: point of sale, comments and activity type.
struct CommonFields {
    std::shared_ptr<PelmoDropdownField> pointOfSale;
    std::shared_ptr<PelmoTextField> description;
    std::shared_ptr<PelmoDropdownField> category;
};
CommonFields makeCommonFields();

// The duration options of the group tab: 15 to 480 minutes in steps of 15.
QString durationText(int minutes);
} // namespace ActivityFields
