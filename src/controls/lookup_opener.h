#pragma once
#include <QCoro/QCoroTask>
#include <QStringList>
#include <memory>

#include "store/sqlite_db.h"

class PelmoDatasourceField;
class PelmoDropdownField;
class QWidget;

// The catalogue lookups that a dropdown control opens. The lookup screens register the real
// opener at start-up; tests put a fake in its place. A lookup writes the chosen record into the
// field through setProperty and ends when its screen closes.
class LookupOpener {
public:
    // The lookup of each dropdown type "0" to "9".
    enum class Catalogue {
        items,
        products,
        pointsOfSale,
        people,
        socialGroups,
        visitCategories,
        warehouses,
        moneyUnits,
        paymentChannels,
        banks
    };
    virtual ~LookupOpener() = default;
    // `items` and `values` are the option lists of type "0" (empty for the others); the record
    // lists of the catalogues are the field's own.
    virtual QCoro::Task<> openDropdownLookup(QWidget* host, Catalogue catalogue,
                                             std::shared_ptr<PelmoDropdownField> field, QStringList items,
                                             QStringList values) = 0;

    // The lookup of a data-source field over the rows its control has loaded; it writes the chosen
    // row's value column as `value` and its display column as `text`.
    virtual QCoro::Task<> openDatasourceLookup(QWidget* host, QList<sql::Row> rows, QString valueColumn,
                                               QString displayColumn,
                                               std::shared_ptr<PelmoDatasourceField> field) = 0;

    // The registered opener; nullptr while none is registered.
    static LookupOpener* instance();
    static void setInstance(std::unique_ptr<LookupOpener> opener);
};
