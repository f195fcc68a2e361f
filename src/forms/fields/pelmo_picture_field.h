#pragma once
#include "forms/base_field.h"

// Field of type code "pictureField".
class PelmoPictureField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("pictureField");

    explicit PelmoPictureField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<ValidationResult> validateField() override;
    // The number of entries of an `images` JSON array (0 for empty or unreadable text).
    static int countImages(const QString& images);
    QCoro::Task<QString> toFilledFieldXml() override;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
