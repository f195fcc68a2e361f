/*
 * Gives the field types their common steps for set-up, for taking over fill information and for
 * the required check. Set-up runs through finish, which fills the live map from the definition
 * before it stores the state. The checks read the live map and ask unknownCheck first, so that a
 * formula without an answer refuses with its reason instead of counting as "not required". The
 * coroutines that take a field by reference hold a shared pointer to it, because the field could
 * otherwise be destroyed while they are suspended.
 */
#include "forms/fields/field_setup.h"

#include "forms/formula_failure.h"

namespace FieldSetup {

QCoro::Task<> finish(BaseField& field) {
    auto self = field.shared_from_this();
    co_await field.initializeProperties(true);
    // Cleared in the definition and then in the live map, both before storeState, so the stored
    // state doesn't say the field is still loading.
    field.properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await field.setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await field.storeState();
}

QCoro::Task<> finishWithOwnId(BaseField& field) {
    auto self = field.shared_from_this();
    // Both values go into the definition before finish, because finish copies the definition into
    // the live map.
    field.properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    field.properties.set(QStringLiteral("id"), field.internalName);
    co_await finish(field);
}

QList<std::pair<QString, QString>> children(const QDomElement& element, const QStringList& names) {
    QList<std::pair<QString, QString>> found;
    for (const QString& name : names) {
        const QDomElement child = element.firstChildElement(name);
        // A child that is present but empty is kept with an empty text, so it can clear a
        // property; a missing child leaves the property alone.
        if (!child.isNull())
            found.append({name, child.text()});
    }
    return found;
}

// The element and the lists are taken by value: the coroutine's frame then owns them, and a
// caller's temporary may end while a setProperty is pending.
QCoro::Task<> applyChildren(BaseField& field, QDomElement element, QStringList names,
                            QList<std::pair<QString, QString>> rename) {
    auto self = field.shared_from_this();
    for (const auto& [name, text] : children(element, names)) {
        QString target = name;
        // With the pair {"value", "text"} the child "value" sets the property "text"; a name
        // without a pair keeps its own. If a name is paired twice, the last pair wins.
        for (const auto& [from, to] : rename)
            if (from == name)
                target = to;
        co_await field.setProperty(target, text);
    }
}

bool isHidden(const BaseField& field) {
    // An absent `visible` reads as an empty string, so the field counts as shown.
    const QString v = field.calculatedProperties.value(QStringLiteral("visible"));
    return v == QStringLiteral("0") || v == QStringLiteral("'0'");
}

QString requiredText(const BaseField& field) {
    const QString key = QStringLiteral("required");
    // Presence decides, not content: a live `required` that is empty still hides a "1" in the
    // definition.
    return field.calculatedProperties.contains(key) ? field.calculatedProperties.value(key)
                                                    : field.properties.value(key);
}

bool isRequired(const BaseField& field) {
    return requiredText(field) == QStringLiteral("1");
}

QCoro::Task<QString> unknownCheck(BaseField& field, QStringList checks, QStringList values) {
    auto self = field.shared_from_this();
    for (const QString& key : checks) {
        // Computed again one at a time, and the first reason ends the search, so the order of
        // `checks` decides which message the user sees.
        const QString unknown = co_await recheckedUnknown(self, key);
        if (!unknown.isEmpty())
            co_return unknown;
    }
    for (const QString& key : values)
        if (const QString unknown = unknownValue(field, key); !unknown.isEmpty())
            co_return unknown;
    co_return QString();
}

bool isEmptyLive(const BaseField& field, const QString& name) {
    return field.calculatedProperties.value(name).isEmpty();
}

QCoro::Task<ValidationResult> validateShown(std::shared_ptr<BaseField> field) {
    const QString unseen = co_await recheckedUnknown(field, QStringLiteral("visible"));
    ValidationResult result = co_await field->validateField();
    // Only a refusal is changed. With the reason "A" and the refusal "B" the message becomes two
    // lines, "A" then "B"; when both are the same text it is not doubled.
    if (!result.isValid && !unseen.isEmpty() && result.message != unseen)
        result.message = unseen + QLatin1Char('\n') + result.message;
    co_return result;
}

QCoro::Task<ValidationResult> validateRequired(BaseField& field, QString valueName) {
    auto self = field.shared_from_this();
    // Tested before `required` is computed, so a hidden field passes even when its required
    // formula has no answer.
    if (isHidden(field))
        co_return ValidationResult::valid();
    const QString title = field.displayName();
    const QStringList checks{QStringLiteral("required")};
    const QString unknown = co_await unknownCheck(field, checks);
    if (!unknown.isEmpty())
        co_return ValidationResult(false, title, unknown);
    if (isRequired(field) && isEmptyLive(field, valueName))
        co_return ValidationResult(false, title, QStringLiteral("Este campo es requerido"));
    co_return ValidationResult::valid();
}

} // namespace FieldSetup
