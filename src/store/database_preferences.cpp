/*
 * Keeps the program's settings in one process-wide hash that answers typed reads without waiting,
 * and carries writes through to the database. The first getInstance loads the hash from two tables
 * under a lock, decoding each row's text by the type named beside it. From then on the getters
 * look only at the hash, while a setter awaits its database write first and updates the hash
 * afterwards. The password key takes another path in the setters, to SecretStore. Errors from
 * loading or writing rows are logged here and do not reach the caller as exceptions.
 */
#include "store/database_preferences.h"

#include "core/async_lock.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "store/database_handler.h"
#include "store/secret_store.h"

#include <limits>
#include <memory>

namespace {
// Built on the first call of state() and shared by the whole process. It owns the instance, so
// callers hold plain pointers that they must not delete.
struct State {
    std::unique_ptr<DatabasePreferences> instance;
    SettingsDbHandler handler;
    QHash<QString, DatabasePreferences::Value> cache;
    bool loaded = false;
    AsyncLock loadLock;
};
State& state() {
    static State s;
    return s;
}
SettingsDbHandler& handler() {
    return state().handler;
}
QHash<QString, DatabasePreferences::Value>& cache() {
    return state().cache;
}

// The stored alternative must be exactly T, as nothing is converted: a key holding the qint64 5
// gives none when asked for as a double.
template <typename T> std::optional<T> cached(const QString& key) {
    const auto it = cache().constFind(key);
    if (it == cache().constEnd())
        return std::nullopt;
    if (const T* v = std::get_if<T>(&*it))
        return *v;
    return std::nullopt;
}

// The value of one app_settings row as its type's typed getter reads it; none where that getter
// gives none (a NULL value, a text that does not decode, an unknown type). A NULL string list is
// the empty list.
std::optional<DatabasePreferences::Value> decodeRow(const QVariant& value, const QString& type) {
    using Value = DatabasePreferences::Value;
    // Tested ahead of the null check below, which would otherwise turn a NULL list into no value
    // at all.
    if (type == QLatin1String("stringList"))
        return Value(SettingsDbHandler::decodeStringList(value.isValid() ? value.toString() : QString()));
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    if (type == QLatin1String("string"))
        return Value(text);
    if (type == QLatin1String("int")) {
        if (const auto v = SettingsDbHandler::decodeInt(text))
            return Value(*v);
    } else if (type == QLatin1String("bool")) {
        if (const auto v = SettingsDbHandler::decodeBool(text))
            return Value(*v);
    } else if (type == QLatin1String("double")) {
        if (const auto v = SettingsDbHandler::decodeDouble(text))
            return Value(*v);
    }
    // Also reached when a decoder refuses the text. The loader then skips the row, so its key
    // reads as if it had never been set.
    return std::nullopt;
}
} // namespace

QCoro::Task<DatabasePreferences*> DatabasePreferences::getInstance() {
    if (state().loaded)
        co_return state().instance.get();
    auto guard = co_await AsyncLockGuard::take(state().loadLock);
    // Asked again under the lock: a caller that waited here while another one loaded finds the
    // work done and must not load a second time.
    if (!state().loaded) {
        if (!state().instance)
            state().instance.reset(new DatabasePreferences());
        co_await _initializeCache();
        // Set only after the load has ended, since both quick paths trust this flag. A load that
        // failed counts too, because _initializeCache catches its errors, so it is not repeated on
        // the next call.
        state().loaded = true;
    }
    co_return state().instance.get();
}

DatabasePreferences* DatabasePreferences::loadedInstance() {
    // The instance exists before its cache is filled, so the flag decides here and not the
    // pointer.
    return state().loaded ? state().instance.get() : nullptr;
}

QCoro::Task<> DatabasePreferences::_initializeCache() {
    try {
        auto* db = co_await DatabaseHandler::database();
        // The program's own settings come from their table alone: a row of app_settings whose key
        // reads as one of them (whatever its type, or a text SQLite keeps apart from the exact
        // key) is the server's, and never read.
        const auto rows = db->query(QStringLiteral("SELECT key, value, type FROM app_settings"));
        for (const auto& row : rows) {
            const QString key = row.at(0).toString();
            if (SettingsDbHandler::isProgramKey(key))
                continue;
            if (auto value = decodeRow(row.at(1), row.at(2).toString()))
                cache().insert(key, *value);
        }
        // The same key test splits both passes, skipping a key in the first and requiring it in
        // the second. They fill separate sets of keys, and neither can overwrite a value of the
        // other.
        const auto own =
            db->query(QStringLiteral("SELECT key, value, type FROM %1").arg(SettingsDbHandler::ownTableName));
        for (const auto& row : own) {
            const QString key = row.at(0).toString();
            if (SettingsDbHandler::isProgramKey(key))
                if (auto value = decodeRow(row.at(1), row.at(2).toString()))
                    cache().insert(key, *value);
        }
    } catch (...) {
        // Rows inserted before the error stay in the cache.
        DebugLog::print(QStringLiteral("Failed to initialize cache: ") + currentErrorText());
    }
}

