#include "store/sqlite_db.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <sqlite3.h>

namespace sql {

namespace {
const QStringList& emptyColumns() {
    static const QStringList empty;
    return empty;
}
std::atomic<qint64> lockWaitNs{0};
constexpr qint64 kLockWaitNs = 5'000'000'000;

QString errorOf(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
}

// Whether every width and precision of a printf() format (a number, or "*" taking the next
// argument) is at most `limit`. Read as SQLite reads it: flags, width, "." precision, "l"s, then
// the conversion, which takes one argument ("%%" and "%n" none).
bool formatWithinLimit(const unsigned char* f, int argc, sqlite3_value** argv, sqlite3_int64 limit) {
    int next = 1; // argv[0] is the format
    const auto fromArgument = [&]() -> sqlite3_int64 {
        if (next >= argc)
            return 0;
        const sqlite3_int64 v = sqlite3_value_int64(argv[next++]);
        return v == std::numeric_limits<sqlite3_int64>::min() ? std::numeric_limits<sqlite3_int64>::max()
                                                              : (v < 0 ? -v : v);
    };
    const auto number = [&](const unsigned char*& at) -> bool {
        if (*at == '*') {
            ++at;
            const sqlite3_int64 v = fromArgument();
            return v <= limit;
        }
        sqlite3_int64 v = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            v = v * 10 + (*at - '0');
            if (v > limit)
                return false;
        }
        return true;
    };
    while (*f) {
        if (*f++ != '%')
            continue;
        if (!*f)
            break;
        if (*f == '%') {
            ++f;
            continue;
        }
        while (*f && std::strchr("-+ #!0,", *f))
            ++f;
        if (!number(f))
            return false;
        if (*f == '.') {
            ++f;
            if (!number(f))
                return false;
        }
        while (*f == 'l')
            ++f;
        if (!*f)
            break;
        if (*f++ != 'n')
            ++next;
    }
    return true;
}

// SQLite's own printf(), reached through a private connection of the thread that has no
// replacement for it. Its format gets one character in front, so that its answer is never empty:
// SQLite's own gives null both for an empty text and for one past the length limit.
struct BuiltinPrintf {
    sqlite3* db = nullptr;
    std::map<int, sqlite3_stmt*> byArgumentCount;
    ~BuiltinPrintf() {
        for (const auto& [n, st] : byArgumentCount)
            sqlite3_finalize(st);
        if (db)
            sqlite3_close(db);
    }
    sqlite3_stmt* statement(int argc) {
        if (!db && sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                       SQLITE_OK)
            return nullptr;
        sqlite3_stmt*& st = byArgumentCount[argc];
        if (!st) {
            QByteArray text = "SELECT printf('>' || ?1";
            for (int i = 2; i <= argc; ++i)
                text += ",?" + QByteArray::number(i);
            text += ')';
            sqlite3_prepare_v2(db, text.constData(), int(text.size()), &st, nullptr);
        }
        return st;
    }
};

void boundedPrintf(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1)
        return;
    const auto* format = sqlite3_value_text(argv[0]);
    if (!format)
        return; // null, as SQLite's own gives for a null format
    const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    if (!formatWithinLimit(format, argc, argv, limit)) {
        sqlite3_result_error(context, "printf(): a width or precision past the length limit", -1);
        sqlite3_result_error_code(context, SQLITE_TOOBIG);
        return;
    }
    thread_local BuiltinPrintf builtin;
    sqlite3_stmt* st = builtin.statement(argc);
    if (!st) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_limit(builtin.db, SQLITE_LIMIT_LENGTH,
                  limit < std::numeric_limits<int>::max() ? limit + 1 : limit);
    sqlite3_bind_text(st, 1, reinterpret_cast<const char*>(format), sqlite3_value_bytes(argv[0]),
                      SQLITE_STATIC);
    for (int i = 1; i < argc; ++i)
        sqlite3_bind_value(st, i + 1, argv[i]);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        sqlite3_result_error(context, sqlite3_errmsg(builtin.db), -1);
    } else if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
        sqlite3_result_error_toobig(context); // past the length limit
    } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const int bytes = sqlite3_column_bytes(st, 0);
        if (text && bytes > 0)
            sqlite3_result_text(context, text + 1, bytes - 1, SQLITE_TRANSIENT);
        else
            sqlite3_result_error_nomem(context);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}

