#pragma once
#include "forms/base_field.h"
#include "store/sqlite_db.h"

#include <QHash>

// Field of type code "tableField".
class PelmoTableField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("tableField");

    explicit PelmoTableField(Args args);
    QString className() const override { return QStringLiteral("PelmoTableField"); }

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<ValidationResult> validateField() override;
    QCoro::Task<QString> toFilledFieldXml() override;

    // Reloads the table's rows from its `sql` data source.
    QCoro::Task<> updateDatasource();
    // Recomputes one group total ("group1" to "group5").
    QCoro::Task<> group(QString groupName);

    // The rows the table's `sql` data source last returned.
    QList<sql::Row> datasourceRows;

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
