/*
 * Gives the store its SQLite connections, compiled statements and result rows, and turns failed
 * calls into SqlError. Static initialization first configures the library for the whole process,
 * with an allocator that a RunBounds can limit and with URI names off, because SQLite takes such
 * settings only before it starts. A Database opens and secures a connection; query and execute
 * compile a Statement, bind the arguments and step it to its end, while exec hands its text to
 * SQLite directly. Both routes report the outcome to noteOutcome, which tells the handler of the
 * one watched connection when storage trouble begins and ends. The watch and the lock-wait time
 * are shared by the process; the current RunBounds belongs to its thread.
 */
#include "store/sqlite_db.h"

#include "store/linear_functions.h"
#include "store/storage_trouble.h"
#include "store/text_heads.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <time.h>

namespace sql {

namespace {
// A static list, so that Row::columns() can return a reference even for a default-made row, which
// has no column names.
const QStringList& emptyColumns() {
    static const QStringList empty;
    return empty;
}
// Shared by the connections of the process: the latest look of whichever one waited last, and 0
// until one has waited.
std::atomic<qint64> lockWaitNs{0};
constexpr qint64 kLockWaitNs = 5'000'000'000;

// The watched connection (Database::watchStorageTrouble) and its episode: whether a failure was
// told, and the connection's count of changed rows then, so that only a later write that lands (not
// a read, nor the rollback of the write that failed) ends it.
struct TroubleWatch {
    // Guards the handler and changesWhenTold. `told` is atomic because noteOutcome also reads it
    // before taking the lock.
    std::mutex mutex;
    std::function<void(int)> handler;
    std::atomic<bool> told{false};
    sqlite3_int64 changesWhenTold = 0;
};
// Never destroyed: a connection kept in a static may close after this file's statics are gone.
TroubleWatch& troubleWatch() {
    static auto* watch = new TroubleWatch;
    return *watch;
}
std::atomic<sqlite3*> watchedConnection{nullptr};

// After each statement of a connection (rc: what it ended with).
void noteOutcome(sqlite3* db, int rc) {
    // Other connections leave here on a pointer comparison, without touching the lock.
    if (db != watchedConnection.load(std::memory_order_acquire))
        return;
    TroubleWatch& w = troubleWatch();
    const bool trouble = isStorageTrouble(rc);
    if (!trouble && !w.told.load(std::memory_order_relaxed))
        return; // the everyday case: nothing to end
    std::function<void(int)> tell;
    int code = 0;
    {
        std::lock_guard lock(w.mutex);
        if (trouble) {
            // Moved forward by repeated failures too: told at 40 changes and failing again at 45,
            // the episode ends only once the count passes 45.
            w.changesWhenTold = sqlite3_total_changes64(db);
            if (w.told)
                return;
            w.told = true;
            // The low byte is the primary code: 778 (SQLITE_IOERR_WRITE) gives 10 (SQLITE_IOERR).
            code = rc & 0xff;
        } else if (rc == SQLITE_OK || rc == SQLITE_DONE) {
            // A write inside an open transaction may still be rolled back, so the episode goes on
            // until autocommit is back, for instance after COMMIT. `code` then stays 0, which is
            // how the handler learns that the trouble is over.
            if (!w.told || !sqlite3_get_autocommit(db) || sqlite3_total_changes64(db) <= w.changesWhenTold)
                return;
            w.told = false;
        } else {
            return;
        }
        // Copied under the lock but called after its release: the handler may then run statements
        // on this connection or call watchStorageTrouble, both of which can take the same mutex.
        // It runs on the thread that ran the statement.
        tell = w.handler;
    }
    if (tell)
        tell(code);
}

// The connection's message describes its latest failed call, so it has to be fetched before
// another call on that connection, finalize and close included. Without a connection the general
// text for the code serves.
QString errorOf(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
}

// SQLite's own allocator, wrapped so that a statement from outside stops at its bounds.
sqlite3_mem_methods builtinMemory;
bool installBounds();
const bool boundsInstalled = installBounds();
// URIs off for every connection of the process (Debian's SQLite has them on by default), before
// the first one opens: a name in SQL the program did not write (ATTACH, VACUUM INTO) is then the
// plain name of the file SQLite opens, with no parameter (`?vfs=`, `?%76fs=`) to open it otherwise,
// and the store's guards judge that very file.
const bool urisOff = sqlite3_config(SQLITE_CONFIG_URI, 0) == SQLITE_OK;
} // namespace

// The allocator functions handed to SQLite. Each call looks up the run of its own thread, so a
// limit on one thread does not touch statements on another. The run's `_used` is a net figure:
// what was allocated on the thread since it began, less what was freed.
struct BoundsAccess {
    static thread_local RunBounds* current;

