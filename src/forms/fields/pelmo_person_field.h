#pragma once
#include "forms/base_field.h"

// The formula pseudo field "_person" of a form context: its values are its definition properties.
class PelmoPersonField : public BaseField {
    Q_OBJECT
public:
    static inline const QString pseudoName = QStringLiteral("_person");
    static inline const QString typeCode = QStringLiteral("person");

    explicit PelmoPersonField(Args args);
};
