#pragma once
#include "forms/base_field.h"

// Field of type code "labelField".
class PelmoLabelField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("labelField");

    explicit PelmoLabelField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<QString> toFilledFieldXml() override;

    // The label's text keeps the markup of its definition.
    static constexpr bool definitionKeepsMarkup = true;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
