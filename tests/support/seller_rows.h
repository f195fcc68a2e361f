#pragma once
// The rows a new activity needs, as the downloads store them: a visit category (3, "Venta"), the
// seller (person 101) and a point of sale (1001, "PV-1"), on tables emptied first.
#include <QLatin1String>
#include <QStringList>
#include <initializer_list>

#include "records/point_of_sale.h"
#include "store/sqlite_db.h"

inline void storeSellerRows(sql::Database& db, std::initializer_list<const char*> emptied) {
    for (const char* table : emptied)
        db.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    db.exec("INSERT INTO visitCategories (serverId, name, active) VALUES (3, 'Venta', 1)");
    db.exec("INSERT INTO people (serverId, name, jobTitle, personName) VALUES (101, 'Laura Gómez', "
            "'Vendedora', '7')");
    PointOfSale pos;
    pos._id = 1;
    pos.serverId = 1001;
    pos.PointOfSalesCode = QStringLiteral("PV-1");
    pos.PointOfSalesName = QStringLiteral("Tienda");
    db.insert(QStringLiteral("pointsOfSales"), pos.toMap());
}
