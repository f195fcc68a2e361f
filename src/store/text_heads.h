#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

struct sqlite3_blob;
namespace sql {
class Database;
}

// The first `chars` characters (UTF-16 units) of the texts of one column, row after row, each
// read no further into the file than they take (SQLite's substr() would load a text of megabytes
// whole to cut it). One handle is moved from row to row, so a list of thousands of rows opens it
// once. Lives no longer than the read it belongs to.
class TextHeads {
public:
    TextHeads(sql::Database& db, QString table, QString column, qsizetype chars);
    ~TextHeads();
    TextHeads(const TextHeads&) = delete;
    TextHeads& operator=(const TextHeads&) = delete;
    // None when the row's value cannot be read that way (not a text or blob, or not a rowid table).
    std::optional<QString> of(qint64 rowid);

private:
    sql::Database& _db;
    QByteArray _table;
    QByteArray _column;
    qsizetype _chars;
    sqlite3_blob* _blob = nullptr;
};