// instr() as SQLite's own, found in linear time: its own compares the needle at every place of the
// text, which for long texts is hours inside one call that cannot be interrupted.
void linearInstr(sqlite3_context* context, int, sqlite3_value** argv) {
    const int haystackType = sqlite3_value_type(argv[0]);
    const int needleType = sqlite3_value_type(argv[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL)
        return;
    const bool text = haystackType != SQLITE_BLOB || needleType != SQLITE_BLOB;
    const auto* haystack = static_cast<const char*>(
        text ? static_cast<const void*>(sqlite3_value_text(argv[0])) : sqlite3_value_blob(argv[0]));
    const int haystackBytes = sqlite3_value_bytes(argv[0]);
    const auto* needle = static_cast<const char*>(text ? static_cast<const void*>(sqlite3_value_text(argv[1]))
                                                       : sqlite3_value_blob(argv[1]));
    const int needleBytes = sqlite3_value_bytes(argv[1]);
    if (needleBytes == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    if ((!haystack && haystackBytes > 0) || !needle) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const char* end = haystack + haystackBytes;
    const char* from = haystack;
    const char* found = nullptr;
    while (from < end) {
        found = static_cast<const char*>(memmem(from, size_t(end - from), needle, size_t(needleBytes)));
        // A text matches only where a character begins.
        if (!found || !text || (static_cast<unsigned char>(*found) & 0xC0) != 0x80)
            break;
        from = found + 1;
        found = nullptr;
    }
    if (!found) {
        sqlite3_result_int(context, 0);
        return;
    }
    sqlite3_int64 position = 1;
    for (const char* at = haystack; at < found; ++at)
        if (!text || (static_cast<unsigned char>(*at) & 0xC0) != 0x80)
            ++position;
    sqlite3_result_int64(context, position);
}
} // namespace

void secureConnection(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const char* name : {"printf", "format"}) {
        const int rc = sqlite3_create_function_v2(db, name, -1, flags, nullptr, boundedPrintf, nullptr,
                                                  nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw SqlError(QStringLiteral("the connection's printf() could not be set up"), rc);
    }
    const int rc =
        sqlite3_create_function_v2(db, "instr", 2, flags, nullptr, linearInstr, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw SqlError(QStringLiteral("the connection's instr() could not be set up"), rc);
}

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const QStringList& Row::columns() const {
    return _columns ? *_columns : emptyColumns();
}

int Row::indexOf(const QString& column) const {
    if (!_columns)
        return -1;
    return int(_columns->indexOf(column));
}

QVariant Row::value(const QString& column) const {
    const int i = indexOf(column);
    return i < 0 ? QVariant() : _values.at(i);
}

QVariantMap Row::toMap() const {
    QVariantMap m;
    for (int i = 0; i < _values.size(); ++i)
        m.insert(columns().at(i), _values.at(i));
    return m;
}

Statement::Statement(sqlite3* db, const QString& sql) : _db(db) {
    // SQLite reads a text only up to a NUL: the rest would be dropped without a word.
    if (sql.contains(QChar(0)))
        throw SqlError(QStringLiteral("a statement may not hold a NUL character"), SQLITE_MISUSE);
    const QByteArray text = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &_stmt, &tail);
    if (rc != SQLITE_OK) {
        const QString msg = errorOf(db, rc);
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        throw SqlError(msg + QStringLiteral(" (code %1), while compiling: %2").arg(rc).arg(sql), rc);
    }
    for (const char* end = text.constData() + text.size(); tail && tail < end; ++tail) {
        if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r') {
            _hasTail = true;
            break;
        }
    }
}

Statement::Statement(sqlite3* db, const QByteArray& utf8, qsizetype* offset) : _db(db) {
    const char* start = utf8.constData() + *offset;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, start, int(utf8.size() - *offset), &_stmt, &tail);
    if (rc != SQLITE_OK) {
        const QString msg = errorOf(db, rc);
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        throw SqlError(msg + QStringLiteral(" (code %1)").arg(rc), rc);
    }
    *offset = tail ? qsizetype(tail - utf8.constData()) : utf8.size();
}

