/*
 * Stores typed settings as text rows, each with a type name beside its value, and reads them back
 * through decoders that turn unusable text into an empty result. Rows are split over two tables of
 * the same shape: tableOf sends a fixed list of keys to one and the rest to app_settings, and
 * reads and writes both ask it, so they agree on where a key lives. Getters go through valueOf;
 * single setters build a Row and go through write to writeOn, while writeAll does a batch in one
 * transaction. The tables must have been created before either path is used.
 */
#include "store/settings_db_handler.h"

#include "core/clock.h"
#include "store/database_handler.h"

#include <QSet>
#include <charconv>
#include <cmath>
#include <map>

void SettingsDbHandler::createTable(sql::Database& db) {
    // app_settings has to exist before createOwnTable runs, because that step copies rows out of
    // it and deletes them there.
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT, type TEXT, "
        "created_at TEXT, updated_at TEXT)"));
    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS app_settings_key_index ON app_settings (key)"));
    createOwnTable(db);
}

// Makes the second table and moves the rows of programKeys into it from app_settings. The move
// happens only in the call that makes the table: once it exists, later calls return at once and
// move nothing.
void SettingsDbHandler::createOwnTable(sql::Database& db) {
    if (!db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                  {ownTableName})
             .isEmpty())
        return;
    const auto make = [&] {
        db.exec(
            QStringLiteral("CREATE TABLE %1 (key TEXT PRIMARY KEY, value TEXT, type TEXT, created_at TEXT, "
                           "updated_at TEXT)")
                .arg(ownTableName));
        // One placeholder is made per key, so the IN list and the bound values keep the same
        // length and order: three keys would give "?,?,?".
        QStringList marks;
        QVariantList keys;
        for (const QString& key : programKeys()) {
            marks << QStringLiteral("?");
            keys << key;
        }
        // The copy and the delete share this condition and the same bound keys, so the delete
        // takes just the rows that were copied.
        const QString taken =
            QStringLiteral("typeof(key) = 'text' AND key IN (%1)").arg(marks.join(QLatin1Char(',')));
        db.execute(
            QStringLiteral("INSERT INTO %1 (key, value, type, created_at, updated_at) SELECT key, value, "
                           "type, created_at, updated_at FROM app_settings WHERE ")
                    .arg(ownTableName) +
                taken,
            keys);
        db.execute(QStringLiteral("DELETE FROM app_settings WHERE ") + taken, keys);
    };
    // Creating, copying and deleting must land together, or a failure between them could leave a
    // key in both tables or an empty table that stops a later move. When the caller already has a
    // transaction open the steps join it; otherwise they get their own.
    if (db.inTransaction())
        make();
    else
        db.transaction(make);
}

const QStringList& SettingsDbHandler::programKeys() {
    // Spelled as their owners spell them (login page, web-service client, push link, capture
    // paths, visits, mailer, map tiles).
    static const QStringList keys{
        QStringLiteral("device_id"),
        QStringLiteral("registration_id"),
        QStringLiteral("userEmail"),
        QStringLiteral("companyLogin"),
        QStringLiteral("validUser"),
        QStringLiteral("environment"),
        QStringLiteral("serverUrl"),
        QStringLiteral("initUrl"),
        QStringLiteral("pushUrl"),
        QStringLiteral("emergency_api_base_url"),
        QStringLiteral("mapTileUrl"),
        QStringLiteral("pickedCaptureFiles"),
        QStringLiteral("visitLocalIdsGiven"),
        QStringLiteral("serverSqlRunning"),
        QStringLiteral("emergency_from_email"),
    };
    return keys;
}

// Matches the exact spelling, case included. The set is built once from the single static list;
// both iterators are valid together because programKeys returns a reference to that list, not a
// copy.
bool SettingsDbHandler::isProgramKey(const QString& key) {
    static const QSet<QString> keys(programKeys().cbegin(), programKeys().cend());
    return keys.contains(key);
}

const QString& SettingsDbHandler::tableOf(const QString& key) {
    return isProgramKey(key) ? ownTableName : tableName;
}

