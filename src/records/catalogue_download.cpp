#include "records/catalogue_download.h"

#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "store/database_handler.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <memory>

namespace catalogue {

namespace {
// Bound for empty texts: a null pointer would bind NULL instead of the empty text.
const char emptyText[] = "";

QString kindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Int:
    case FieldKind::IntOrMinusOne:
        return QStringLiteral("integer");
    case FieldKind::Real:
        return QStringLiteral("decimal number");
    case FieldKind::RealEmptyZero:
        return QStringLiteral("double");
    default:
        return QStringLiteral("value");
    }
}

[[noreturn]] void formatError(const Catalogue& c, FieldKind kind, QByteArrayView item, qsizetype record, int field) {
    throw FormatError(QStringLiteral("Invalid %1 \"%2\" in field %3 of record %4 of %5")
                          .arg(kindName(kind), QString::fromUtf8(item))
                          .arg(field)
                          .arg(record)
                          .arg(c.method));
}

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// A decimal integer text: an optional sign and digits, blanks around allowed, within 64 bits.
// (Written out: the general number reader is the slowest step of a large download.)
bool readInteger(QByteArrayView item, qint64* out) {
    const char* p = item.data();
    const char* end = p + item.size();
    while (p < end && isBlank(*p))
        ++p;
    while (end > p && isBlank(end[-1]))
        --end;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    if (p == end)
        return false;
    // Accumulate as a negative number: its range holds the smallest value too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const int digit = *p - '0';
        if (value < (lowest + digit) / 10)
            return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return false;
        value = -value;
    }
    *out = value;
    return true;
}

// New texts (a changed item) are kept by `rows`.
Value convert(const Catalogue& c, const Column& col, QByteArrayView item, qsizetype record, Rows& rows) {
    bool ok = false;
    switch (col.kind) {
    case FieldKind::Text:
        return Value::text(item);
    case FieldKind::TextWithoutBars: {
        // '|' is ASCII: it never occurs inside a multi-byte sequence.
        if (!memchr(item.data(), '|', size_t(item.size())))
            return Value::text(item);
        QByteArray stripped = item.toByteArray();
        stripped.replace('|', QByteArrayView());
        return Value::text(rows.keep(stripped));
    }
    case FieldKind::Int:
    case FieldKind::IntOrZero:
    case FieldKind::IntOrNone:
    case FieldKind::IntOrMinusOne: {
        if (col.kind == FieldKind::IntOrMinusOne && item.isEmpty())
            return Value::integer(-1);
        qint64 v = 0;
        if (readInteger(item, &v))
            return Value::integer(v);
        if (col.kind == FieldKind::IntOrZero)
            return Value::integer(0);
        if (col.kind == FieldKind::IntOrNone)
            return Value::null();
        formatError(c, col.kind, item, record, col.field);
    }
    case FieldKind::Real:
    case FieldKind::RealOrZero:
    case FieldKind::RealEmptyZero: {
        if (col.kind == FieldKind::RealEmptyZero && item.isEmpty())
            return Value::real(0);
        const double v = item.toDouble(&ok);
        if (ok)
            return Value::real(v);
        if (col.kind == FieldKind::RealOrZero)
            return Value::real(0);
        formatError(c, col.kind, item, record, col.field);
    }
    case FieldKind::FlagTrue:
        return Value::integer(item == QByteArrayView("True") ? 1 : 0);
    case FieldKind::FlagTrueAnyCase:
        // Only ASCII letters lower to "true", so an ASCII comparison gives the same answer.
        return Value::integer(item.size() == 4 && qstrnicmp(item.data(), "true", 4) == 0 ? 1 : 0);
    case FieldKind::FlagNotFalse:
        return Value::integer(item == QByteArrayView("False") ? 0 : 1);
    }
    return Value::null();
}

void bind(sqlite3_stmt* st, int index, const Value& v) {
    switch (v.type) {
    case Value::Type::Null:
        sqlite3_bind_null(st, index);
        break;
    case Value::Type::Int:
        sqlite3_bind_int64(st, index, v.i);
        break;
    case Value::Type::Real:
        sqlite3_bind_double(st, index, v.d);
        break;
    case Value::Type::Text:
        // The text lives in the Rows until the statement is reset.
        sqlite3_bind_text(st, index, v.chars ? v.chars : emptyText, int(v.length), SQLITE_STATIC);
        break;
    }
}

} // namespace

QByteArrayView Rows::keep(const QByteArray& utf8) {
    _kept.append(utf8);
    return QByteArrayView(_kept.last());
}

Value Rows::valueOf(const QVariant& v) {
    switch (sql::storageClassOf(v)) {
    case sql::StorageClass::Null:
        return Value::null();
    case sql::StorageClass::Integer:
        return Value::integer(v.toLongLong());
    case sql::StorageClass::Real:
        return Value::real(v.toDouble());
    default:
        return Value::text(keep(v.toString().toUtf8()));
    }
}