bool Statement::isReadOnly() const {
    return !_stmt || sqlite3_stmt_readonly(_stmt) != 0;
}

QString Statement::text() const {
    return _stmt ? QString::fromUtf8(sqlite3_sql(_stmt)) : QString();
}

Statement::Statement(Statement&& o) noexcept
    : _db(o._db), _stmt(o._stmt), _columns(std::move(o._columns)), _hasTail(o._hasTail) {
    o._stmt = nullptr;
}

Statement::~Statement() {
    if (_stmt)
        sqlite3_finalize(_stmt);
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK)
        throw SqlError(errorOf(_db, rc) + QStringLiteral(" (code %1)").arg(rc), rc);
}

StorageClass storageClassOf(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return StorageClass::Null;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
        return StorageClass::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return StorageClass::Real;
    case QMetaType::QByteArray:
        return StorageClass::Blob;
    default:
        return StorageClass::Text;
    }
}

void Statement::bind(int index, const QVariant& v) {
    if (!_stmt)
        return;
    int rc = SQLITE_OK;
    switch (storageClassOf(v)) {
    case StorageClass::Null:
        rc = sqlite3_bind_null(_stmt, index);
        break;
    case StorageClass::Integer:
        rc = sqlite3_bind_int64(_stmt, index, v.toLongLong());
        break;
    case StorageClass::Real:
        rc = sqlite3_bind_double(_stmt, index, v.toDouble());
        break;
    case StorageClass::Blob: {
        const QByteArray b = v.toByteArray();
        rc = sqlite3_bind_blob64(_stmt, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        break;
    }
    case StorageClass::Text: {
        const QByteArray t = v.toString().toUtf8();
        rc = sqlite3_bind_text64(_stmt, index, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    }
    }
    check(rc);
}

void Statement::bindText(int index, const QByteArray& utf8) {
    if (_stmt)
        check(sqlite3_bind_text64(_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                                  SQLITE_UTF8));
}

void Statement::bindAll(const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
}

bool Statement::step() {
    if (!_stmt)
        return false; // an empty statement (only blanks or comments)
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw SqlError(errorOf(_db, rc) + QStringLiteral(" (code %1)").arg(rc), rc);
}

int Statement::columnCount() const {
    return _stmt ? sqlite3_column_count(_stmt) : 0;
}

qsizetype Statement::valueBytes() const {
    qsizetype bytes = 0;
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        const int type = sqlite3_column_type(_stmt, i);
        bytes += type == SQLITE_TEXT || type == SQLITE_BLOB ? sqlite3_column_bytes(_stmt, i) : 8;
    }
    return bytes;
}

qsizetype Statement::heldBytes() const {
    constexpr qsizetype allocation = 32; // the allocator's own and Qt's array header
    const int n = columnCount();
    qsizetype bytes = qsizetype(sizeof(Row)) + allocation + n * qsizetype(sizeof(QVariant));
    for (int i = 0; i < n; ++i) {
        const int type = sqlite3_column_type(_stmt, i);
        if (type == SQLITE_TEXT)
            bytes += allocation + 2 * (qsizetype(sqlite3_column_bytes(_stmt, i)) + 1);
        else if (type == SQLITE_BLOB)
            bytes += allocation + sqlite3_column_bytes(_stmt, i) + 1;
    }
    return bytes;
}

QString Statement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(_stmt, column));
}

Row Statement::row() const {
    const int n = columnCount();
    if (!_columns) {
        QStringList names;
        names.reserve(n);
        for (int i = 0; i < n; ++i)
            names << QString::fromUtf8(sqlite3_column_name(_stmt, i));
        _columns = std::make_shared<const QStringList>(std::move(names));
    }
    QVariantList values;
    values.reserve(n);
    for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(_stmt, i)) {
        case SQLITE_INTEGER:
            values << QVariant(qlonglong(sqlite3_column_int64(_stmt, i)));
            break;
        case SQLITE_FLOAT:
            values << QVariant(sqlite3_column_double(_stmt, i));
            break;
        case SQLITE_TEXT:
            values << QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(_stmt, i)),
                                                 sqlite3_column_bytes(_stmt, i)));
            break;
        case SQLITE_BLOB:
            values << QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(_stmt, i)),
                                          sqlite3_column_bytes(_stmt, i)));
            break;
        default:
            values << QVariant();
        }
    }
    return Row(_columns, std::move(values));
}