// The outer optional is empty when no row has both this key and this type, so a value stored as
// "int" is not found when asked for as "string". A row whose value is NULL does come back, as an
// invalid QVariant, which the callers test for.
QCoro::Task<std::optional<QVariant>> SettingsDbHandler::valueOf(const QString& keyRef,
                                                                const QString& typeRef) {
    // Copied before the first co_await: the references may point at temporaries of the caller that
    // are gone when the coroutine resumes.
    const QString key = keyRef;
    const QString type = typeRef;
    auto* db = co_await DatabaseHandler::database();
    const auto rows =
        db->query(QStringLiteral("SELECT value FROM %1 WHERE key = ? AND type = ? LIMIT 1").arg(tableOf(key)),
                  {key, type});
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first().at(0);
}

QCoro::Task<std::optional<QString>> SettingsDbHandler::getString(const QString& keyRef) {
    const QString key = keyRef;
    const auto v = co_await valueOf(key, QStringLiteral("string"));
    if (!v || !v->isValid())
        co_return std::nullopt;
    co_return v->toString();
}

// Empty for a missing row, a row of another type, a NULL value and text that decodeInt refuses
// alike; the caller cannot tell these apart.
QCoro::Task<std::optional<qint64>> SettingsDbHandler::getInt(const QString& keyRef) {
    const QString key = keyRef;
    const auto v = co_await valueOf(key, QStringLiteral("int"));
    if (!v || !v->isValid())
        co_return std::nullopt;
    co_return decodeInt(v->toString());
}

QCoro::Task<std::optional<double>> SettingsDbHandler::getDouble(const QString& keyRef) {
    const QString key = keyRef;
    const auto v = co_await valueOf(key, QStringLiteral("double"));
    if (!v || !v->isValid())
        co_return std::nullopt;
    co_return decodeDouble(v->toString());
}

QCoro::Task<std::optional<bool>> SettingsDbHandler::getBool(const QString& keyRef) {
    const QString key = keyRef;
    const auto v = co_await valueOf(key, QStringLiteral("bool"));
    if (!v || !v->isValid())
        co_return std::nullopt;
    co_return decodeBool(v->toString());
}

// Unlike the other getters, a NULL value counts as an empty list here; only a missing row gives no
// result.
QCoro::Task<std::optional<QStringList>> SettingsDbHandler::getStringList(const QString& keyRef) {
    const QString key = keyRef;
    const auto v = co_await valueOf(key, QStringLiteral("stringList"));
    if (!v)
        co_return std::nullopt;
    QString text;
    if (v->isValid())
        text = v->toString();
    co_return decodeStringList(text);
}

QCoro::Task<> SettingsDbHandler::write(const QString& keyRef, const QString& valueRef,
                                       const QString& typeRef) {
    const QString key = keyRef;
    const QString value = valueRef;
    const QString type = typeRef;
    auto* db = co_await DatabaseHandler::database();
    writeOn(*db, key, value, type);
}

void SettingsDbHandler::writeString(sql::Database& db, const QString& key, const QString& value) {
    writeOn(db, key, value, QStringLiteral("string"));
}

namespace {
QString replaceText(const QString& table) {
    return QStringLiteral("INSERT OR REPLACE INTO %1 (key, value, type, created_at, updated_at) "
                          "VALUES (?, ?, ?, ?, ?)")
        .arg(table);
}

// ISO-8601 local time without zone; microseconds when they are not zero.
QString writtenAt() {
    return Clock::isoLocalMicros(Clock::nowMicros());
}
} // namespace

// Runs without awaiting, on the connection it is given, so it can be part of a transaction the
// caller holds. The key is the primary key, so a write replaces the row whatever type it had, and
// created_at is renewed along with updated_at.
void SettingsDbHandler::writeOn(sql::Database& db, const QString& key, const QString& value,
                                const QString& type) {
    const QString now = writtenAt();
    db.execute(replaceText(tableOf(key)), {key, value, type, now, now});
}

