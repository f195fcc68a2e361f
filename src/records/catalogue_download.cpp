#include "records/catalogue_download.h"
#include "records/catalogue_clean_up.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/event_loop_post.h"
#include "core/payload_decoder.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "store/database_handler.h"
#include "store/schema.h"
#include "store/wal_checkpoint.h"
#include "store/write_turn.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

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

[[noreturn]] void formatError(const Catalogue& c, FieldKind kind, QByteArrayView item, qsizetype record,
                              int field) {
    throw FormatError(QStringLiteral("Invalid %1 \"%2\" in field %3 of record %4 of %5")
                          .arg(kindName(kind), QString::fromUtf8(item))
                          .arg(field)
                          .arg(record)
                          .arg(c.method));
}

bool isBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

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

// A decimal number text. Plain decimals (digits, sign, point, exponent) take the fast reader and
// everything else Qt's, which gives the same answer for those; this is the costliest step of a
// large download after the inserts.
double readReal(QByteArrayView item, bool* ok) {
    const char* p = item.data();
    const char* end = p + item.size();
    bool plain = p != end;
    for (const char* q = p; q != end && plain; ++q)
        plain = (*q >= '0' && *q <= '9') || *q == '.' || *q == '-' || *q == 'e' || *q == 'E';
    if (plain) {
        double v = 0;
        const auto [at, ec] = std::from_chars(p, end, v);
        if (ec == std::errc() && at == end && std::isfinite(v)) {
            *ok = true;
            return v;
        }
    }
    return item.toDouble(ok);
}

