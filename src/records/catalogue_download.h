#pragma once
#include "store/database_queue.h"
#include "store/sqlite_db.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

struct RetrievedReply;

// The server's catalogues arrive as whole tables: one record text of fixed-width records, parsed
// by the kinds of their fields and written over the local table. A download replaces the table's
// rows all at once: when anything fails, the table keeps the rows it had.
//
// A download's reply is read, decoded and written on a worker thread with a connection of its own,
// one download after another: the rows go to a staging table in short commits (a connection that
// waits for the write lock goes first between two of them), and one short transaction swaps the
// staging table in for the old one. The window's thread only waits, so it paints and the push
// link stays answered however large the catalogue.
namespace catalogue {

// How far the download on the worker has come, told on the window's thread (queued).
class DownloadProgress : public QObject {
    Q_OBJECT
public:
    // Made on the window's thread by the first download.
    static DownloadProgress* instance();
signals:
    // share: the part of the payload decoded (0..1); rows: the records written so far.
    void progressed(QString table, double share, qint64 rows);
};

// Completes once no catalogue download is being written. A write to a catalogue table made while
// its download runs would be lost in the swap: a pushed record waits for this first.
QCoro::Task<> settled();

// Completes once the old rows of every download that ended are removed and their pages given back
// (the worker does that in short pieces after the download has ended for its waiters).
QCoro::Task<> tidied();

// The table a download of `table` writes before it is swapped in.
QString stagingTable(const QString& table);
// Tests: runs on the worker's connection right after the staging table is made.
void setStagingHookForTesting(std::function<void(sql::Database& db, const QString& staging)> hook);

// How a wire field becomes a column value.
enum class FieldKind {
    Text,            // as it stands, may be empty
    Int,             // an integer text, else the download fails
    IntOrZero,       // an integer text, else 0
    IntOrNone,       // an integer text, else NULL
    Real,            // a decimal number text, else the download fails
    RealOrZero,      // a decimal number text, else 0
    FlagTrue,        // 1 when exactly "True", else 0
    FlagTrueAnyCase, // 1 when "true" in any case, else 0
    FlagNotFalse,    // 0 when exactly "False", else 1
    IntOrMinusOne,   // -1 when empty, else an integer text or the download fails
    RealEmptyZero,   // 0 when empty, else a decimal number text or the download fails
    TextWithoutBars, // the text with every '|' left out
};

// What a failing insert does to its batch.
enum class BadRow {
    Stops, // the first failing insert fails the whole download
    Skips, // a failing insert is left out, the others are written
};

// What an empty objects text does.
enum class EmptyObjects {
    Fails,      // the decompression error
    EmptyTable, // no records: the table is emptied
};

// One column of the target table and where its value comes from.
struct Column {
    enum class Source { LocalKey, DatabaseKey, Field, Constant, Derived };
    QString name;
    Source source = Source::Field;
    int field = -1;
    FieldKind kind = FieldKind::Text;
    QVariant constant;

    // The table's own key: 1, 2, 3 ... in wire order.
    static Column localKey(const QString& name) { return {name, Source::LocalKey, -1, FieldKind::Text, {}}; }
    // The table's own key left to SQLite (written as NULL).
    static Column databaseKey(const QString& name) {
        return {name, Source::DatabaseKey, -1, FieldKind::Text, {}};
    }
    static Column wire(const QString& name, int field, FieldKind kind) {
        return {name, Source::Field, field, kind, {}};
    }
    // A value the wire does not carry (an invalid QVariant writes NULL).
    static Column fixed(const QString& name, const QVariant& value) {
        return {name, Source::Constant, -1, FieldKind::Text, value};
    }
    // A value the catalogue's derive computes from the record's fields.
    static Column derived(const QString& name) { return {name, Source::Derived, -1, FieldKind::Text, {}}; }
};

struct Value;

// Everything that tells one catalogue download from another.
struct Catalogue {
    QString method; // SOAP method of the init service
    int version = 1;
    int width = 1; // fields a record
    QString table;
    QList<Column> columns; // in insert order
    bool slices = false;   // written in slices of sliceSize records
    EmptyObjects emptyObjects = EmptyObjects::Fails;
    BadRow badRow = BadRow::Stops;
    // Statements run inside the replacing transaction before the rows and after them (the
    // points-of-sale index is dropped for the load and built once afterwards).
    QStringList beforeRows;
    QStringList afterRows;
    // Fills the Derived columns of a row from the record's fields (UTF-8, one a field), on the
    // thread that reads the records; raises to fail the download.
    std::function<void(const std::vector<QByteArrayView>& fields, Value* row)> derive = nullptr;
};

inline constexpr int sliceSize = 30000;

// One cell ready to bind (16 bytes: a download holds millions of them).
struct Value {
    enum class Type : quint8 { Null, Int, Real, Text };
    Type type = Type::Null;
    quint32 length = 0; // of a text, in UTF-8 bytes
    union {
        qint64 i = 0;
        double d;
        const char* chars; // a UTF-8 text, kept alive by its Rows
    };

