#pragma once
#include "forms/base_field.h"

#include <QDomElement>

// Steps shared by the first-time set-up, fill information and validation of the simple types.
namespace FieldSetup {
// Constructor arguments with `id` taken from the definition's `id` property.
inline BaseField::Args withId(BaseField::Args args) {
    args.id = args.properties.value(QStringLiteral("id"));
    return args;
}
// The end of a first-time set-up: the definition copied into the live map (formulas computed,
// dependencies registered), isLoading "0" in both maps, the state stored.
QCoro::Task<> finish(BaseField& field);
// The set-up of the types with no defaults of their own, after the key properties: isLoading "1",
// `id` set to the internal name, then finish.
QCoro::Task<> finishWithOwnId(BaseField& field);
// The inner texts of the first direct children of these names that exist, in the given order.
QList<std::pair<QString, QString>> children(const QDomElement& element, const QStringList& names);
// Sets each found child through setProperty, in order; `rename` maps a child name to the property.
QCoro::Task<> applyChildren(BaseField& field, QDomElement element, QStringList names,
                            QList<std::pair<QString, QString>> rename = {});
// The live `visible` is "0" or "'0'".
bool isHidden(const BaseField& field);
// `required` as text (live, else the definition; absent is "").
QString requiredText(const BaseField& field);
// `required` is exactly "1".
bool isRequired(const BaseField& field);
// Why one of the field's checks has no answer now: each property of `checks` computed again as
// it stands (recheckedUnknown), then each of `values` (what the checks read) asked
// whether it holds what a formula without an answer left. The first reason; empty when every
// check has its answer. A check without an answer never passes.
QCoro::Task<QString> unknownCheck(BaseField& field, QStringList checks, QStringList values = {});
// The property is absent or empty in the live map.
bool isEmptyLive(const BaseField& field, const QString& name);
// The field's own check, knowing whether it applies: a field whose visibility has no answer is
// shown, and when its check refuses, the refusal says why its visibility is unknown.
QCoro::Task<ValidationResult> validateShown(std::shared_ptr<BaseField> field);
// The check of a field whose only rule is "required": hidden passes, a required check without an
// answer refuses with its reason, and a required field refuses while `valueName` is empty.
QCoro::Task<ValidationResult> validateRequired(BaseField& field, QString valueName);
} // namespace FieldSetup
