#include "store/text_heads.h"

#include "store/sqlite_db.h"

#include <sqlite3.h>
#include <utility>

TextHeads::TextHeads(sql::Database& db, QString table, QString column, qsizetype chars)
    : _db(db), _table(table.toUtf8()), _column(column.toUtf8()), _chars(chars) {}

TextHeads::~TextHeads() {
    sqlite3_blob_close(_blob); // none is harmless
}

std::optional<QString> TextHeads::of(qint64 rowid) {
    // A handle that failed to move is spent (SQLite aborts it): the next row opens a new one.
    if (_blob && sqlite3_blob_reopen(_blob, rowid) != SQLITE_OK) {
        sqlite3_blob_close(std::exchange(_blob, nullptr));
        return std::nullopt;
    }
    if (!_blob && sqlite3_blob_open(_db.handle(), "main", _table.constData(), _column.constData(), rowid, 0,
                                    &_blob) != SQLITE_OK) {
        sqlite3_blob_close(std::exchange(_blob, nullptr));
        return std::nullopt;
    }
    // A UTF-16 unit takes at most three UTF-8 bytes (a pair of them four).
    const qsizetype wanted = qMin<qsizetype>(sqlite3_blob_bytes(_blob), _chars * 3 + 3);
    QByteArray bytes(wanted, Qt::Uninitialized);
    if (sqlite3_blob_read(_blob, bytes.data(), int(wanted), 0) != SQLITE_OK)
        return std::nullopt;
    QString text = QString::fromUtf8(bytes);
    if (text.size() > _chars) {
        text.truncate(_chars);
        if (text.back().isHighSurrogate())
            text.chop(1); // never half a character
    }
    return text;
}