// New texts (a changed item) are kept in `scratch`.
Value convert(const Catalogue& c, const Column& col, QByteArrayView item, qsizetype record,
              QList<QByteArray>& scratch) {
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
        scratch.append(stripped);
        return Value::text(QByteArrayView(scratch.last()));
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
        const double v = readReal(item, &ok);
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

// ---- RecordReader --------------------------------------------------------------------------------

struct RecordReader::State {
    const Catalogue& c;
    Sink sink;
    int width;
    QByteArray pending;            // from the start of the record being read
    qsizetype scanFrom = 0;        // where the search for the next separator goes on
    std::vector<qsizetype> starts; // the record's fields so far: offsets in pending
    std::vector<qsizetype> ends;
    int filled = 0;
    qsizetype itemStart = 0;
    qsizetype key = 1;
    std::vector<Value> constants;
    std::vector<Value> row;
    std::vector<QByteArrayView> fields; // for the catalogue's derive
    QList<QByteArray> scratch;

    State(const Catalogue& cat, Sink s) : c(cat), sink(std::move(s)), width(qMax(1, cat.width)) {
        starts.resize(size_t(width));
        ends.resize(size_t(width));
        row.resize(size_t(c.columns.size()));
        for (const Column& col : c.columns)
            constants.push_back(col.source == Column::Source::Constant ? constantValue(col.constant)
                                                                       : Value::null());
    }

    QList<QByteArray> constantTexts;
    Value constantValue(const QVariant& v) {
        switch (sql::storageClassOf(v)) {
        case sql::StorageClass::Null:
            return Value::null();
        case sql::StorageClass::Integer:
            return Value::integer(v.toLongLong());
        case sql::StorageClass::Real:
            return Value::real(v.toDouble());
        default:
            constantTexts.append(v.toString().toUtf8());
            return Value::text(QByteArrayView(constantTexts.last()));
        }
    }

    void emitRecord() {
        const char* base = pending.constData();
        for (qsizetype ci = 0; ci < c.columns.size(); ++ci) {
            const Column& col = c.columns[ci];
            Value& v = row[size_t(ci)];
            switch (col.source) {
            case Column::Source::LocalKey:
                v = Value::integer(key);
                break;
            case Column::Source::DatabaseKey:
            case Column::Source::Derived:
                v = Value::null();
                break;
            case Column::Source::Constant:
                v = constants[size_t(ci)];
                break;
            case Column::Source::Field: {
                const size_t f = size_t(col.field);
                const QByteArrayView item(base + starts[f], ends[f] - starts[f]);
                v = convert(c, col, item, key, scratch);
                break;
            }
            }
        }
        if (c.derive) {
            fields.resize(size_t(width));
            for (size_t f = 0; f < size_t(width); ++f)
                fields[f] = QByteArrayView(base + starts[f], ends[f] - starts[f]);
            c.derive(fields, row.data());
        }
        sink(row.data(), scratch);
        scratch.clear();
        filled = 0;
        ++key;
    }

    void addField(qsizetype start, qsizetype end) {
        starts[size_t(filled)] = start;
        ends[size_t(filled)] = end;
        if (++filled == width)
            emitRecord();
    }

    // Reads every field that a separator ends; keeps the rest for the next piece.
    void scan() {
        const char* const base = pending.constData();
        const qsizetype size = pending.size();
        qsizetype recordStart = filled == 0 ? itemStart : starts[0];
        qsizetype p = scanFrom;
        while (p + 2 < size) {
            const void* hit = memchr(base + p, '!', size_t(size - 2 - p));
            if (!hit) {
                p = size - 2;
                break;
            }
            p = static_cast<const char*>(hit) - base;
            if (base[p + 1] == '~' && base[p + 2] == ']') {
                addField(itemStart, p);
                itemStart = p + 3;
                if (filled == 0)
                    recordStart = itemStart;
                p += 3;
            } else {
                ++p;
            }
        }
        scanFrom = qMax(p, itemStart);
        // Drop what is read; the record in progress moves to the front.
        if (recordStart > 0) {
            pending.remove(0, recordStart);
            for (int i = 0; i < filled; ++i) {
                starts[size_t(i)] -= recordStart;
                ends[size_t(i)] -= recordStart;
            }
            itemStart -= recordStart;
            scanFrom -= recordStart;
        }
        if (pending.size() > maxRecordBytes)
            throw FormatError(
                QStringLiteral("A record of %1 is longer than %2 bytes").arg(c.method).arg(maxRecordBytes));
    }
};

RecordReader::RecordReader(const Catalogue& c, Sink sink) : d(std::make_unique<State>(c, std::move(sink))) {}
RecordReader::~RecordReader() = default;

qsizetype RecordReader::records() const {
    return d->key - 1;
}

void RecordReader::feed(const char* data, qsizetype size) {
    d->pending.append(data, size);
    d->scan();
}

void RecordReader::feed(const QByteArray& whole) {
    if (d->pending.isEmpty())
        d->pending = whole; // shared: the values point into the caller's bytes
    else
        d->pending.append(whole);
    d->scan();
}

void RecordReader::finish() {
    State& s = *d;
    // The item after the last separator counts only to complete a record in progress.
    if (s.filled == 0)
        return;
    s.addField(s.itemStart, s.pending.size());
    if (s.filled != 0)
        throw FormatError(QStringLiteral("Record %1 of %2 is cut short: %3 of %4 fields")
                              .arg(s.key)
                              .arg(s.c.method)
                              .arg(s.filled)
                              .arg(s.width));
}

Rows parse(const Catalogue& c, const QByteArray& utf8) {
    Rows rows(int(c.columns.size()));
    const QByteArrayView all = rows.keep(utf8);
    rows.reserve(all.size() / qMax(1, c.width * 8) + 1);
    RecordReader reader(c, [&rows](const Value* row, QList<QByteArray>& scratch) {
        for (const QByteArray& b : scratch)
            rows.keep(b); // shared: the values keep pointing at the same bytes
        for (int i = 0; i < rows.columnCount(); ++i)
            rows.append(row[i]);
    });
    reader.feed(utf8);
    reader.finish();
    return rows;
}

// ---- RowWriter ------------------------------------------------------------------------------------

struct RowWriter::State {
    sqlite3* handle = nullptr;
    sqlite3_stmt* st = nullptr;
    QString table;
    int width = 0;
    BadRow mode;
    qsizetype batchSize;
    WriteStats stats;
};

RowWriter::RowWriter(sql::Database& db, const QString& table, const QStringList& columns, BadRow mode,
                     qsizetype batchSize)
    : d(std::make_unique<State>()) {
    d->handle = db.handle();
    d->table = table;
    d->width = int(columns.size());
    d->mode = mode;
    d->batchSize = batchSize;
    QStringList quoted;
    for (const QString& col : columns)
        quoted << sql::Database::quoteIdentifier(col);
    QString placeholders = QStringLiteral("?");
    for (qsizetype i = 1; i < columns.size(); ++i)
        placeholders += QStringLiteral(",?");
    const QByteArray text =
        QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
            .arg(sql::Database::quoteIdentifier(table), quoted.join(QLatin1Char(',')), placeholders)
            .toUtf8();
    // The raw statement: the loop binds straight from the parsed texts.
    if (sqlite3_prepare_v3(d->handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &d->st,
                           nullptr) != SQLITE_OK)
        throw sql::SqlError(QString::fromUtf8(sqlite3_errmsg(d->handle)), sqlite3_errcode(d->handle));
}

RowWriter::~RowWriter() {
    sqlite3_finalize(d->st);
}

WriteStats RowWriter::stats() const {
    WriteStats s = d->stats;
    const qsizetype n = s.written + s.skipped;
    s.batches = n == 0 ? 0 : d->batchSize > 0 ? int((n + d->batchSize - 1) / d->batchSize) : 1;
    return s;
}

void RowWriter::write(const Value* row) {
    State& s = *d;
    for (int c = 0; c < s.width; ++c)
        bind(s.st, c + 1, row[c]);
    const int rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) {
        ++s.stats.written;
        sqlite3_reset(s.st);
        return;
    }
    const QString message = QString::fromUtf8(sqlite3_errmsg(s.handle));
    sqlite3_reset(s.st);
    // A failure that ended the whole transaction (disk full, I/O) cannot be skipped.
    if (s.mode == BadRow::Stops || sqlite3_get_autocommit(s.handle))
        throw sql::SqlError(QStringLiteral("Insert into %1 failed at row %2: %3")
                                .arg(s.table)
                                .arg(s.stats.written + s.stats.skipped + 1)
                                .arg(message),
                            rc);
    ++s.stats.skipped;
}

