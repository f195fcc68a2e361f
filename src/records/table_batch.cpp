#include "records/table_batch.h"

#include "core/errors.h"

namespace TableBatch {

void insert(sql::Database& db, const QString& table, const QList<sql::ColumnValues>& rows, BadRow mode,
            const QString& conflict) {
    if (rows.isEmpty())
        return;
    QStringList cols, marks;
    for (const auto& [c, v] : rows.first()) {
        cols << c;
        marks << QStringLiteral("?");
    }
    const QString verb = conflict.isEmpty() ? QStringLiteral("INSERT") : QStringLiteral("INSERT OR ") + conflict;
    const QString text = QStringLiteral("%1 INTO %2 (%3) VALUES (%4)")
                             .arg(verb, table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    inSavepoint(db, QStringLiteral("table_batch"), [&] {
        sql::Statement st = db.prepare(text);
        for (const auto& row : rows) {
            st.reset();
            int i = 1;
            for (const auto& [c, v] : row)
                st.bind(i++, v);
            if (mode == BadRow::Skips) {
                try {
                    st.step();
                } catch (const sql::SqlError&) {
                    // Left out; the rest of the batch goes on.
                }
            } else {
                st.step();
            }
        }
    });
}

qint64 firstInteger(sql::Database& db, const QString& sqlText, const QVariantList& args) {
    const auto rows = db.query(sqlText, args);
    if (rows.isEmpty() || rows.first().size() == 0)
        return 0;
    const QVariant v = rows.first().at(0);
    if (!v.isValid() || v.isNull())
        return 0;
    return v.toLongLong();
}

} // namespace TableBatch
