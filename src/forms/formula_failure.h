#pragma once
#include <QString>

class BaseField;

// Why a field's last evaluation of `formula` gave no result (stopped by its time budget, or a
// value too long to take): the text the field shows for it; empty when it gave one.
QString formulaFailure(const BaseField& field, const QString& formula);
