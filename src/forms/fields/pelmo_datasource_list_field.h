#pragma once
#include "forms/base_field.h"

// The formula pseudo field "_datasource" of a form context: its values are its definition properties.
class PelmoDatasourceListField : public BaseField {
    Q_OBJECT
public:
    static inline const QString pseudoName = QStringLiteral("_datasource");
    static inline const QString typeCode = QStringLiteral("datasource");

    explicit PelmoDatasourceListField(Args args);
};
