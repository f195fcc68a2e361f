#include "forms/fields/pelmo_validation_field.h"

#include "forms/fields/field_setup.h"

#include "core/errors.h"
#include "forms/fields/filled_xml.h"
#include "forms/formula_engine.h"
#include "forms/formula_failure.h"
#include "forms/recompute_guard.h"

namespace {
bool sameResult(const QString& stored, const QString& result) {
    return stored == result || stored == QLatin1Char('\'') + result + QLatin1Char('\'');
}
} // namespace

PelmoValidationField::PelmoValidationField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)),
                {QStringLiteral("validation"), QStringLiteral("visible")}) {}

QCoro::Task<> PelmoValidationField::initializeField() {
    if (!calculatedProperties.isEmpty())
        co_return;
    properties.set(QStringLiteral("isLoading"), QStringLiteral("1"));
    writeKeyProperties();
    co_await initializeProperties(true);
    // The first computation of the condition judges like every later one.
    _unanswered = formulaFailure(*this, properties.value(QStringLiteral("validation")));
    properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await setProperty(QStringLiteral("isLoading"), QStringLiteral("0"));
    co_await storeState();
}

QCoro::Task<> PelmoValidationField::recompute(Recompute cause) {
    switch (cause) {
    case Recompute::OwnFormulaChanged:
    case Recompute::WatchedTotalChanged:
    case Recompute::FormTotalsChanged:
        co_await updateValidation();
        break;
    default:
        break;
    }
}

QCoro::Task<> PelmoValidationField::conditionsPass() {
    co_await updateValidation();
}

QCoro::Task<> PelmoValidationField::updateValidation() {
    auto self = shared_from_this();
    if (isDetached())
        co_return;
    RecomputeGuard guard(this, QStringLiteral("validation"));
    if (!guard)
        co_return;
    const QString key = QStringLiteral("validation");
    bool failed = false;
    QString error;
    // A condition stopped by its time budget has no answer: the field says so and blocks.
    QString unanswered;
    try {
        const QString condition = properties.value(key);
        const bool formula = co_await isFormula(key, condition);
        if (!formula) {
            if (calculatedProperties.value(key) != condition || !calculatedProperties.contains(key))
                co_await setProperty(key, condition);
        } else {
            QString result = co_await calculateFormula(condition, formulaUse(key));
            unanswered = formulaFailure(*this, condition);
            result = FormulaText::conditionResult(key, result);
            if (!sameResult(calculatedProperties.value(key), result)) {
                // A result that is itself a formula is evaluated again, a bounded number of times;
                // the last result is kept. A condition without an answer has nothing to evaluate.
                bool again = false;
                if (unanswered.isEmpty())
                    again = co_await isFormula(key, result);
                for (int round = 0; again && round < maxValidationRounds; ++round) {
                    co_await updateDependencies(key, result);
                    const QString evaluated = result;
                    result = co_await calculateFormula(evaluated, formulaUse(key));
                    unanswered = formulaFailure(*this, evaluated);
                    result = FormulaText::conditionResult(key, result);
                    if (result == QStringLiteral("0") || result == QStringLiteral("1") ||
                        !unanswered.isEmpty())
                        break;
                    again = co_await isFormula(key, result);
                    if (sameResult(calculatedProperties.value(key), result))
                        break;
                }
                co_await setProperty(key, result);
            }
        }
        _unanswered = unanswered;
        // The error of a condition without an answer stays shown.
        co_await setErrorMessage(unanswered);
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed)
        co_await recordError(error);
}

QCoro::Task<ValidationResult> PelmoValidationField::validateField() {
    auto self = shared_from_this();
    const QString visible = calculatedProperties.value(QStringLiteral("visible"));
    if (visible == QStringLiteral("'0'") || visible == QStringLiteral("0"))
        co_return ValidationResult::valid();
    // The verdict is the condition's as it stands now, whichever path computed it last (opening,
    // restoring, a copied value, an edit whose result looked unchanged): a finished condition
    // comes from the caches, a stopped one runs again and says so.
    co_await updateValidation();
    if (!_unanswered.isEmpty())
        co_return ValidationResult(false, displayName(), _unanswered);
    const QString result = calculatedProperties.value(QStringLiteral("validation"));
    if (result == QStringLiteral("'1'") || result == QStringLiteral("1")) {
        const auto message = calculatedProperties.get(QStringLiteral("message"));
        co_return ValidationResult(false, QString(), message.value_or(QString()));
    }
    co_return ValidationResult::valid();
}

QCoro::Task<QString> PelmoValidationField::toFilledFieldXml() {
    using namespace FilledXml;
    const QString validation = orEmpty(*this, QStringLiteral("validation"));
    const bool passed = validation.isEmpty() || validation == QLatin1String("'1'");
    Out o;
    head(o, *this, QStringLiteral("validatorField"));
    o.el(QLatin1String("label"), passed ? orEmpty(*this, QStringLiteral("message")) : QString());
    mustPrint(o, *this);
    o.el(QLatin1String("parent"), parentField);
    co_return o.s;
}
