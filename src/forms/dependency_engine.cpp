/*
 * Puts a field into the registry, works out its properties from their definitions and links it to
 * the fields its formulas read. initializeProperties does these steps in that order, while
 * rebuildDependencies repeats just the linking. A link is stored on the watched field, in its
 * dependents, and the watched field is found through formFields, so a reference to a field that is
 * not registered at that moment leaves no link.
 */
#include "core/errors.h"
#include "forms/base_field.h"
#include "forms/formula_engine.h"

namespace {
// Keys passed over by the evaluation loop and by rebuildDependencies; the registration at the end
// of initializeProperties does test them.
bool skipped(const QString& key) {
    return key == QStringLiteral("fields") || key == QStringLiteral("tableXML");
}
} // namespace

void BaseField::addDependent(BaseField& watched, const std::shared_ptr<BaseField>& watcher,
                             const QString& name) {
    // The entry refers to the watcher weakly, so being watched by a field does not keep that field
    // alive.
    watched.dependents.add(watcher, name);
}

namespace {
// Registers `self` with every field of its own row that a formula references (the watched
// property's name is recorded).
void registerReferences(const std::shared_ptr<BaseField>& self, const QString& formula) {
    for (const auto& ref : FormulaText::references(formula)) {
        // An inner text "a.value" gives the id "a" and the property "value"; one without a dot
        // names no property and is passed over.
        const QStringList parts = ref.inner.split(QLatin1Char('.'));
        if (parts.size() < 2)
            continue;
        const QString& id = parts.at(0);
        // A field that reads itself is not made its own dependent.
        if (id == self->realId)
            continue;
        // Just the field id is replaced, so the search stays in the same form context, table and
        // row.
        const auto watched = BaseField::formFields.value(self->fieldKey.withFieldId(id));
        if (watched)
            BaseField::addDependent(*watched, self, parts.at(1));
    }
}
} // namespace

QCoro::Task<> BaseField::initializeProperties(bool recalculate) {
    // Holds the field alive while the coroutine is suspended; the field must already be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    if (!_detached)
        formFields.insert(fieldKey, self);
    co_await addPersonField();
    co_await addVisitField();
    co_await addDatasourceField();
    if (!recalculate)
        co_return;
    // A copy of the keys, so a change of the properties during a wait does not disturb the loop;
    // the value is read at its turn.
    const QStringList keys = properties.keys();
    for (const QString& key : keys) {
        if (skipped(key))
            continue;
        const QString v = properties.value(key);
        const bool formula = co_await isFormula(key, v);
        if (formula) {
            QString result = co_await calculateFormula(v, formulaUse(key));
            result = FormulaText::conditionResult(key, result);
            const auto live = calculatedProperties.get(key);
            if (!calculatedProperties.contains(key) || live != result) {
                // A new result may itself be a formula. It is then evaluated one more time, no
                // deeper, and the references of both texts are registered under this key.
                const bool resultIsFormula = co_await isFormula(key, result);
                if (resultIsFormula) {
                    co_await updateDependencies(key, v);
                    co_await updateDependencies(key, result);
                    result = co_await calculateFormula(result, formulaUse(key));
                    result = FormulaText::conditionResult(key, result);
                }
            }
            // Reached for an unchanged result too, whereas the plain branch below writes a value
            // just when it is missing or different.
            co_await setProperty(key, result);
        } else if (!calculatedProperties.contains(key) || calculatedProperties.get(key) != v) {
            co_await setProperty(key, v);
        }
    }
    // The formula tests of the registration: every definition entry, in order.
    const QList<PropertyMap::Entry> entries = properties.entries();
    // The tests are awaited before the first registration, so the registrations themselves run
    // without a suspension between them.
    QList<bool> formulas;
    formulas.reserve(entries.size());
    for (const auto& [key, value] : entries)
        formulas << co_await isFormula(key, value.value_or(QString()));
    for (int i = 0; i < entries.size(); ++i)
        if (formulas.at(i))
            registerReferences(self, entries.at(i).second.value_or(QString()));
}

QCoro::Task<> BaseField::rebuildDependencies() {
    auto self = shared_from_this();
    const QList<PropertyMap::Entry> entries = properties.entries();
    for (const auto& [key, value] : entries) {
        if (skipped(key))
            continue;
        const QString text = value.value_or(QString());
        const bool formula = co_await isFormula(key, text);
        if (formula)
            registerReferences(self, text);
    }
}

QCoro::Task<> BaseField::updateDependencies(QString key, QString text) {
    // Without a reference there is nothing to register, whether or not the text is a formula.
    if (!FormulaText::hasReference(text) || FormulaText::isRowReference(key))
        co_return;
    auto self = shared_from_this();
    // Decided by the start of the whole text and applied to each reference in it:
    // "_parent.a.value" has its id at index 1, not 0.
    const bool parentMode = text.startsWith(QStringLiteral("[_parent."));
    for (const auto& ref : FormulaText::references(text)) {
        const QStringList parts = ref.inner.split(QLatin1Char('.'));
        const int idIndex = parentMode ? 1 : 0;
        // A split gives at least one part, so this can be raised in parent mode alone, by an inner
        // text without a dot.
        if (parts.size() <= idIndex)
            throw PelmoError(QStringLiteral("RangeError (index): Invalid value: Only valid value is 0: 1"));
        const QString& id = parts.at(idIndex);
        if (id == realId)
            continue;
        FieldKey k = fieldKey.withFieldId(id);
        // Keys compare by value, so these two texts must match exactly what the parent form's
        // field was registered with.
        if (parentMode) {
            k.parentFieldId = QStringLiteral("null");
            k.rowNumber = QStringLiteral("-1");
        }
        const auto watched = formFields.value(k);
        if (watched)
            addDependent(*watched, self, key);
    }
}
