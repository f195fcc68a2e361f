#pragma once
#include "forms/base_field.h"
#include "forms/catalogue_snapshots.h"

// Field of type code "dropdownField": a fixed option list ("0") or one of nine local catalogues
// ("1" products ... "9" banks). The catalogue lists are shared snapshots, never changed in place.
class PelmoDropdownField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("dropdownField");

    explicit PelmoDropdownField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<QString> toFilledFieldXml() override;

    // Loads the catalogue of the field's type and chooses its first row; errors are printed.
    QCoro::Task<> loadInitialValueOfDropdown();
    QCoro::Task<> setInitialValuesType0Dropdown();
    QCoro::Task<> setInitialValuesType1Product();
    QCoro::Task<> setInitialValuesType2PointOfSale();
    QCoro::Task<> setInitialValuesType3Person();
    QCoro::Task<> setInitialValuesType4SocialGroup();
    QCoro::Task<> setInitialValuesType5VisitCategory();
    QCoro::Task<> setInitialValuesType6Warehouse();
    QCoro::Task<> setInitialValuesType7MoneyUnit();
    QCoro::Task<> setInitialValuesType8PaymentChannel();
    QCoro::Task<> setInitialValuesType9Bank();
    // Reload the catalogue and re-read the chosen product / point of sale (after a push).
    QCoro::Task<> refreshProducts();
    QCoro::Task<> refreshPointOfSales();

    // The option texts of a type "0" dropdown and their values, by position.
    QStringList items;
    QStringList values;
    // The first position of each distinct option text, in order (what the option lookup lists).
    QList<qsizetype> distinctItems;
    static QList<qsizetype> distinctPositions(const QStringList& texts);
    // Option texts up to this many characters are split on the window's thread.
    static constexpr qsizetype kSplitHere = 256 * 1024;
    CatalogueSnapshots::List<Product> productList;
    CatalogueSnapshots::List<PointOfSale> pointOfSaleList;
    CatalogueSnapshots::List<Person> personList;
    CatalogueSnapshots::List<SocialGroup> socialGroupList;
    CatalogueSnapshots::List<VisitCategory> visitCategoryList;
    CatalogueSnapshots::List<Warehouse> warehouseList;
    CatalogueSnapshots::List<MoneyUnit> moneyUnitList;
    CatalogueSnapshots::List<PaymentChannel> paymentChannelList;
    CatalogueSnapshots::List<Bank> bankList;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);

    // One property of the chosen row: name and text, in the order they are set.
    using Choice = QList<std::pair<QString, QString>>;

protected:
    QCoro::Task<> restoreInitialValue() override;
    QCoro::Task<> restoreOptionLists() override;

private:
    // The common steps of a catalogue set-up: empty the type's own properties in the definition,
    // copy them and `value` into the live map, then set the first row's (or the empty) choice.
    QCoro::Task<> applyCatalogueChoice(QStringList ownProperties, Choice emptyChoice,
                                       std::optional<Choice> first);
    // Sets each property of `choice` in order, storing the field's state once for all of them: a
    // point of sale's state holds every text of it, however long.
    QCoro::Task<> setChoice(Choice choice);

    struct Options {
        QStringList items;
        QStringList values;
        QList<qsizetype> distinct;
    };
    // items, values and distinctItems from the live lists; false when a newer split overtook it.
    QCoro::Task<bool> splitOptionLists();
    quint64 _splitGeneration = 0;
};
