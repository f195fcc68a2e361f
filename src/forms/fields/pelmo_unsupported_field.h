#pragma once
#include "forms/base_field.h"

// The field of a type code that has no class: sets nothing up, always valid, writes nothing. The
// form screen shows it as a red box (buildUnsupportedField, with the controls).
class PelmoUnsupportedField : public BaseField {
    Q_OBJECT
public:
    explicit PelmoUnsupportedField(Args args);
    // The text of its box: the type code and " not implemented".
    QString unsupportedText() const { return type + QStringLiteral(" not implemented"); }
};