WriteStats writeRows(sql::Database& db, const QString& table, const QStringList& columns, const Rows& rows,
                     BadRow mode, qsizetype batchSize) {
    if (rows.size() == 0)
        return {};
    RowWriter writer(db, table, columns, mode, batchSize);
    for (qsizetype r = 0; r < rows.size(); ++r)
        writer.write(rows.row(r));
    return writer.stats();
}

namespace {

QStringList columnNames(const Catalogue& c) {
    QStringList columns;
    for (const Column& col : c.columns)
        columns << col.name;
    return columns;
}

} // namespace

QCoro::Task<WriteStats> CatalogueTableHandler::replaceAll(Rows rows) {
    // The task holds its own catalogue and shares the rows: it may run after this handler is gone,
    // and the queue copies the task.
    auto shared = std::make_shared<const Rows>(std::move(rows));
    auto replace = [c = _catalogue, shared]() -> QCoro::Task<WriteStats> {
        sql::Database* db = co_await DatabaseHandler::database();
        const QStringList columns = columnNames(c);
        // Nothing is awaited inside the transaction: no other statement can slip into it.
        const WriteStats stats = db->transaction([&] {
            for (const QString& s : c.beforeRows)
                db->exec(s);
            db->exec(QStringLiteral("DELETE FROM ") + sql::Database::quoteIdentifier(c.table));
            WriteStats stats = writeRows(*db, c.table, columns, *shared, c.badRow, c.slices ? sliceSize : 0);
            for (const QString& s : c.afterRows)
                db->exec(s);
            return stats;
        });
        co_return stats; // the log is copied back by the checkpoint thread, not on this one
    };
    return queue.enqueue(replace);
}

// ---- The download worker ----------------------------------------------------------------------

DownloadProgress* DownloadProgress::instance() {
    static DownloadProgress* progress = new DownloadProgress;
    return progress;
}

QString stagingTable(const QString& table) {
    return QStringLiteral("pelmo_incoming_") + table;
}

namespace {

std::mutex hookMutex;
std::function<void(sql::Database&, const QString&)> stagingHook;
std::function<void(const QString&)> tidyHook;

// How long one piece (a commit of staging rows, of the old rows' removal, of the space given back)
// holds the write lock at most, about: a write of the window's waits for no more than that.
constexpr qint64 pieceNs = 5'000'000;
// After a replace of at least this many rows the log is cut back once everything is copied.
constexpr qsizetype truncateRows = 10000;
constexpr qint64 truncateBytes = 16 * 1024 * 1024;

// The end of a download as the window's thread sees it. The worker fills it before it posts the end.
struct Completion {
    std::coroutine_handle<> waiting;
    std::exception_ptr error;
    WriteStats stats;
    bool done = false;
};

// Work under way and who waits until none is (window's thread only).
struct Underway {
    int count = 0;
    std::vector<std::coroutine_handle<>> waiters;

    void ended() {
        if (--count > 0)
            return;
        for (std::coroutine_handle<> h : std::exchange(waiters, {}))
            h.resume();
    }
    struct Awaiter {
        Underway& work;
        bool await_ready() const noexcept { return work.count == 0; }
        void await_suspend(std::coroutine_handle<> h) { work.waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    QCoro::Task<> none() {
        while (count > 0) {
            Awaiter idle{*this}; // named: g++ 12 destroys a temporary in co_await twice
            co_await idle;
        }
    }
};

// Downloads handed to the worker and not yet ended; downloads whose old rows are not yet removed.
Underway writing;
Underway tidying;

struct CompletionAwaiter {
    std::shared_ptr<Completion> completion;
    bool await_ready() const noexcept { return completion->done; }
    void await_suspend(std::coroutine_handle<> h) { completion->waiting = h; }
    WriteStats await_resume() const {
        if (completion->error)
            std::rethrow_exception(completion->error);
        return completion->stats;
    }
};

class StoppedError : public PelmoError {
public:
    StoppedError() : PelmoError(QStringLiteral("The download was stopped: the program is closing")) {}
};

// One thread that runs the downloads one after another; stopped (the running one abandoned, its
// staging table dropped) when the program ends.
class Worker {
public:
    static Worker& instance() {
        static Worker worker;
        return worker;
    }
    ~Worker() { stop(); }