void Statement::reset() {
    if (_stmt) {
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
    }
}

Database::Database(const QString& path) : _path(path) {
    const QByteArray p = path.toUtf8();
    // A "file:" URI may ask for less ("mode=ro": a connection that can only read).
    const int rc = sqlite3_open_v2(p.constData(), &_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = errorOf(_db, rc);
        sqlite3_close(_db);
        _db = nullptr;
        throw SqlError(msg, rc);
    }
    sqlite3_extended_result_codes(_db, 0);
    sqlite3_busy_handler(_db, &Database::busyWait, this);
    try {
        secureConnection(_db);
    } catch (...) {
        sqlite3_close(_db);
        _db = nullptr;
        throw;
    }
}

int Database::busyWait(void* self, int count) {
    auto* db = static_cast<Database*>(self);
    const qint64 now = steadyNs();
    if (count == 0)
        db->_waitStartNs = now;
    if (now - db->_waitStartNs >= kLockWaitNs)
        return 0;
    if (db->_announcesLockWaits)
        lockWaitNs.store(now, std::memory_order_relaxed);
    sqlite3_sleep(1);
    return 1;
}

qint64 Database::lastLockWaitNs() {
    return lockWaitNs.load(std::memory_order_relaxed);
}

Database::~Database() {
    if (_db)
        sqlite3_close_v2(_db);
}

void Database::exec(const QString& sqlText) {
    char* err = nullptr;
    const int rc = sqlite3_exec(_db, sqlText.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        throw SqlError(msg + QStringLiteral(" (code %1)").arg(rc), rc);
    }
}

QList<Row> Database::query(const QString& sqlText, const QVariantList& args) {
    Statement st(_db, sqlText);
    st.bindAll(args);
    QList<Row> rows;
    while (st.step())
        rows << st.row();
    return rows;
}

int Database::execute(const QString& sqlText, const QVariantList& args) {
    Statement st(_db, sqlText);
    st.bindAll(args);
    while (st.step()) {
    }
    return sqlite3_changes(_db);
}

qint64 Database::insert(const QString& table, const ColumnValues& values, const QString& conflict) {
    QStringList cols, marks;
    QVariantList args;
    for (const auto& [c, v] : values) {
        cols << c;
        marks << QStringLiteral("?");
        args << v;
    }
    const QString verb =
        conflict.isEmpty() ? QStringLiteral("INSERT") : QStringLiteral("INSERT OR ") + conflict;
    const QString sqlText =
        values.isEmpty() ? QStringLiteral("%1 INTO %2 DEFAULT VALUES").arg(verb, table)
                         : QStringLiteral("%1 INTO %2 (%3) VALUES (%4)")
                               .arg(verb, table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    execute(sqlText, args);
    return lastInsertRowId();
}

int Database::update(const QString& table, const ColumnValues& values, const QString& where,
                     const QVariantList& whereArgs) {
    QStringList sets;
    QVariantList args;
    for (const auto& [c, v] : values) {
        sets << c + QStringLiteral(" = ?");
        args << v;
    }
    args << whereArgs;
    QString sqlText = QStringLiteral("UPDATE %1 SET %2").arg(table, sets.join(QStringLiteral(", ")));
    if (!where.isEmpty())
        sqlText += QStringLiteral(" WHERE ") + where;
    return execute(sqlText, args);
}

qint64 Database::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(_db);
}
int Database::changes() const {
    return sqlite3_changes(_db);
}

int Database::userVersion() {
    const auto rows = query(QStringLiteral("PRAGMA user_version"));
    return rows.isEmpty() ? 0 : rows.first().at(0).toInt();
}

void Database::setUserVersion(int version) {
    exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

bool Database::inTransaction() const {
    return sqlite3_get_autocommit(_db) == 0;
}

void Database::rollbackQuietly() {
    if (inTransaction())
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

QString Database::quoteIdentifier(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace sql