SettingsDbHandler::Row SettingsDbHandler::stringRow(const QString& key, const QString& value) {
    return {key, value, QStringLiteral("string")};
}

SettingsDbHandler::Row SettingsDbHandler::intRow(const QString& key, qint64 value) {
    return {key, QString::number(value), QStringLiteral("int")};
}

SettingsDbHandler::Row SettingsDbHandler::doubleRow(const QString& key, double value) {
    return {key, encodeDouble(value), QStringLiteral("double")};
}

SettingsDbHandler::Row SettingsDbHandler::boolRow(const QString& key, bool value) {
    return {key, QLatin1String(value ? "true" : "false"), QStringLiteral("bool")};
}

QCoro::Task<> SettingsDbHandler::writeAll(QList<Row> rows) {
    auto* db = co_await DatabaseHandler::database();
    // Rows written together share their time and each table's statement: preparing it again for
    // each of some 80 rows cost the window's thread more than writing them.
    const QString now = writtenAt();
    // Nothing is awaited inside: on the window's thread the whole transaction is in its turn.
    db->transaction([&] {
        // Holds one prepared statement per table, made when the first row for that table turns up.
        // When a key occurs twice in the batch, the later row replaces the earlier one.
        std::map<QString, sql::Statement> statements;
        for (const Row& row : rows) {
            const QString& table = tableOf(row.key);
            auto it = statements.find(table);
            if (it == statements.end())
                it = statements.emplace(table, db->prepare(replaceText(table))).first;
            sql::Statement& statement = it->second;
            statement.bindAll({row.key, row.value, row.type, now, now});
            // An INSERT yields no rows, but it takes effect only when stepped to its end; the
            // reset then lets the statement be bound again for the next row.
            while (statement.step()) {
            }
            statement.reset();
        }
    });
}

QCoro::Task<> SettingsDbHandler::setString(const QString& keyRef, const QString& valueRef) {
    const Row row = stringRow(keyRef, valueRef);
    co_await write(row.key, row.value, row.type);
}

QCoro::Task<> SettingsDbHandler::setInt(const QString& keyRef, qint64 value) {
    const Row row = intRow(keyRef, value);
    co_await write(row.key, row.value, row.type);
}

QCoro::Task<> SettingsDbHandler::setDouble(const QString& keyRef, double value) {
    const Row row = doubleRow(keyRef, value);
    co_await write(row.key, row.value, row.type);
}

QCoro::Task<> SettingsDbHandler::setBool(const QString& keyRef, bool value) {
    const Row row = boolRow(keyRef, value);
    co_await write(row.key, row.value, row.type);
}

// Writes the shortest text that reads back as the same double. Whole numbers gain ".0" so that
// they still look like doubles: 3 becomes "3.0", while 0.1 stays "0.1" and 1e+22, which has an
// exponent, is left alone.
QString SettingsDbHandler::encodeDouble(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating zero, so the length comes from the end pointer it returns.
    QString text = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// Surrounding spaces are allowed, so " 42 " gives 42; empty text, "4.5" and numbers beyond 64 bits
// give no value.
std::optional<qint64> SettingsDbHandler::decodeInt(const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// The three special names are compared first, in the spelling encodeDouble writes, so that those
// values survive a round trip.
std::optional<double> SettingsDbHandler::decodeDouble(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("NaN"))
        return std::nan("");
    if (t == QLatin1String("Infinity"))
        return HUGE_VAL;
    if (t == QLatin1String("-Infinity"))
        return -HUGE_VAL;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Accepts just the two spellings boolRow writes, without trimming or ignoring case: "True" or "1"
// gives no value.
std::optional<bool> SettingsDbHandler::decodeBool(const QString& text) {
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

QStringList SettingsDbHandler::decodeStringList(const QString& text) {
    // Splitting an empty string would give a list with one empty item, so it is answered apart.
    // Otherwise empty items are kept: "a|||b" gives two items, and "a||||||b" gives three, the
    // middle one empty.
    if (text.isEmpty())
        return {};
    return text.split(QStringLiteral("|||"));
}