    void hand(std::function<void()> job) {
        // At the program's end the event loop no longer turns: whoever waited for a download hears
        // of its end at once (stopped), so that no coroutine is left suspended on it.
        static const bool stoppedAtExit = (qAddPostRoutine([] {
                                               Worker::instance().stop();
                                               EventLoop::runPendingAtExit();
                                           }),
                                           true);
        Q_UNUSED(stoppedAtExit);
        std::lock_guard lock(_mutex);
        if (!_thread.joinable()) {
            _stopping = false;
            _ended = false;
            _thread = std::thread([this] {
                loop();
                _ended = true;
            });
        }
        _jobs.push_back(std::move(job));
        _wake.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(_mutex);
            if (!_thread.joinable())
                return;
            _stopping = true;
            _wake.notify_all();
        }
        // The download may wait for a turn that the window holds or is being handed.
        WriteTurn::join(_thread, _ended);
        _thread = std::thread();
    }

    bool stopping() const { return _stopping.load(); }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
                if (_jobs.empty())
                    return;
                job = std::move(_jobs.front());
                _jobs.pop_front();
            }
            job(); // ends its waiter itself, also when it is stopped
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    std::thread _thread;
    std::atomic<bool> _stopping = false;
    std::atomic<bool> _ended = false;
};

// The table's own definition with the staging name in place of its name (SQLite keeps the text
// as written after "CREATE TABLE ", the name first, bare or quoted).
QString stagingDefinition(sql::Database& db, const QString& table, const QString& staging) {
    const auto rows =
        db.query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
    if (rows.isEmpty() || !rows.first().at(0).isValid())
        throw sql::SqlError(QStringLiteral("no such table: ") + table, SQLITE_ERROR);
    const QString definition = rows.first().at(0).toString();
    const QString head = QStringLiteral("CREATE TABLE ");
    if (!definition.startsWith(head, Qt::CaseInsensitive))
        throw sql::SqlError(QStringLiteral("unexpected definition of ") + table, SQLITE_ERROR);
    qsizetype at = head.size();
    while (at < definition.size() && definition.at(at).isSpace())
        ++at;
    qsizetype end = at;
    const QChar open = at < definition.size() ? definition.at(at) : QChar();
    const QChar close = open == QLatin1Char('[') ? QLatin1Char(']') : open;
    if (open == QLatin1Char('"') || open == QLatin1Char('`') || open == QLatin1Char('[') ||
        open == QLatin1Char('\'')) {
        for (end = at + 1; end < definition.size(); ++end) {
            if (definition.at(end) != close)
                continue;
            if (close != QLatin1Char(']') && end + 1 < definition.size() && definition.at(end + 1) == close) {
                ++end; // a doubled quote inside the name
                continue;
            }
            ++end;
            break;
        }
    } else {
        while (end < definition.size() && !definition.at(end).isSpace() &&
               definition.at(end) != QLatin1Char('('))
            ++end;
    }
    if (end == at)
        throw sql::SqlError(QStringLiteral("unexpected definition of ") + table, SQLITE_ERROR);
    return head + sql::Database::quoteIdentifier(staging) + definition.mid(end);
}

// The indexes and triggers the table has besides its fixed index (which the staging table has
// already), to be made again on the table swapped in; an index that the catalogue's own statements
// make already is kept as it is. Each comes with the statement that drops it from the old table.
struct Dependent {
    QString drop;
    QString create;
};
QList<Dependent> dependents(sql::Database& db, const QString& table, const QString& fixedIndex) {
    QList<Dependent> found;
    const auto rows =
        db.query(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE type IN ('index', "
                                "'trigger') AND tbl_name = ? AND sql IS NOT NULL ORDER BY rowid"),
                 {table});
    for (const auto& r : rows) {
        const QString name = r.at(1).toString();
        QString text = r.at(2).toString();
        const bool index = r.at(0).toString() == QLatin1String("index");
        if (index && !fixedIndex.isEmpty() &&
            (name == fixedIndex || name == Schema::otherIndexName(fixedIndex)))
            continue;
        // Only the client's indexes: one under another name is none of the program's.
        if (index && !Schema::isReservedTableName(name))
            continue;
        if (index) {
            static const QRegularExpression indexHead(
                QStringLiteral("^(CREATE\\s+(UNIQUE\\s+)?INDEX\\s+)(?!IF\\s+NOT\\s+EXISTS\\s)"),
                QRegularExpression::CaseInsensitiveOption);
            text.replace(indexHead, QStringLiteral("\\1IF NOT EXISTS "));
        }
        found << Dependent{
            (index ? QStringLiteral("DROP INDEX IF EXISTS ") : QStringLiteral("DROP TRIGGER IF EXISTS ")) +
                sql::Database::quoteIdentifier(name),
            text};
    }
    return found;
}

// The name of the table's fixed index as it stands now ("" when it has none).
QString currentFixedIndex(sql::Database& db, const QString& table) {
    const QString fixed = Schema::fixedIndex(table);
    if (fixed.isEmpty())
        return {};
    for (const QString& name : {fixed, Schema::otherIndexName(fixed)}) {
        const auto rows = db.query(
            QStringLiteral(
                "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ? AND tbl_name = ?"),
            {name, table});
        if (!rows.isEmpty() && rows.first().at(0).toLongLong() > 0)
            return name;
    }
    return {};
}

QString outgoingTable(const QString& table) {
    return QStringLiteral("pelmo_outgoing_") + table;
}

// One short transaction in the program's turn at the lock (the window's writes wait for it without
// blocking, and go first between two of them).
template <typename F> auto piece(sql::Database& db, F&& f) {
    WriteTurn::Hold turn = WriteTurn::take();
    return db.transaction(std::forward<F>(f));
}

// A connection that writes many pages in a row copies the log back itself between its pieces,
// outside any turn, and so keeps the log from growing past the size it is cut back to (a
// checkpoint running beside such a writer never ends with the whole log copied, and the log then
// never starts again).
class OwnCheckpoints {
public:
    explicit OwnCheckpoints(sql::Database& db) : _db(db.handle()) {
        sqlite3_wal_hook(
            _db,
            [](void* self, sqlite3*, const char*, int frames) {
                static_cast<OwnCheckpoints*>(self)->_frames = frames;
                return SQLITE_OK;
            },
            this);
    }
    ~OwnCheckpoints() { sqlite3_wal_hook(_db, nullptr, nullptr); }
    OwnCheckpoints(const OwnCheckpoints&) = delete;
    OwnCheckpoints& operator=(const OwnCheckpoints&) = delete;

