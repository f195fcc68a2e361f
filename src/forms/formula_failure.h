#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class BaseField;

// Why a field's last evaluation of `formula` gave no result (stopped by its time budget, or a
// value too long to take): the text the field shows for it; empty when it gave one.
QString formulaFailure(const BaseField& field, const QString& formula);

// Why the field's live property holds no answer: it still holds what a formula without one left
// (stopped, failed, or computed from a value without an answer). Empty when it has one.
QString unknownValue(const BaseField& field, const QString& key);

// Marks a live property that the engine computes without a formula (a table's total) as holding
// no answer, for that reason (what unknownValue answers and what formulas reading it take on); an
// empty reason takes the mark away once the property is computed from answers again.
void setUnknownTotal(const BaseField& field, const QString& key, const QString& reason);

// A property a check reads (a condition, a bound), as it stands now: its formula computed again
// (a finished one comes from the caches) and the live value set to what it gives. Answers why
// it has no answer (unknownValue), empty when it has one.
QCoro::Task<QString> recheckedUnknown(std::shared_ptr<BaseField> field, QString key);
