#include "store/program_numbers.h"

#include "core/clock.h"
#include "store/settings_db_handler.h"

#include <optional>

namespace ProgramNumbers {
namespace {

std::optional<qint64> integerOf(const QList<sql::Row>& rows) {
    if (rows.isEmpty() || rows.first().size() == 0)
        return std::nullopt;
    const QVariant& v = rows.first().at(0);
    if (!v.isValid() || v.metaType().id() != QMetaType::LongLong)
        return std::nullopt;
    return v.toLongLong();
}

// Where a counter that was never stored goes on from: the largest number the table holds, or that
// SQLite's own counter of it gave, so that none is given twice. One at the end of the range is a
// planted row, not the program's: it goes on after the largest below it.
qint64 startOf(sql::Database& db, const Counter& c) {
    qint64 start = c.first - 1;
    QList<std::optional<qint64>> given;
    given << integerOf(
        db.query(QStringLiteral("SELECT MAX(%1) FROM %2 WHERE typeof(%1) = 'integer' AND %1 < ?")
                     .arg(c.column, c.table),
                 {c.last}));
    if (!db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'")).isEmpty())
        given << integerOf(
            db.query(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {c.table}));
    for (const auto& g : given)
        if (g && *g<c.last&& * g> start)
            start = *g;
    return start;
}

std::optional<qint64> stored(sql::Database& db, const Counter& c) {
    const auto rows = db.query(QStringLiteral("SELECT value FROM %1 WHERE key = ? AND type = 'int'")
                                   .arg(SettingsDbHandler::ownTableName),
                               {c.key});
    if (rows.isEmpty() || rows.first().at(0).isNull())
        return std::nullopt;
    return SettingsDbHandler::decodeInt(rows.first().at(0).toString());
}

[[noreturn]] void spent(const Counter& c) {
    throw Spent(QStringLiteral("no number is left for a new row of %1: every %2 up to %3 is given or in use")
                    .arg(c.table, c.column)
                    .arg(c.last));
}

qint64 giveIn(sql::Database& db, const Counter& c) {
    const std::optional<qint64> counted = stored(db, c);
    const qint64 before = counted ? *counted : startOf(db, c);
    if (before >= c.last)
        spent(c);
    qint64 next = std::max(before + 1, c.first);
    // The numbers in use from there on, in order: the first gap is the next number.
    QString used =
        QStringLiteral("SELECT %1 AS n FROM %2 WHERE typeof(%1) = 'integer'").arg(c.column, c.table);
    for (const QString& more : c.alsoUsed)
        used += QStringLiteral(" UNION ") + more;
    const auto rows =
        db.query(QStringLiteral("SELECT n FROM (%1) WHERE n >= ? ORDER BY n").arg(used), {next});
    for (const sql::Row& r : rows) {
        const qint64 n = r.at(0).toLongLong();
        if (n > next)
            break;
        if (n == next) {
            if (next >= c.last)
                spent(c);
            ++next;
        }
    }
    const QString now = Clock::isoLocalMicros(Clock::nowMicros());
    db.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (key, value, type, created_at, updated_at) VALUES "
                              "(?, ?, 'int', ?, ?)")
                   .arg(SettingsDbHandler::ownTableName),
               {c.key, QString::number(next), now, now});
    return next;
}

} // namespace

qint64 give(sql::Database& db, const Counter& counter) {
    return db.inTransaction() ? giveIn(db, counter) : db.transaction([&] { return giveIn(db, counter); });
}

} // namespace ProgramNumbers