    void between() {
        if (_frames < _copied)
            _copied = 0; // the log started again
        if (_frames - _copied < WalCheckpoint::pagesBeforeCheckpoint)
            return;
        WalCheckpoint::runNow(_db);
        _copied = _frames;
    }

private:
    sqlite3* _db;
    int _frames = 0;
    int _copied = 0;
};

// The catalogue's connection: its rows are the company's, no secret of the seller's, so what it
// deletes is not overwritten (Debian's SQLite overwrites by default: a DROP of a 1M-row table wrote
// every page it freed). The seller's own tables keep the system's setting on their connections.
void catalogueConnection(sql::Database& db) {
    db.setAnnouncesLockWaits(false);
    DatabaseHandler::applyConnectionSettings(db);
    db.exec(QStringLiteral("PRAGMA secure_delete=FAST"));
}

qint64 pragmaNumber(sql::Database& db, const char* pragma) {
    return db.query(QStringLiteral("PRAGMA ") + QLatin1String(pragma)).first().at(0).toLongLong();
}

// The pages the file's content takes (its free pages left out).
qint64 usedPages(sql::Database& db) {
    return pragmaNumber(db, "page_count") - pragmaNumber(db, "freelist_count");
}

// A table left by a download (its old rows, or rows staged by one that stopped) goes in one
// statement: without overwriting, a DROP only links the table's pages into the free list, and
// holds the lock for a moment whatever the rows (a piece-by-piece delete rewrote every page).
// Returns the pages it freed.
qint64 dropLeftover(sql::Database& db, const QString& table) {
    return piece(db, [&] {
        const auto present = db.query(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
        if (present.isEmpty() || present.first().at(0).toLongLong() == 0)
            return qint64(0);
        const qint64 freeBefore = pragmaNumber(db, "freelist_count");
        db.exec(QStringLiteral("DROP TABLE ") + sql::Database::quoteIdentifier(table));
        return pragmaNumber(db, "freelist_count") - freeBefore;
    });
}

// The free pages past `keep` are given back, in pieces, in a store that gives them back: the file
// keeps one catalogue's free pages for the next download to fill, and no more. Pages move only
// then (a page past the end of what is kept moves into a hole).
void trimFreePages(sql::Database& db, qint64 keep, OwnCheckpoints& checkpoints) {
    if (pragmaNumber(db, "auto_vacuum") != 2)
        return; // free pages are reused by the next rows instead
    const auto freePages = [&] { return pragmaNumber(db, "freelist_count"); };
    if (freePages() <= keep)
        return;
    // The file itself is cut only by a checkpoint that copies a commit which gave pages back while
    // nothing else is appended to the log. So the last few pages are given back one commit at a
    // time, each followed by a checkpoint, until one of them cuts the file; none holds a turn (a
    // checkpoint takes no write lock), so a write of the window's that comes meanwhile only makes
    // the next one try again.
    constexpr qint64 reserve = 16;
    for (bool done = false; !done;) {
        done = piece(db, [&] {
            const qint64 until = sql::steadyNs() + pieceNs;
            while (sql::steadyNs() < until) {
                const qint64 over = freePages() - keep;
                if (over <= reserve)
                    return true;
                db.exec(QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(std::min<qint64>(32, over)));
            }
            return false;
        });
        checkpoints.between();
        if (Worker::instance().stopping())
            return;
    }
    WalCheckpoint::runNow(db.handle());
    const auto cut = [&] {
        const qint64 pages = pragmaNumber(db, "page_count");
        const qint64 pageSize = pragmaNumber(db, "page_size");
        return QFileInfo(QString::fromUtf8(sqlite3_db_filename(db.handle(), "main"))).size() <=
               pages * pageSize;
    };
    while (freePages() > keep && !Worker::instance().stopping()) {
        piece(db, [&] { db.exec(QStringLiteral("PRAGMA incremental_vacuum(1)")); });
        if (WalCheckpoint::runNow(db.handle()) && cut())
            break;
    }
    const qint64 over = freePages() - keep;
    if (over > 0)
        piece(db, [&] { db.exec(QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(over)); });
}

// The log copied back, and after a large replace cut back to nothing.
void settleLog(sql::Database& db, const QString& path, bool large) {
    // A window's read or write may overtake a checkpoint: it is run again, a few times.
    bool copied = false;
    for (int attempt = 0; attempt < 20 && !copied && !Worker::instance().stopping(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        copied = WalCheckpoint::runNow(db.handle());
    }
    if (copied && large && QFileInfo(path + QStringLiteral("-wal")).size() <= truncateBytes) {
        // Everything is copied: the log of a large replace is cut back to nothing. That holds the
        // lock while the file is cut and readers of older pages end, and no longer than a moment
        // for those: otherwise the log keeps its size (at most its limit) until the next
        // checkpoint. A longer log is not cut here: cutting it would hold the lock longer.
        sqlite3_busy_timeout(db.handle(), 10);
        WriteTurn::Hold turn = WriteTurn::take();
        sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
}

// On the worker, after a swap: the old rows go with their table, the free pages past one
// catalogue's (`livePages`, what the table swapped in takes) are given back, and the log is copied
// back and, after a large replace, cut back to nothing. A kill on the way leaves the rest to the
// next start (resumeCleanUp).
void tidyOnWorker(const QString& table, const QString& path, qsizetype rows, qint64 livePages) {
    sql::Database db(path);
    catalogueConnection(db);
    OwnCheckpoints checkpoints(db);
    db.exec(QStringLiteral("PRAGMA synchronous=NORMAL")); // the pieces; the checkpoint syncs them
    {
        std::lock_guard lock(hookMutex);
        if (tidyHook)
            tidyHook(outgoingTable(table));
    }
    const qint64 freed = dropLeftover(db, outgoingTable(table));
    if (freed == 0)
        return; // no swap happened
    trimFreePages(db, std::min(freed, livePages), checkpoints);
    db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    settleLog(db, path, rows >= truncateRows);
}

// On the worker, at a start: the tables a program killed during a download or its clean-up left
// (old rows not yet dropped, rows staged by a download that never swapped them in) go, and the
// free pages past one catalogue's. Nothing else runs on the worker meanwhile, so no download's own
// tables are among them.
void cleanUpLeftovers(const QString& path) {
    sql::Database db(path);
    catalogueConnection(db);
    const auto rows = db.query(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND (name LIKE 'pelmo\\_incoming\\_%' "
        "ESCAPE '\\' OR name LIKE 'pelmo\\_outgoing\\_%' ESCAPE '\\') ORDER BY name"));
    OwnCheckpoints checkpoints(db);
    db.exec(QStringLiteral("PRAGMA synchronous=NORMAL")); // the checkpoint syncs them
    qint64 freed = 0;
    for (const auto& row : rows) {
        const QString table = row.at(0).toString();
        freed += dropLeftover(db, table);
        EventLoop::post([table] {
            DebugLog::print(
                QStringLiteral("The table %1 that a stopped download left is dropped").arg(table));
        });
        if (Worker::instance().stopping())
            return;
    }
    // Without a record of the catalogue's size: the file is kept within twice what it holds.
    const qint64 used = usedPages(db);
    trimFreePages(db, rows.isEmpty() ? used : std::min(freed, used), checkpoints);
    db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    settleLog(db, path, freed > 0);
}

// On the worker: the reply read, decoded and split into the staging table (the table's fixed index
// made on it beforehand) in short commits, then swapped in for the table in one short transaction;
// the old table is left beside it for tidyOnWorker. Raises what the download raises; the table is
// unchanged then. `livePages`: what the rows swapped in take in the file.
WriteStats replaceOnWorker(const Catalogue& c, const RetrievedReply& reply, const QString& path,
                           qint64* livePages) {
    sql::Database db(path);
    catalogueConnection(db);
    OwnCheckpoints checkpoints(db);
    // Staging pieces need no sync of their own: the staging table means nothing until the swap,
    // whose commit is durable and syncs what the log holds before it.
    db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // The swap renames a table: views and triggers that name the table keep naming it.
    db.exec(QStringLiteral("PRAGMA legacy_alter_table=ON"));
    const QString staging = stagingTable(c.table);
    const QString outgoing = outgoingTable(c.table);
    const QString quotedStaging = sql::Database::quoteIdentifier(staging);
    const QString quotedTable = sql::Database::quoteIdentifier(c.table);
    const QString quotedOutgoing = sql::Database::quoteIdentifier(outgoing);
    // What a download that stopped half-way left.
    dropLeftover(db, outgoing);
    const qint64 usedBefore = usedPages(db);
    QString liveIndex;
    piece(db, [&] {
        db.exec(QStringLiteral("DROP TABLE IF EXISTS ") + quotedStaging);
        db.exec(stagingDefinition(db, c.table, staging));
        liveIndex = currentFixedIndex(db, c.table);
        const QString fixed = Schema::fixedIndex(c.table);
        if (!fixed.isEmpty())
            db.exec(Schema::fixedIndexDefinition(
                c.table, staging, liveIndex.isEmpty() ? fixed : Schema::otherIndexName(liveIndex)));
    });
    {
        std::lock_guard lock(hookMutex);
        if (stagingHook)
            stagingHook(db, staging);
    }
    DownloadProgress* progress = DownloadProgress::instance();
    const QString table = c.table;
    // Outside the try: a piece that fails keeps its turn until it is rolled back.
    WriteTurn::Hold turn;
    try {
        RowWriter writer(db, staging, columnNames(c), c.badRow, c.slices ? sliceSize : 0);
        qint64 commitStarted = 0;
        PayloadDecoder* decoder = nullptr;
        const auto commit = [&] {
            if (!db.inTransaction())
                return;
            db.exec(QStringLiteral("COMMIT"));
            turn.release();
            checkpoints.between();
            if (Worker::instance().stopping())
                throw StoppedError();
            const qint64 announced = decoder ? decoder->announcedBytes() : -1;
            const double share = announced > 0 ? double(decoder->decodedBytes()) / double(announced) : 0.0;
            const WriteStats s = writer.stats();
            EventLoop::post([progress, table, share, rows = s.written + s.skipped] {
                emit progress->progressed(table, share, rows);
            });
        };
        RecordReader records(c, [&](const Value* row, QList<QByteArray>&) {
            if (!db.inTransaction()) {
                turn = WriteTurn::take();
                db.exec(QStringLiteral("BEGIN IMMEDIATE"));
                commitStarted = sql::steadyNs();
            }
            writer.write(row);
            if (sql::steadyNs() - commitStarted >= pieceNs)
                commit();
        });
        PayloadDecoder payload(PayloadDecoder::limits().streamedBytes,
                               [&records](const char* data, qsizetype size) { records.feed(data, size); });
        decoder = &payload;
        // The result's Success may follow its Objects: a payload fault waits for it.
        std::exception_ptr payloadError;
        bool anyObjects = false;
        const WebserviceResult result = WebServiceHelper::readRetrieved(reply, [&](QStringView piece) {
            anyObjects = anyObjects || !piece.isEmpty();
            if (payloadError)
                return;
            try {
                payload.feed(piece);
            } catch (...) {
                payloadError = std::current_exception();
            }
        });
        if (!result.success)
            throw PelmoError(result.details);
        if (payloadError)
            std::rethrow_exception(payloadError);
        if (anyObjects || c.emptyObjects == EmptyObjects::Fails) {
            payload.finish();
            records.finish();
            if (records.records() == 0 && payload.decodedBytes() > 0)
                throw FormatError(
                    QStringLiteral("The payload of %1 holds no record (%2 bytes without a complete record)")
                        .arg(c.method)
                        .arg(payload.decodedBytes()));
        }
        commit();
        const WriteStats stats = writer.stats();
        // Written by this connection alone but for the seller's few saves meanwhile.
        *livePages = std::max<qint64>(0, usedPages(db) - usedBefore);
        // The staged rows are copied into the file and the log synced before the swap, so that the
        // swap's own commit syncs only itself (a checkpoint takes no write lock).
        WalCheckpoint::runNow(db.handle());
        // The swap, durable: the old table steps aside with its rows, the staging table takes its
        // name with its index built already; the table's other indexes and triggers are made again.
        db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        piece(db, [&] {
            // Signed out while the rows were staged: they are the ended session's.
            WebServiceHelper::sessionOf(reply).check(c.table);
            for (const QString& st : c.beforeRows)
                db.exec(st);
            const QList<Dependent> again = dependents(db, c.table, liveIndex);
            for (const Dependent& d : again)
                db.exec(d.drop);
            db.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quotedTable, quotedOutgoing));
            db.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quotedStaging, quotedTable));
            for (const QString& st : c.afterRows)
                db.exec(st);
            for (const Dependent& d : again)
                db.exec(d.create);
        });
        return stats;
    } catch (...) {
        db.rollbackQuietly();
        turn.release();
        try {
            dropLeftover(db, staging);
        } catch (...) {
            // Dropped at the next start, or by the next download of this catalogue.
        }
        throw;
    }
}

} // namespace