    static Value null() { return {}; }
    static Value integer(qint64 v) {
        Value r;
        r.type = Type::Int;
        r.i = v;
        return r;
    }
    static Value real(double v) {
        Value r;
        r.type = Type::Real;
        r.d = v;
        return r;
    }
    static Value text(QByteArrayView utf8) {
        Value r;
        r.type = Type::Text;
        r.length = quint32(utf8.size());
        r.chars = utf8.data();
        return r;
    }
    QString toText() const { return type == Type::Text ? QString::fromUtf8(chars, length) : QString(); }
};

// Rows of values, one value per column; texts point into buffers the object keeps alive.
class Rows {
public:
    explicit Rows(int columns = 0) : _columns(columns) {}
    int columnCount() const { return _columns; }
    qsizetype size() const { return _columns ? qsizetype(_values.size()) / _columns : 0; }
    const Value* row(qsizetype i) const { return _values.data() + i * _columns; }

    // Keeps UTF-8 bytes alive for the values that point into them.
    QByteArrayView keep(const QByteArray& utf8);
    void reserve(qsizetype rows) { _values.reserve(size_t(rows * _columns)); }
    void append(const Value& v) { _values.push_back(v); }
    // A value built from an arbitrary QVariant (the typed records' bulk inserts).
    void appendVariant(const QVariant& v) { append(valueOf(v)); }
    Value valueOf(const QVariant& v);

private:
    int _columns;
    std::vector<Value> _values;
    QList<QByteArray> _kept;
};

// A field that does not read as its kind, or a record cut short: the download fails before the
// table is touched.
class FormatError : public PelmoError {
public:
    using PelmoError::PelmoError;
};

// Splits a record text into records as it arrives, piece by piece, and hands each record's values
// (one a column) to a sink; only the record being read is held. Raises FormatError (a field that
// does not read as its kind, a record cut short, a record longer than maxRecordBytes).
class RecordReader {
public:
    // The values' texts live until the sink returns; scratch holds texts made for this row.
    using Sink = std::function<void(const Value* row, QList<QByteArray>& scratch)>;
    RecordReader(const Catalogue& c, Sink sink);
    ~RecordReader();
    void feed(const char* data, qsizetype size);
    // A whole text at once (shared, not copied: the values point into it).
    void feed(const QByteArray& whole);
    void finish();
    qsizetype records() const;
    static constexpr qsizetype maxRecordBytes = 8 << 20;

private:
    struct State;
    std::unique_ptr<State> d;
};

// What a write did.
struct WriteStats {
    qsizetype written = 0;
    qsizetype skipped = 0;
    int batches = 0;
};

// Steps of a download, usable on their own.
// Asks the init service for a record text and decompresses it to UTF-8. Raises the server's
// details text when the call fails, and the decompression error; an empty objects text gives the
// empty text when `empty` says EmptyTable.
QCoro::Task<QByteArray> fetch(QString method, QString imei, int version,
                              EmptyObjects empty = EmptyObjects::Fails);
// The records of a decompressed text (UTF-8), parsed by the catalogue's fields. Raises FormatError.
Rows parse(const Catalogue& c, const QByteArray& utf8);
inline Rows parse(const Catalogue& c, const QString& text) {
    return parse(c, text.toUtf8());
}
// Writes rows with INSERT OR REPLACE (every value bound), batch by batch, on the caller's
// connection and inside the caller's transaction. Raises on the first failing insert in the
// Stops mode.
WriteStats writeRows(sql::Database& db, const QString& table, const QStringList& columns, const Rows& rows,
                     BadRow mode, qsizetype batchSize = 0);

// Inserts rows one by one with one prepared INSERT OR REPLACE (every value bound) on the caller's
// connection and inside the caller's transaction. Raises on a failing insert in the Stops mode.
class RowWriter {
public:
    RowWriter(sql::Database& db, const QString& table, const QStringList& columns, BadRow mode,
              qsizetype batchSize = 0);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;
    void write(const Value* row);
    WriteStats stats() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// The table handler that a download uses: made for one download, with its own queue.
class CatalogueTableHandler {
public:
    explicit CatalogueTableHandler(Catalogue c) : _catalogue(std::move(c)) {}
    // One queued task: in one transaction, the before statements, every row deleted, the rows
    // written (in slices when the catalogue says so), the after statements. On failure the
    // transaction is rolled back: the table keeps its rows.
    QCoro::Task<WriteStats> replaceAll(Rows rows);
    // The same task for a reply not yet read, on the download worker: the payload is decoded,
    // split and written to the staging table as it is read, and swapped in at the end; a refused
    // reply raises its details text, and a payload that is not empty but holds no record raises
    // FormatError. On failure the staging table is dropped and the table keeps its rows.
    QCoro::Task<WriteStats> replaceFrom(std::shared_ptr<const RetrievedReply> reply);

    DatabaseQueue queue;

private:
    Catalogue _catalogue;
};

// The whole download: ask the init service, then decode, split and write the rows as the reply is
// read, off the window's thread, and swap them in for the table's rows. Raises the server's details text when
// the call fails, the decompression and format errors, and database errors; the table is unchanged in every
// one of these cases. A large replace is followed by a checkpoint that empties the WAL.
QCoro::Task<WriteStats> download(const Catalogue& c, QString imei);

} // namespace catalogue