    // Whether one more allocation of `bytes` stays within the bounds of the thread's run.
    static bool allows(qint64 bytes) {
        RunBounds* run = current;
        if (!run)
            return true;
        // Once a bound is spent, further requests are refused until the run ends, even small ones
        // that would fit, so the statement cannot limp on after a first refusal.
        if (run->_timeSpent || run->_heapSpent)
            return false;
        // Reaching the bound exactly is allowed: with 1000 bytes allowed and 900 used, a request
        // for 100 passes and one for 101 is refused. A shrinking realloc asks for a negative
        // amount and cannot spend the heap.
        if (bytes > 0 && run->_used + bytes > run->_heapBytes) {
            run->_heapSpent = true;
            return false;
        }
        // The clock every few calls: a compile allocates many small pieces.
        if ((++run->_calls & 15) == 0 && threadCpuNs() > run->_deadlineNs) {
            // The clock is read at calls 16, 32, 48 and so on, so up to fifteen allocations can
            // still pass after the deadline.
            run->_timeSpent = true;
            return false;
        }
        return true;
    }
    static void count(qint64 bytes) {
        if (RunBounds* run = current)
            run->_used += bytes;
    }

    static void* malloc(int n) {
        if (!allows(n))
            return nullptr;
        // Counted by the size the allocator really gave, which may be rounded up from `n`; free
        // subtracts the same measure, so the two cancel out.
        void* p = builtinMemory.xMalloc(n);
        if (p)
            count(builtinMemory.xSize(p));
        return p;
    }
    // The size has to be read before the block is released.
    static void free(void* p) {
        if (p)
            count(-qint64(builtinMemory.xSize(p)));
        builtinMemory.xFree(p);
    }
    static void* realloc(void* p, int n) {
        // Taken first, since `p` may no longer exist after the call. Only the growth is charged:
        // from 100 to 160 bytes asks for 60. When the call is refused or fails, the old block
        // stays valid and the count unchanged.
        const qint64 before = p ? builtinMemory.xSize(p) : 0;
        if (!allows(n - before))
            return nullptr;
        void* q = builtinMemory.xRealloc(p, n);
        if (q)
            count(builtinMemory.xSize(q) - before);
        return q;
    }
    static int size(void* p) { return builtinMemory.xSize(p); }
    static int roundup(int n) { return builtinMemory.xRoundup(n); }
    static int init(void* data) { return builtinMemory.xInit(data); }
    static void shutdown(void* data) { builtinMemory.xShutdown(data); }
};
thread_local RunBounds* BoundsAccess::current = nullptr;

namespace {
// The local static makes the setup run once, whoever calls first. The built-in functions are
// fetched before they are replaced, because the wrappers call them; their pAppData is passed on,
// as SQLite hands it to init and shutdown. False means SQLite refused one of the two settings, as
// it does once it has started.
bool installBounds() {
    static const bool installed = [] {
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &builtinMemory) != SQLITE_OK)
            return false;
        static sqlite3_mem_methods bounded{
            &BoundsAccess::malloc,  &BoundsAccess::free, &BoundsAccess::realloc,  &BoundsAccess::size,
            &BoundsAccess::roundup, &BoundsAccess::init, &BoundsAccess::shutdown, builtinMemory.pAppData};
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &bounded) == SQLITE_OK;
    }();
    return installed;
}
} // namespace

// The deadline is a point on this thread's CPU clock: 200 ms adds 200,000,000 ns to the time used
// so far. An enclosing run is remembered and put back by the destructor; meanwhile it neither
// counts nor limits. The object must therefore be destroyed on the thread that made it, inner
// before outer.
RunBounds::RunBounds(qint64 deadlineMs, qint64 heapBytes)
    : _outer(BoundsAccess::current), _deadlineNs(threadCpuNs() + deadlineMs * 1'000'000),
      _heapBytes(heapBytes) {
    BoundsAccess::current = this;
}

RunBounds::~RunBounds() {
    BoundsAccess::current = _outer;
}

bool RunBounds::active() {
    return boundsInstalled && installBounds();
}

// Options are given as 0 (off) or 1 (on); the null last argument means the resulting setting is
// not read back.
void secureConnection(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // With an untrusted schema, SQLite refuses functions not marked innocuous when a view, trigger
    // or other schema object of the opened file calls them.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    registerLinearFunctions(db);
}

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Time spent asleep or waiting for a lock does not count. The values of two threads cannot be
// compared.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

