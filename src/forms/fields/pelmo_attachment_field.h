#pragma once
#include "forms/base_field.h"

// Field of type code "attachmentField".
class PelmoAttachmentField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("attachmentField");

    explicit PelmoAttachmentField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<ValidationResult> validateField() override;
    QCoro::Task<QString> toFilledFieldXml() override;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
