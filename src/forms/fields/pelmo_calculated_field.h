#pragma once
#include "forms/base_field.h"

// Field of type code "calculatedField": a value computed from its formula, recomputed whenever a
// field it reads changes; the user may type over it (userModifiedText).
class PelmoCalculatedField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("calculatedField");

    explicit PelmoCalculatedField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<QString> toFilledFieldXml() override;
    // Recomputes `value` from the formula; errors end in errorMessage, never raised.
    QCoro::Task<> reCalculate();
    QCoro::Task<> recompute(Recompute cause) override;
    QCoro::Task<> valuesPass() override;

    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
