#pragma once
#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

// The one small wrapper over the SQLite C API. Values are QVariant with exact storage classes:
// NULL -> invalid QVariant, INTEGER -> qlonglong, REAL -> double, TEXT -> QString,
// BLOB -> QByteArray. Statements run synchronously on the calling (event-loop) thread.
namespace sql {

class SqlError : public PelmoError {
public:
    SqlError(const QString& message, int code) : PelmoError(message), _code(code) {}
    int code() const { return _code; }

private:
    int _code;
};

// One result row; the columns keep the statement's order.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const QStringList> columns, QVariantList values)
        : _columns(std::move(columns)), _values(std::move(values)) {}

    int size() const { return int(_values.size()); }
    const QStringList& columns() const;
    const QVariantList& values() const { return _values; }
    const QVariant& at(int i) const { return _values.at(i); }
    bool contains(const QString& column) const { return indexOf(column) >= 0; }
    // The value of a named column; an invalid QVariant when absent or NULL.
    QVariant value(const QString& column) const;
    QVariant operator[](const QString& column) const { return value(column); }
    int indexOf(const QString& column) const;
    QVariantMap toMap() const; // unordered convenience; use columns()/values() where order counts

private:
    std::shared_ptr<const QStringList> _columns;
    QVariantList _values;
};

// An ordered list of column/value pairs, for inserts and updates whose column order is part of
// the format.
using ColumnValues = QList<std::pair<QString, QVariant>>;

// The SQLite storage class a bound value takes: integers (and bools) as INTEGER, floating point
// as REAL, byte arrays as BLOB, everything else as its text.
enum class StorageClass { Null, Integer, Real, Text, Blob };
StorageClass storageClassOf(const QVariant& v);

class Statement {
public:
    Statement(sqlite3* db, const QString& sql);
    // The next statement of a text of several, from *offset on; *offset moves past it. What holds
    // only blanks or comments gives an empty statement (isEmpty).
    Statement(sqlite3* db, const QByteArray& utf8, qsizetype* offset);
    ~Statement();
    bool isEmpty() const { return _stmt == nullptr; }
    // Whether the statement only reads (SELECT, most PRAGMAs).
    bool isReadOnly() const;
    // The statement's own SQL text.
    QString text() const;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept;

    void bind(int index, const QVariant& value); // 1-based
    // Binds UTF-8 bytes as TEXT without copying them: they must stay alive until the next
    // reset or the end of the statement.
    void bindText(int index, const QByteArray& utf8);
    void bindAll(const QVariantList& values);
    bool step(); // true while a row is available
    Row row() const;
    void reset();
    int columnCount() const;
    // The bytes the current row's values take (texts and blobs their size, other values 8),
    // measured before they are copied: a zeroblob is not made real.
    qsizetype valueBytes() const;
    // What the current row takes in memory once read with row(): the row, a QVariant for each
    // value, texts as UTF-16 (at most two bytes for each UTF-8 byte) and blobs, each allocation
    // with its header.
    qsizetype heldBytes() const;
    // A value of the current row as SQLite's own text of it (a real as "115.0", "1.0e+22").
    QString columnText(int column) const;
    // Whether text other than blanks follows the first statement of the compiled SQL.
    bool hasTail() const { return _hasTail; }

private:
    void check(int rc) const;
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
    mutable std::shared_ptr<const QStringList> _columns;
    bool _hasTail = false;
};

