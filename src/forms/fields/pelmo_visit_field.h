#pragma once
#include "forms/base_field.h"

// The formula pseudo field "_visit" of a form context: its values are its definition properties.
class PelmoVisitField : public BaseField {
    Q_OBJECT
public:
    static inline const QString pseudoName = QStringLiteral("_visit");
    static inline const QString typeCode = QStringLiteral("visit");

    explicit PelmoVisitField(Args args);
};
