#pragma once
#include "core/errors.h"
#include "store/sqlite_db.h"

#include <QString>
#include <QStringList>
#include <limits>

// The numbers the program gives to the rows it makes (visits and their placeholders, form
// instances, queued imports, steps). Each kind has a counter of its own in the program's own
// settings, which server SQL may read but never write; a number already in use (a row the server
// planted) is skipped, never given, and the arithmetic is checked: a kind whose range is spent
// says so instead of wrapping round.
namespace ProgramNumbers {

struct Counter {
    QString key;    // in the program's own settings
    QString table;  // fixed names only: they are spliced
    QString column; // the number's column
    qint64 first = 1;
    qint64 last = std::numeric_limits<qint64>::max();
    // More numbers in use: SELECTs of one integer column (`n`), each a number the next may not be
    // (a placeholder's number, for visits). Fixed text, spliced.
    QStringList alsoUsed;
};

// Raised when every number of the kind up to its last has been given or is in use.
class Spent : public PelmoError {
public:
    using PelmoError::PelmoError;
};

// The next number of `counter`, stored as given; in the caller's transaction, or in one of its
// own. The caller's insert belongs in the same transaction: a row that fails gives the number back.
qint64 give(sql::Database& db, const Counter& counter);

// The next number and `insert(number)` in one commit (the caller's transaction, or one of its own).
template <typename F> qint64 giveTo(sql::Database& db, const Counter& counter, F&& insert) {
    const auto both = [&] {
        const qint64 n = give(db, counter);
        insert(n);
        return n;
    };
    return db.inTransaction() ? both() : db.transaction(both);
}

} // namespace ProgramNumbers
