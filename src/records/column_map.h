#pragma once
#include "store/sqlite_db.h"

#include <QString>
#include <QVariant>
#include <optional>

// Typed reads of one row, from a result row or from a record's own column list. Values must
// have the storage class the record gives them: a required column that is absent or NULL, or a
// value of another kind, raises a PelmoError naming the column.
class ColumnMap {
public:
    ColumnMap(const sql::Row& row) : _row(&row) {}
    ColumnMap(const sql::ColumnValues& values) : _values(&values) {}

    bool has(const QString& column) const;
    // The value, an invalid QVariant when absent or NULL.
    QVariant value(const QString& column) const;

    qint64 integer(const QString& column) const;
    std::optional<qint64> optInteger(const QString& column) const;
    double real(const QString& column) const;
    std::optional<double> optReal(const QString& column) const;
    QString text(const QString& column) const;
    std::optional<QString> optText(const QString& column) const;

    static bool isInteger(const QVariant& v);
    static bool isReal(const QVariant& v);
    static bool isText(const QVariant& v);

private:
    [[noreturn]] static void missing(const QString& column);
    [[noreturn]] static void wrongKind(const QString& column, const QVariant& v, const char* expected);
    const sql::Row* _row = nullptr;
    const sql::ColumnValues* _values = nullptr;
};

// An optional value as a QVariant for binding: none becomes NULL.
template <typename T> QVariant orNull(const std::optional<T>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}
