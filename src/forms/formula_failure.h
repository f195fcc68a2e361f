#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class BaseField;

// What one computation of a formula gave: a value, or no value and why. A formula without a value
// still leaves a text in its place (what is shown: nothing, or the formula's own text where it is
// not SQL), but that text is no value: `value()` has none to give, so no check can read one.
class FormulaOutcome {
public:
    static FormulaOutcome known(QString value) { return FormulaOutcome(std::move(value), {}); }
    static FormulaOutcome unknown(QString shown, QString reason) {
        return FormulaOutcome(std::move(shown), std::move(reason));
    }
    const QString* value() const { return _reason.isEmpty() ? &_shown : nullptr; }
    // What stands in the field's property.
    const QString& shown() const { return _shown; }
    // Why there is no value, in the seller's words; empty for a value.
    const QString& reason() const { return _reason; }

private:
    FormulaOutcome(QString shown, QString reason) : _shown(std::move(shown)), _reason(std::move(reason)) {}
    QString _shown;
    QString _reason;
};

// Why a formula gives no value, in the seller's words.
namespace FormulaWhy {
inline const QString stopped = QStringLiteral("La fórmula tardó demasiado y se detuvo");
inline const QString tooBig = QStringLiteral("El resultado de la fórmula es demasiado grande");
inline const QString tooDeep = QStringLiteral("La fórmula es demasiado grande para calcularse");
inline const QString failed = QStringLiteral("La fórmula tiene un error y no se pudo calcular");
inline const QString circular = QStringLiteral("La fórmula depende de sí misma (referencia circular)");
inline const QString notANumber = QStringLiteral("El resultado no es un número");
// The reason as another field reads it: which field has no value, and why.
QString named(const BaseField& field, const QString& why);
} // namespace FormulaWhy

// Why a field's last evaluation of `formula` gave no result (stopped by its time budget, or a
// value too long to take): the text the field shows for it; empty when it gave one.
QString formulaFailure(const BaseField& field, const QString& formula);

// Why the field's live property holds no answer: it still holds what a formula without one left
// (stopped, failed, or computed from a value without an answer), named after the field that could
// not be computed. Empty when it has one.
QString unknownValue(const BaseField& field, const QString& key);

// Marks a live property that the engine computes without a formula (a table's total) as holding
// no answer, for that reason (what unknownValue answers and what formulas reading it take on); an
// empty reason takes the mark away once the property is computed from answers again.
void setUnknownTotal(const BaseField& field, const QString& key, const QString& reason);

// Whether a property the engine computes without a formula (a table's total) comes back to itself
// through what it is computed from and what their formulas read: a member of a circle, with no value.
bool computedInCircle(const BaseField& field, const QString& key);

// A property a check reads (a condition, a bound), as it stands now: its formula computed again
// (a finished one comes from the caches) and the live value set to what it gives. Answers why
// it has no answer (unknownValue), empty when it has one.
QCoro::Task<QString> recheckedUnknown(std::shared_ptr<BaseField> field, QString key);