QCoro::Task<> settled() {
    return writing.none();
}

QCoro::Task<> tidied() {
    return tidying.none();
}

void resumeCleanUp() {
    const QString path = DatabaseHandler::databasePath();
    ++tidying.count;
    Worker::instance().hand([path] {
        try {
            if (!Worker::instance().stopping())
                cleanUpLeftovers(path);
        } catch (const std::exception& e) {
            const QString text = errorText(e);
            EventLoop::post([text] {
                DebugLog::print(
                    QStringLiteral("What a stopped download left stays until its next download: ") + text);
            });
        }
        EventLoop::post([] { tidying.ended(); });
    });
}

void setStagingHookForTesting(std::function<void(sql::Database&, const QString&)> hook) {
    std::lock_guard lock(hookMutex);
    stagingHook = std::move(hook);
}

void setTidyHookForTesting(std::function<void(const QString&)> hook) {
    std::lock_guard lock(hookMutex);
    tidyHook = std::move(hook);
}

QCoro::Task<WriteStats> CatalogueTableHandler::replaceFrom(std::shared_ptr<const RetrievedReply> reply) {
    auto replace = [c = _catalogue, reply]() -> QCoro::Task<WriteStats> {
        co_await DatabaseHandler::fileReady(); // the file and its schema exist
        DownloadProgress* progress = DownloadProgress::instance();
        auto completion = std::make_shared<Completion>();
        const QString path = DatabaseHandler::databasePath();
        ++writing.count;
        ++tidying.count;
        Worker::instance().hand([c, reply, path, completion, progress]() mutable {
            qint64 livePages = 0;
            try {
                completion->stats = replaceOnWorker(c, *reply, path, &livePages);
            } catch (...) {
                completion->error = std::current_exception();
            }
            const WriteStats stats = completion->stats; // before the window's thread takes it over
            // The reply (and its temporary file) is let go on the window's thread, where it was made.
            EventLoop::post([completion, reply = std::move(reply)]() mutable {
                reply.reset();
                completion->done = true;
                if (auto h = std::exchange(completion->waiting, {}))
                    h.resume();
                writing.ended();
            });
            // The download has ended for whoever waits for it; the old rows go after it.
            try {
                if (!Worker::instance().stopping())
                    tidyOnWorker(c.table, path, stats.written + stats.skipped, livePages);
            } catch (const std::exception& e) {
                const QString text = errorText(e);
                EventLoop::post([text] {
                    DebugLog::print(
                        QStringLiteral("The old rows of a catalogue stay until its next download: ") + text);
                });
            }
            EventLoop::post([] { tidying.ended(); });
        });
        CompletionAwaiter ended{completion}; // named: g++ 12 destroys a temporary in co_await twice
        co_return co_await ended;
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
    auto reply = co_await WebServiceHelper::retrieveExchange(catalogue.method, imei, catalogue.version);
    CatalogueTableHandler handler(catalogue);
    co_return co_await handler.replaceFrom(std::move(reply));
}

} // namespace catalogue