const QStringList& Row::columns() const {
    return _columns ? *_columns : emptyColumns();
}

// An exact, case-sensitive match on the result's column names; the first one wins when a name
// occurs twice.
int Row::indexOf(const QString& column) const {
    if (!_columns)
        return -1;
    return int(_columns->indexOf(column));
}

QVariant Row::value(const QString& column) const {
    const int i = indexOf(column);
    return i < 0 ? QVariant() : _values.at(i);
}

// With a repeated column name the last value stays, unlike value(), which finds the first: for
// `SELECT 1 AS a, 2 AS a` the map holds 2 and value("a") gives 1.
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
    // May be local: SQLite keeps its own copy of the SQL, which text() reads back.
    const QByteArray text = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &_stmt, &tail);
    if (rc != SQLITE_OK) {
        // Built before finalize, which could change the connection's message.
        const QString msg = errorOf(db, rc);
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        throw SqlError(msg + QStringLiteral(" (code %1), while compiling: %2").arg(rc).arg(sql), rc);
    }
    // SQLite stops after the first statement, and `tail` points behind its semicolon. "SELECT 1; "
    // has no tail; "SELECT 1; SELECT 2" has one, and so has "SELECT 1; -- x", since a comment is
    // not a blank.
    for (const char* end = text.constData() + text.size(); tail && tail < end; ++tail) {
        if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r') {
            _hasTail = true;
            break;
        }
    }
}

// Called in a loop until the offset reaches the size: for "SELECT 1;SELECT 2" it goes from 0 to 9
// to 17. When compiling fails, the offset stays at the start of the failing statement.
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

// An empty statement counts as reading. So does COMMIT, because SQLite answers for what the
// statement itself writes to the file.
bool Statement::isReadOnly() const {
    return !_stmt || sqlite3_stmt_readonly(_stmt) != 0;
}

QString Statement::text() const {
    return _stmt ? QString::fromUtf8(sqlite3_sql(_stmt)) : QString();
}

// Leaves the source empty, so that its destructor does not finalize the handle now owned here.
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

// Decides how bind() stores a value. A variant with a type but no value is Null as well; a type
// not listed, such as QDate, goes in as its toString() text.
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

// Does nothing on an empty statement. An index outside the statement's parameters makes SQLite
// return an error, which check() throws.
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
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the local array is gone when this
        // case ends. An empty array still gives a non-null pointer, so it is stored as an empty
        // blob and not as NULL.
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

// Value 0 goes to parameter 1. Parameters beyond the list stay unbound, which SQLite reads as
// NULL; surplus values raise an error.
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
    // Reported when the statement has ended, not for its rows: a lone write outside a transaction
    // is committed by then, so its changes can end an episode of trouble.
    noteOutcome(_db, rc);
    if (rc == SQLITE_DONE)
        return false;
    throw SqlError(errorOf(_db, rc) + QStringLiteral(" (code %1)").arg(rc), rc);
}

int Statement::columnCount() const {
    return _stmt ? sqlite3_column_count(_stmt) : 0;
}

// The type is asked first because sqlite3_column_bytes would turn a number into text to measure
// it. A row of 7, "abc" and NULL gives 8 + 3 + 8 = 19.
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
    // Numbers and NULL need nothing beyond their QVariant. The text "abc" adds 32 + 2 * (3 + 1) =
    // 40 bytes, a blob of three bytes 32 + 3 + 1 = 36; the extra one is the terminator.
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

// The text is fetched before its length, so that the length is that of the converted UTF-8 form.
// The conversion can change the value in place, so the column's type should be asked beforehand.
// NULL gives a null string.
QString Statement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(_stmt, column));
}