class Database {
public:
    enum class Access { ReadWrite, ReadOnly };
    // Opens (or creates) a file; ":memory:" opens a scratch database. The name is a plain file
    // name, never a URI; ReadOnly opens an existing file that the connection can only read.
    explicit Database(const QString& path, Access access = Access::ReadWrite);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return _path; }
    sqlite3* handle() const { return _db; }

    // Runs one or more statements without parameters or results.
    void exec(const QString& sql);
    QList<Row> query(const QString& sql, const QVariantList& args = {});
    // Runs one statement with bound arguments; returns the number of rows changed.
    int execute(const QString& sql, const QVariantList& args = {});
    // INSERT [OR conflict] INTO table (columns...) VALUES (?...); returns the new row id.
    qint64 insert(const QString& table, const ColumnValues& values, const QString& conflict = {});
    // UPDATE table SET columns... WHERE where; returns the number of rows changed.
    int update(const QString& table, const ColumnValues& values, const QString& where,
               const QVariantList& whereArgs);
    Statement prepare(const QString& sql) { return Statement(_db, sql); }
    qint64 lastInsertRowId() const;
    int changes() const;
    // The first `chars` characters (UTF-16 units) of a text value of the row `rowid`, reading no
    // more of the file than they take; none when the row or column cannot be read that way.
    std::optional<QString> textHead(const QString& table, const QString& column, qint64 rowid,
                                    qsizetype chars);

    int userVersion();
    void setUserVersion(int version);
    bool inTransaction() const;

    // Runs f inside BEGIN <mode> ... COMMIT; rolls back and rethrows when f throws.
    template <typename F> auto transaction(F&& f, const char* mode = "IMMEDIATE") {
        exec(QStringLiteral("BEGIN %1").arg(QLatin1String(mode)));
        try {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                exec(QStringLiteral("COMMIT"));
            } else {
                auto result = f();
                exec(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }
    void rollbackQuietly();

    // Quotes a name from outside as an SQL identifier.
    static QString quoteIdentifier(const QString& name);

    // A connection waits up to five seconds for a lock another one holds, looking again every
    // millisecond. While it waits it says so here (steady-clock nanoseconds of its latest look), so
    // that the store's writer lets it go first between two commits; the writer's own connection
    // does not say so.
    static qint64 lastLockWaitNs();
    void setAnnouncesLockWaits(bool announces) { _announcesLockWaits = announces; }

private:
    static int busyWait(void* self, int count);
    QString _path;
    sqlite3* _db = nullptr;
    bool _announcesLockWaits = true;
    qint64 _waitStartNs = 0;
};

// Nanoseconds of the steady clock: the clock of Database::lastLockWaitNs().
qint64 steadyNs();
// Nanoseconds of CPU time the calling thread has used: the clock of the budgets of statements from
// outside, so that a busy machine does not stop one that needs little work.
qint64 threadCpuNs();

// What every connection the program opens gets, whatever it runs: defensive mode, an untrusted
// schema, no extension loading, no fts3 tokenizer pointers, and no single function call that runs
// on for long, since SQLite cannot interrupt one (registerLinearFunctions). Database's constructor
// calls it; a connection opened through the C API directly must call it too.
void secureConnection(sqlite3* db);
// Whether SQLite reads no file name as a URI unless its opener asks (SQLITE_OPEN_URI): set before
// the library starts. A connection opened through the C API directly must not open without it.
bool urisAreOff();

// Bounds on what SQLite allocates on the calling thread while one statement from outside compiles
// and runs: nothing past `deadlineMs` of the thread's CPU time from now and no more than `heapBytes` in all.
// SQLite checks neither a time limit nor the interrupt flag while it compiles (a chain of common table
// expressions that name each other twice grows for a minute and a gigabyte before its first
// instruction), but it allocates all along: an allocation refused makes the compile or the step
// fail with SQLITE_NOMEM at once, and the connection stays usable. One at a time on a thread.
class RunBounds {
public:
    RunBounds(qint64 deadlineMs, qint64 heapBytes);
    ~RunBounds();
    RunBounds(const RunBounds&) = delete;
    RunBounds& operator=(const RunBounds&) = delete;
    // Which bound refused an allocation, if one did.
    bool timeSpent() const { return _timeSpent; }
    bool heapSpent() const { return _heapSpent; }
    // Whether SQLite's allocations pass through the bounds (set up before SQLite's first use).
    static bool active();

private:
    friend struct BoundsAccess;
    RunBounds* _outer = nullptr;
    qint64 _deadlineNs = 0;
    qint64 _heapBytes = 0;
    qint64 _used = 0;
    unsigned _calls = 0;
    bool _timeSpent = false;
    bool _heapSpent = false;
};

} // namespace sql
