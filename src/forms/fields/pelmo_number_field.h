#pragma once
#include "forms/base_field.h"

// Field of type code "numberField".
class PelmoNumberField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("numberField");

    explicit PelmoNumberField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<ValidationResult> validateField() override;
    // A number as the validation reads it: an integer (also 0x hexadecimal) or a decimal with a
    // point and optional exponent; nothing for other text.
    static std::optional<double> parseNumber(const QString& text);
    QCoro::Task<QString> toFilledFieldXml() override;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