Rows parse(const Catalogue& c, const QByteArray& utf8) {
    Rows rows(int(c.columns.size()));
    const QByteArrayView all = rows.keep(utf8);
    const int width = qMax(1, c.width);
    const char* const begin = all.data();
    const char* const end = begin + all.size();
    // The next separator at or after p, or end ("!" never occurs inside a multi-byte sequence).
    auto nextSeparator = [end](const char* p) {
        while (p + 2 < end) {
            p = static_cast<const char*>(memchr(p, '!', size_t(end - 2 - p)));
            if (!p)
                return end;
            if (p[1] == '~' && p[2] == ']')
                return p;
            ++p;
        }
        return end;
    };
    qsizetype separators = 0;
    for (const char* p = nextSeparator(begin); p != end; p = nextSeparator(p + 3))
        ++separators;
    rows.reserve(separators / width + 1);

    // Items are read one after another; a record may not begin at the item after the last
    // separator (so a final separator, or its absence, gives the same records), and a record
    // that runs past the last item is cut short.
    std::vector<Value> constants;
    for (const Column& col : c.columns)
        constants.push_back(col.source == Column::Source::Constant ? rows.valueOf(col.constant) : Value::null());
    std::vector<QByteArrayView> record(static_cast<size_t>(width));
    int filled = 0;
    qsizetype key = 1;
    const char* pos = begin;
    for (;;) {
        const char* at = nextSeparator(pos);
        const bool last = at == end;
        if (last && filled == 0)
            break;
        record[size_t(filled++)] = QByteArrayView(pos, at);
        if (filled == width) {
            for (qsizetype ci = 0; ci < c.columns.size(); ++ci) {
                const Column& col = c.columns[ci];
                switch (col.source) {
                case Column::Source::LocalKey:
                    rows.append(Value::integer(key));
                    break;
                case Column::Source::DatabaseKey:
                    rows.append(Value::null());
                    break;
                case Column::Source::Constant:
                    rows.append(constants[size_t(ci)]);
                    break;
                case Column::Source::Field:
                    rows.append(convert(c, col, record[size_t(col.field)], key, rows));
                    break;
                }
            }
            filled = 0;
            ++key;
        }
        if (last) {
            if (filled != 0)
                throw FormatError(QStringLiteral("Record %1 of %2 is cut short: %3 of %4 fields")
                                      .arg(key)
                                      .arg(c.method)
                                      .arg(filled)
                                      .arg(width));
            break;
        }
        pos = at + 3;
    }
    return rows;
}

WriteStats writeRows(sql::Database& db, const QString& table, const QStringList& columns, const Rows& rows, BadRow mode,
                     qsizetype batchSize) {
    WriteStats stats;
    const qsizetype n = rows.size();
    if (n == 0)
        return stats;
    QStringList quoted;
    for (const QString& col : columns)
        quoted << sql::Database::quoteIdentifier(col);
    QString placeholders = QStringLiteral("?");
    for (qsizetype i = 1; i < columns.size(); ++i)
        placeholders += QStringLiteral(",?");
    const QString text = QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                             .arg(sql::Database::quoteIdentifier(table), quoted.join(QLatin1Char(',')), placeholders);
    // The raw statement: the loop binds straight from the parsed texts.
    sqlite3* handle = db.handle();
    sqlite3_stmt* st = nullptr;
    {
        const QByteArray utf8 = text.toUtf8();
        if (sqlite3_prepare_v3(handle, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw sql::SqlError(QString::fromUtf8(sqlite3_errmsg(handle)), sqlite3_errcode(handle));
    }
    struct Finalize {
        sqlite3_stmt* st;
        ~Finalize() { sqlite3_finalize(st); }
    } finalize{st};

    const int width = rows.columnCount();
    const qsizetype slice = batchSize > 0 ? batchSize : n;
    for (qsizetype start = 0; start < n; start += slice) {
        ++stats.batches;
        const qsizetype end = qMin(n, start + slice);
        for (qsizetype r = start; r < end; ++r) {
            const Value* row = rows.row(r);
            for (int c = 0; c < width; ++c)
                bind(st, c + 1, row[c]);
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) {
                ++stats.written;
                sqlite3_reset(st);
                continue;
            }
            const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_reset(st);
            // A failure that ended the whole transaction (disk full, I/O) cannot be skipped.
            if (mode == BadRow::Stops || sqlite3_get_autocommit(handle))
                throw sql::SqlError(QStringLiteral("Insert into %1 failed at row %2: %3").arg(table).arg(r + 1).arg(message), rc);
            ++stats.skipped;
        }
    }
    return stats;
}

QCoro::Task<WriteStats> CatalogueTableHandler::replaceAll(Rows rows) {
    // The task holds its own catalogue and shares the rows: it may run after this handler is gone,
    // and the queue copies the task.
    auto shared = std::make_shared<const Rows>(std::move(rows));
    auto replace = [c = _catalogue, shared]() -> QCoro::Task<WriteStats> {
        sql::Database* db = co_await DatabaseHandler::database();
        QStringList columns;
        for (const Column& col : c.columns)
            columns << col.name;
        // Nothing is awaited inside the transaction: no other statement can slip into it.
        co_return db->transaction([&] {
            for (const QString& s : c.beforeRows)
                db->exec(s);
            db->exec(QStringLiteral("DELETE FROM ") + sql::Database::quoteIdentifier(c.table));
            WriteStats stats = writeRows(*db, c.table, columns, *shared, c.badRow, c.slices ? sliceSize : 0);
            for (const QString& s : c.afterRows)
                db->exec(s);
            return stats;
        });
    };
    return queue.enqueue(replace);
}

QCoro::Task<QByteArray> fetch(QString method, QString imei, int version, EmptyObjects empty) {
    const WebserviceResult result = co_await WebServiceHelper::retrieveFromServer(method, imei, version);
    if (!result.success)
        throw PelmoError(result.details);
    if (empty == EmptyObjects::EmptyTable && result.objects.isEmpty())
        co_return QByteArray();
    co_return StringHelper::decompressToUtf8(result.objects);
}

QCoro::Task<WriteStats> download(const Catalogue& c, QString imei) {
    const Catalogue catalogue = c; // the caller's object need not outlive the download
    Rows rows = parse(catalogue, co_await fetch(catalogue.method, imei, catalogue.version, catalogue.emptyObjects));
    CatalogueTableHandler handler(catalogue);
    co_return co_await handler.replaceAll(std::move(rows));
}

} // namespace catalogue
