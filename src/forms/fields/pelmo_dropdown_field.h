#pragma once
#include "forms/base_field.h"

// Field of type code "dropdownField".
class PelmoDropdownField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("dropdownField");

    explicit PelmoDropdownField(Args args);
    QString className() const override { return QStringLiteral("PelmoDropdownField"); }

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<QString> toFilledFieldXml() override;

    // The option texts of a type "0" dropdown and their values, by position.
    QStringList items;
    QStringList values;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);

protected:
    QCoro::Task<> restoreInitialValue() override;
    QCoro::Task<> restoreOptionLists() override;
};