std::optional<QString> DatabasePreferences::getString(const QString& key) const {
    return cached<QString>(key);
}

std::optional<qint64> DatabasePreferences::getInt(const QString& key) const {
    return cached<qint64>(key);
}

std::optional<double> DatabasePreferences::getDouble(const QString& key) const {
    return cached<double>(key);
}

std::optional<bool> DatabasePreferences::getBool(const QString& key) const {
    return cached<bool>(key);
}

QCoro::Task<bool> DatabasePreferences::setString(const QString& keyRef, const QString& valueRef) {
    // Copies: the caller's temporaries may be gone when this resumes.
    const QString key = keyRef;
    const QString given = valueRef;
    if (key == passwordKey) // protected storage only, never app_settings nor the cache
        co_return co_await SecretStore::write(key, given);
    // A null text would be stored as NULL, which reads back as no value: store the empty text.
    const QString value = given.isNull() ? QStringLiteral("") : given;
    try {
        co_await handler().setString(key, value);
    } catch (...) {
        DebugLog::print(QStringLiteral("Failed to set string: ") + currentErrorText());
        co_return false;
    }
    // Reached only after the write has succeeded. Until then getString goes on giving the earlier
    // value.
    cache().insert(key, value);
    co_return true;
}

QCoro::Task<bool> DatabasePreferences::setInt(const QString& keyRef, qint64 value) {
    const QString key = keyRef;
    try {
        co_await handler().setInt(key, value);
    } catch (...) {
        DebugLog::print(QStringLiteral("Failed to set int: ") + currentErrorText());
        co_return false;
    }
    // The argument's type picks the alternative stored, here qint64, which is the one getInt asks
    // for.
    cache().insert(key, value);
    co_return true;
}

QCoro::Task<bool> DatabasePreferences::setDouble(const QString& keyRef, double value) {
    const QString key = keyRef;
    try {
        co_await handler().setDouble(key, value);
    } catch (...) {
        DebugLog::print(QStringLiteral("Failed to set double: ") + currentErrorText());
        co_return false;
    }
    cache().insert(key, value);
    co_return true;
}

QCoro::Task<bool> DatabasePreferences::setBool(const QString& keyRef, bool value) {
    const QString key = keyRef;
    try {
        co_await handler().setBool(key, value);
    } catch (...) {
        DebugLog::print(QStringLiteral("Failed to set bool: ") + currentErrorText());
        co_return false;
    }
    cache().insert(key, value);
    co_return true;
}

// Sorts all values before writing any, so a string list anywhere among them ends the call while
// the database, the credential store and the cache are still untouched.
QCoro::Task<bool> DatabasePreferences::setAll(Values values) {
    std::optional<QString> password;
    QList<SettingsDbHandler::Row> rows;
    Values cached;
    for (auto& [key, value] : values) {
        if (const QString* text = std::get_if<QString>(&value)) {
            if (key == passwordKey) { // protected storage only, never app_settings nor the cache
                password = *text;
                continue;
            }
            // Changed in place so that the row and the cache entry made below hold the same text.
            value = text->isNull() ? QStringLiteral("") : *text; // as setString
            rows << SettingsDbHandler::stringRow(key, std::get<QString>(value));
        } else if (const qint64* number = std::get_if<qint64>(&value)) {
            rows << SettingsDbHandler::intRow(key, *number);
        } else if (const double* real = std::get_if<double>(&value)) {
            rows << SettingsDbHandler::doubleRow(key, *real);
        } else if (const bool* flag = std::get_if<bool>(&value)) {
            rows << SettingsDbHandler::boolRow(key, *flag);
        } else {
            DebugLog::print(QStringLiteral("Failed to set settings: no setter for the list of ") + key);
            co_return false;
        }
        cached << std::pair{key, value};
    }
    // Starts as true so that a call without a password is judged by its rows alone.
    bool secretWritten = true;
    if (password)
        secretWritten = co_await SecretStore::write(passwordKey, *password);
    // With the password alone, or with no values at all, there is no row to write and the handler
    // is not called.
    if (!rows.isEmpty()) {
        try {
            co_await handler().writeAll(rows);
        } catch (...) {
            DebugLog::print(QStringLiteral("Failed to set settings: ") + currentErrorText());
            co_return false;
        }
    }
    for (const auto& [key, value] : cached)
        cache().insert(key, value);
    co_return secretWritten;
}

// Pointers handed out earlier dangle after this. The stored rows are left alone, and the next
// getInstance reads them again.
void DatabasePreferences::resetForTesting() {
    state().instance.reset();
    state().cache.clear();
    state().loaded = false;
}
