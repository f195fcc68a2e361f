#pragma once
#include "forms/base_field.h"
#include "store/sqlite_db.h"

#include <QHash>

// Field of type code "dataSourceField": a choice among rows read by SQL from the local store
// (origin "0" a data-source table, "2" the current data row of the parent table, "3" a query text).
class PelmoDatasourceField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("dataSourceField");

    explicit PelmoDatasourceField(Args args);

    // Runs the whole set-up every time it is asked; errors end in errorMessage.
    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<QString> toFilledFieldXml() override;

    // The tableName of the data source with this server id; "" when there is none.
    static QCoro::Task<QString> loadTableName(qint64 id);
    // The option rows (never null) and, on the way, the choice of `value` and `text`.
    QCoro::Task<QList<sql::Row>> getDatasourceData();
    // Chooses the row: true when one was chosen.
    QCoro::Task<bool> assignDatasourceData(QList<sql::Row> rows);
    // Recomputes the calculated and data-source fields that watch this one.
    QCoro::Task<> updateDependents();
    // Runs the field's set-up and its query again.
    QCoro::Task<> updateDatasource();
    QCoro::Task<> recompute(Recompute cause) override;
    // Every sources pass reads its rows.
    bool readsSources(Sources) const override { return true; }
    QCoro::Task<> sourcesPass(Sources) override;
    FormulaUse formulaUse(const QString& key) const override;
    static QString sanitizeWhereClause(const QString& where) { return where; }

    // The column names a row is read by: value and text.
    QString valueColumnName() const;
    QString textColumnName() const;

    // Rows of data-source queries by SQL text, until BaseField::clearCache. Callers must not
    // change a list they get from it.
    static inline QHash<QString, QList<sql::Row>> getDatasourceDataCache;
    // Queries stopped by their budget, with the time they were given, under the same rule.
    static inline QHash<QString, int> stoppedQueries;
    // Forgets both: the data-source tables changed.
    static void forgetRows() {
        getDatasourceDataCache.clear();
        stoppedQueries.clear();
    }

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);

private:
    // getDatasourceData inside the recomputation bounds.
    QCoro::Task<> reloadBounded();
    QCoro::Task<QList<sql::Row>> loadRows();
};
