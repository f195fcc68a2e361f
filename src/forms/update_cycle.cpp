/*
 * Carries a changed value through the fields that depend on it. setProperty stores a given live
 * value and wakes the watchers of that key, update recomputes a field's formulas and wakes its
 * watchers for each changed result, and updateVisiblity settles "visible" through setProperty.
 * Each watcher is awaited before the next, so a cascade runs depth first, and it ends where a
 * value comes out unchanged or a guard refuses it. The batches opened at each level gather the
 * stores until the outermost one finishes.
 */
#include "core/debug_log.h"
#include "core/errors.h"
#include "forms/base_field.h"
#include "forms/formula_engine.h"
#include "forms/handed_turns.h"
#include "forms/notice_batch.h"
#include "forms/recompute_guard.h"
#include "forms/store_batch.h"

namespace {
const QString kIsLoading = QStringLiteral("isLoading");
const QString kUserModifiedText = QStringLiteral("userModifiedText");

// The live watchers of a copy of the dependents, in order.
std::shared_ptr<BaseField> liveWatcher(const FieldDependency& d) {
    // The lock fails once the field is destroyed; a detached field still exists but takes no
    // further part.
    auto f = d.field.lock();
    return f && !f->isDetached() ? f : nullptr;
}
} // namespace

QCoro::Task<> BaseField::setProperty(QString key, std::optional<QString> value) {
    auto self = shared_from_this(); // a holder may let go while this runs
    const HandedTurns::Mark edit(*this, key, value);
    // An unchanged value stops here, which is what ends most cascades: nothing is stored and no
    // watcher runs.
    if (calculatedProperties.contains(key) && calculatedProperties.get(key) == value)
        co_return;
    if (!calculatedProperties.contains(key) && !value)
        co_return;
    // Only userModifiedText can be stored as having no value; clearing another key stores empty
    // text.
    if (!value && key != kUserModifiedText)
        value = QString();
    // Must live until the watchers below are done: while it does, a different value computed from
    // this one for the same key is refused as a loop. It comes before the store, so a refused
    // value is never written.
    ValueChange change(this, key, value.value_or(QString()));
    if (!change)
        co_return;
    StoreBatch batch;
    NoticeBatch notices;
    calculatedProperties.set(key, value);
    co_await storeState();
    if (key != kIsLoading && !_detached) {
        // A typed text may look like a formula with references the registration cannot read; the
        // value is stored, so its readers are recomputed all the same.
        try {
            co_await updateDependencies(key, value.value_or(QString()));
        } catch (...) {
            DebugLog::print(QStringLiteral("Warning: Error registering dependencies of %1.%2: %3")
                                .arg(realId, key, currentErrorText()));
        }
        // A copy, since the awaited work below may change dependents during the loop.
        const QList<FieldDependency> watchers = dependents;
        for (const auto& d : watchers) {
            if (!d.propertyNames.contains(key))
                continue;
            auto field = liveWatcher(d);
            if (!field)
                continue;
            // Formulas that read this value are refreshed first; update then goes through the
            // watcher's own properties.
            co_await field->recompute(Recompute::WatchedValueSet);
            co_await field->update();
        }
    }
    notifyListeners();
    // Handing over here lets an error reach the caller; left to the destructor, it would only be
    // reported.
    batch.finish();
}

QCoro::Task<> BaseField::update() {
    auto self = shared_from_this();
    if (_detached)
        co_return;
    // Nested updates of the same field are allowed, so a chain that returns here is stopped by the
    // depth and entry limits or by ValueChange, not by this entry alone.
    RecomputeGuard guard(this, QStringLiteral("update"));
    if (!guard)
        co_return;
    StoreBatch batch;
    NoticeBatch notices;
    // The keys are taken once, but each text is read at its turn, so a change made by an earlier
    // step is seen.
    const QStringList keys = properties.keys();
    for (const QString& key : keys) {
        if (key == QStringLiteral("fields") || key == QStringLiteral("tableXML"))
            continue;
        const QString text = properties.value(key);
        const bool formula = co_await isFormula(key, text);
        if (!formula) {
            if (actsOnOwnProperty(key))
                co_await ownPropertyUpdated(key);
            continue;
        }
        QString first = co_await calculateFormula(text, formulaUse(key));
        first = FormulaText::conditionResult(key, first);
        if (calculatedProperties.contains(key) && calculatedProperties.get(key) == first)
            continue;
        // The second computation meets the caches, so the unquoted form is normally stored.
        QString second = co_await calculateFormula(text, formulaUse(key));
        second = FormulaText::conditionResult(key, second);
        ValueChange change(this, key, second);
        // Only this property is cut; the remaining ones are still computed.
        if (!change)
            continue;
        calculatedProperties.set(key, second);
        co_await storeState();
        if (actsOnOwnProperty(key))
            co_await ownPropertyUpdated(key);
        co_await recompute(Recompute::OwnFormulaChanged);
        const QList<FieldDependency> watchers = dependents;
        for (const auto& d : watchers) {
            auto field = liveWatcher(d);
            // The field's own formulas were handled by the recompute above. Unlike setProperty,
            // this loop does not filter the watchers by key.
            if (!field || field.get() == this)
                continue;
            co_await field->recompute(Recompute::WatchedFormulaChanged);
            co_await field->update();
        }
    }
    notifyListeners();
    batch.finish();
}

QCoro::Task<> BaseField::updateVisiblity() {
    auto self = shared_from_this();
    // Kept for after the handler, because a coroutine may not co_await inside a catch block.
    QString error;
    bool failed = false;
    try {
        const QString v = properties.value(QStringLiteral("visible"));
        const QString live = calculatedProperties.value(QStringLiteral("visible"));
        const bool hasLive = calculatedProperties.contains(QStringLiteral("visible"));
        const bool formula = co_await isFormula(QStringLiteral("visible"), v);
        if (formula) {
            QString result = co_await calculateFormula(v, formulaUse(QStringLiteral("visible")));
            result = FormulaText::conditionResult(QStringLiteral("visible"), result);
            if (!hasLive || result != live) {
                // A condition may yield another formula. It is resolved one level further, after
                // its references are registered so that their changes reach this field.
                const bool resultIsFormula = co_await isFormula(QStringLiteral("visible"), result);
                if (resultIsFormula) {
                    co_await updateDependencies(QStringLiteral("visible"), result);
                    result = co_await calculateFormula(result, formulaUse(QStringLiteral("visible")));
                    result = FormulaText::conditionResult(QStringLiteral("visible"), result);
                }
                co_await setProperty(QStringLiteral("visible"), result);
            }
        } else if (!hasLive || v != live) {
            // A plain text is copied when no live value exists yet, even if it is empty, or when
            // the two differ.
            co_await setProperty(QStringLiteral("visible"), v);
        }
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed)
        co_await recordError(error);
}
