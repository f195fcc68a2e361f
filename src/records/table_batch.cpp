/*
 * Writes batches of rows into a table inside a savepoint, and reads single integers back from
 * queries. The overload taking column maps flattens them and hands them to the other one.
 */
#include "records/table_batch.h"

namespace TableBatch {

void insert(sql::Database& db, const QString& table, const QList<sql::ColumnValues>& rows,
            catalogue::BadRow mode) {
    if (rows.isEmpty())
        return;
    // The first row's names stand for all rows, and values are appended flat: three rows of two
    // columns give six values, so a row of another width would shift those after it.
    QStringList columns;
    for (const auto& [c, v] : rows.first())
        columns << c;
    catalogue::Rows values(int(columns.size()));
    values.reserve(rows.size());
    for (const auto& row : rows)
        for (const auto& [c, v] : row)
            values.appendVariant(v);
    insert(db, table, columns, values, mode);
}

void insert(sql::Database& db, const QString& table, const QStringList& columns, const catalogue::Rows& rows,
            catalogue::BadRow mode) {
    if (rows.size() == 0)
        return;
    inSavepoint(db, QStringLiteral("table_batch"),
                [&] { catalogue::writeRows(db, table, columns, rows, mode); });
}

qint64 firstInteger(sql::Database& db, const QString& sqlText, const QVariantList& args) {
    const auto rows = db.query(sqlText, args);
    if (rows.isEmpty() || rows.first().size() == 0)
        return 0;
    const QVariant v = rows.first().at(0);
    // An aggregate such as MAX over no rows still returns one row, holding NULL.
    if (!v.isValid() || v.isNull())
        return 0;
    return v.toLongLong();
}

} // namespace TableBatch
