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

    // After a product or point-of-sale push: the chosen record's display properties read again
    // (emptied when it is gone); a value that is not a whole number leaves them as they were.
    QCoro::Task<> refreshProducts();
    QCoro::Task<> refreshPointOfSales();

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);

protected:
    QCoro::Task<> restoreInitialValue() override;
    QCoro::Task<> restoreOptionLists() override;
};
