#pragma once
#include "forms/base_field.h"
#include "store/sqlite_db.h"

#include <QHash>

// Field of type code "dataSourceField".
class PelmoDatasourceField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("dataSourceField");

    explicit PelmoDatasourceField(Args args);
    QString className() const override { return QStringLiteral("PelmoDatasourceField"); }

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<QString> toFilledFieldXml() override;

    // The option rows of the field's data source (each a row of named columns).
    QCoro::Task<QList<sql::Row>> getDatasourceData();
    // Runs the field's set-up and its query again.
    QCoro::Task<> updateDatasource();

    // Rows of data-source queries by SQL text, until BaseField::clearCache.
    static inline QHash<QString, QList<sql::Row>> getDatasourceDataCache;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