Row Statement::row() const {
    const int n = columnCount();
    // The names are read once and shared by the rows of this statement, which keep them alive
    // after the statement is gone.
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
            // The explicit length keeps a text with a NUL inside whole.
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

// Clearing the bindings keeps values of one run from slipping into the next and lets go of the
// bytes given to bindText. The result of sqlite3_reset is not looked at: it repeats the error of
// the last step, which step() has already thrown.
void Statement::reset() {
    if (_stmt) {
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
    }
}

bool urisAreOff() {
    return urisOff;
}

Database::Database(const QString& path, Access access) : _path(path) {
    // Had the library started before URIs could be turned off, every connection would read them.
    if (!urisOff)
        throw SqlError(QStringLiteral("SQLite started before file names could be made plain: ") + path,
                       SQLITE_MISUSE);
    const QByteArray p = path.toUtf8();
    // ReadWrite creates a file that does not exist; ReadOnly fails on it.
    const int flags =
        access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(p.constData(), &_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the message and has to be
        // closed.
        const QString msg = errorOf(_db, rc);
        sqlite3_close(_db);
        _db = nullptr;
        throw SqlError(msg, rc);
    }
    // SQLite then reports primary codes only, and these are what SqlError::code() carries.
    sqlite3_extended_result_codes(_db, 0);
    // SQLite keeps `this` for busyWait, so the object must stay at its address; copying is
    // deleted.
    sqlite3_busy_handler(_db, &Database::busyWait, this);
    try {
        secureConnection(_db);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is closed by
        // hand.
        sqlite3_close(_db);
        _db = nullptr;
        throw;
    }
}

// SQLite calls this while another connection holds the lock, with `count` starting at 0 for each
// new wait, so each wait gets its own five seconds. Returning 1 tries the lock again; returning 0
// gives up, and the statement normally fails with SQLITE_BUSY.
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

bool isStorageTrouble(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_FULL || primary == SQLITE_READONLY || primary == SQLITE_IOERR;
}

// One connection is watched at a time; a new call replaces the old watch and forgets its episode
// without telling its end. An empty handler stops the watch. The pointer is stored last, with
// release order, so that a thread that sees it also sees the handler set before.
void watchStorageTrouble(Database& db, std::function<void(int code)> handler) {
    TroubleWatch& w = troubleWatch();
    std::lock_guard lock(w.mutex);
    w.handler = std::move(handler);
    w.told = false;
    watchedConnection.store(w.handler ? db.handle() : nullptr, std::memory_order_release);
}

Database::~Database() {
    // A copy, because compare_exchange_strong overwrites its first argument when another
    // connection is the watched one.
    sqlite3* watched = _db;
    if (_db && watchedConnection.compare_exchange_strong(watched, nullptr)) {
        std::lock_guard lock(troubleWatch().mutex);
        troubleWatch().handler = {};
    }
    // With close_v2, a Statement that outlives the Database can still be finalized: SQLite keeps
    // the connection until then.
    if (_db)
        sqlite3_close_v2(_db);
}

// Stops at the first statement that fails; those before it keep their effect unless a transaction
// around them is rolled back. The outcome is noted once for the whole text.
void Database::exec(const QString& sqlText) {
    char* err = nullptr;
    const int rc = sqlite3_exec(_db, sqlText.toUtf8().constData(), nullptr, nullptr, &err);
    noteOutcome(_db, rc);
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
        // The message belongs to the caller and is freed after being copied into `msg`.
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

// Rows are stepped over, so a statement with RETURNING also runs to its end. The count is that of
// the connection's latest INSERT, UPDATE or DELETE, so it means nothing after a CREATE, for
// example.
int Database::execute(const QString& sqlText, const QVariantList& args) {
    Statement st(_db, sqlText);
    st.bindAll(args);
    while (st.step()) {
    }
    return sqlite3_changes(_db);
}

// Values are bound, but the table, the columns and `conflict` go into the SQL as they are, so
// names from outside must pass quoteIdentifier first. Columns a and b with REPLACE give `INSERT OR
// REPLACE INTO t (a,b) VALUES (?,?)`. The returned id is that of a new row only if one went in,
// which IGNORE does not ensure.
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

// `values` may not be empty, as SET without a column does not compile. An empty `where` changes
// all rows of the table.
int Database::update(const QString& table, const ColumnValues& values, const QString& where,
                     const QVariantList& whereArgs) {
    QStringList sets;
    QVariantList args;
    for (const auto& [c, v] : values) {
        sets << c + QStringLiteral(" = ?");
        args << v;
    }
    // Appended after the SET values, matching the order of the question marks in the text.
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

std::optional<QString> Database::textHead(const QString& table, const QString& column, qint64 rowid,
                                          qsizetype chars) {
    return TextHeads(*this, table, column, chars).of(rowid);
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
    // SQLite may already have rolled back by itself, after a full disk for instance, and a second
    // ROLLBACK would fail. The direct call neither throws nor passes noteOutcome, so transaction()
    // can rethrow the first error.
    if (inTransaction())
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Inner quotes are doubled before the outer ones are added: a"b becomes "a""b".
QString Database::quoteIdentifier(const QString& name) {
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace sql
