/*
 * Implements a field whose `value` is computed from its `formula`. Set-up copies the formula text
 * into the definition's `value`, and reCalculate evaluates that text and puts the result into the
 * live `value`. Both recompute and valuesPass lead to reCalculate, except that a restored field
 * keeps its stored result. For submission, text the user typed replaces the computed result.
 */
#include "forms/fields/pelmo_calculated_field.h"

#include "forms/fields/field_setup.h"

#include "core/errors.h"
#include "forms/fields/filled_xml.h"
#include "forms/formula_engine.h"
#include "forms/recompute_guard.h"

#include <QDomElement>

PelmoCalculatedField::PelmoCalculatedField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)),
                {QStringLiteral("visible"), QStringLiteral("formula"), QStringLiteral("value")}) {}

QCoro::Task<> PelmoCalculatedField::initializeField() {
    // Set-up still runs while the live map holds up to three entries, so a few early values don't
    // block it.
    if (calculatedProperties.size() >= 4)
        co_return;
    writeKeyProperties();
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    // Must precede initializeProperties, which computes the live `value` from what the definition
    // holds under that key.
    properties.set(QStringLiteral("value"), properties.value(QStringLiteral("formula")));
    co_await initializeProperties(true);
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await storeState();
}

QCoro::Task<> PelmoCalculatedField::recompute(Recompute cause) {
    // Whatever it reads changed: its value follows. A rebuilt field keeps the value it was stored with.
    if (cause != Recompute::Restored)
        co_await reCalculate();
}

QCoro::Task<> PelmoCalculatedField::valuesPass() {
    co_await reCalculate();
}

QCoro::Task<> PelmoCalculatedField::reCalculate() {
    // Keeps the field alive across the awaits below, during which its last other owner may let go.
    auto self = shared_from_this();
    if (isDetached())
        co_return;
    // Declared outside the try block so that it also covers recordError at the end.
    RecomputeGuard guard(this, QStringLiteral("value"));
    if (!guard)
        co_return;
    bool failed = false;
    QString error;
    try {
        const QString oldValue = calculatedProperties.value(QStringLiteral("value"));
        const QString formula = properties.value(QStringLiteral("formula"));
        const bool hasFormula = co_await isFormula(QStringLiteral("formula"), formula);
        // Registered anew on each pass, before the evaluation, so the dependencies match the
        // formula as it now stands.
        if (hasFormula)
            co_await updateDependencies(QStringLiteral("formula"), formula);
        // Evaluates the definition's `value`, not `formula`; the two agree because set-up copied
        // one to the other. Code that changes `formula` later must change `value` too, or the old
        // text is still computed.
        const QString result = co_await calculateFormula(properties.value(QStringLiteral("value")),
                                                         formulaUse(QStringLiteral("value")));
        // An unchanged result is not set again: with "12" held and "12" computed, setProperty is
        // not called.
        if (result != oldValue)
            co_await setProperty(QStringLiteral("value"), result);
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the error text is kept here and recorded
        // after the block.
        failed = true;
        error = currentErrorText();
    }
    if (failed)
        co_await recordError(error);
}

QCoro::Task<> PelmoCalculatedField::loadWithFillInfo(QDomElement element) {
    // A loaded `value` is set as the live one, and the next reCalculate replaces it if its result
    // differs.
    for (const QString name : {QStringLiteral("label"), QStringLiteral("value"), QStringLiteral("visible")}) {
        const QDomElement child = element.firstChildElement(name);
        if (!child.isNull())
            co_await setProperty(name, child.text());
    }
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoCalculatedField::fromMap(OrderedJson::Object map,
                                                                      bool recalculate) {
    auto field = BaseField::create<PelmoCalculatedField>(BaseField::argsFromMap(map));
    co_await field->restoreState(std::move(map), recalculate, {}, true);
    co_return field;
}

QCoro::Task<QString> PelmoCalculatedField::toFilledFieldXml() {
    using namespace FilledXml;
    QString value = FormulaText::plainValue(orEmpty(*this, QStringLiteral("value")));
    // What the user typed over the computed value is what they submit.
    if (const auto typed = calculatedProperties.get(QStringLiteral("userModifiedText")))
        value = *typed;
    Out o;
    // Submitted under the type "text", so the XML does not show that the value was computed.
    head(o, *this, QStringLiteral("text"));
    // Unlike the attachment and barcode fields, an absent label is written empty here and not as
    // null.
    o.el(QLatin1String("label"), orEmpty(*this, QStringLiteral("label")));
    o.el(QLatin1String("value"), value);
    tail(o, *this);
    co_return o.s;
}
