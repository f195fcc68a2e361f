#pragma once
#include "store/settings_db_handler.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <variant>

// The process-wide settings object: typed reads answered at once from a cache loaded once per
// process, writes through to app_settings. The login password never goes to app_settings: it is
// handed to the credential store.
class DatabasePreferences {
public:
    using Value = std::variant<QString, qint64, double, bool, QStringList>;
    // Named before the co_await that writes them: g++ 12 cannot build a braced list inside one.
    using Values = QList<std::pair<QString, Value>>;

    // The first call creates the instance and loads the cache; calls made meanwhile wait for that load.
    static QCoro::Task<DatabasePreferences*> getInstance();
    // The instance once its cache is loaded, else null: for readers that cannot wait.
    static DatabasePreferences* loadedInstance();

    // The cached value when it has the asked type, else none.
    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;

    // Write the row, then the cache; false (cache unchanged) when the write fails.
    QCoro::Task<bool> setString(const QString& key, const QString& value);
    QCoro::Task<bool> setInt(const QString& key, qint64 value);
    QCoro::Task<bool> setDouble(const QString& key, double value);
    QCoro::Task<bool> setBool(const QString& key, bool value);
    // Settings that arrive together, written together: one transaction (one sync) in the window's
    // turn, then the cache; false (nothing written, the cache unchanged) when it fails. Each value
    // is stored as its typed setter stores it (the password too goes to the credential store).
    // A string list has no setter: it is refused.
    QCoro::Task<bool> setAll(Values values);

    static inline const QString passwordKey = QStringLiteral("userPassword");

    // Tests: forget the instance and its cache, so that the next getInstance loads again.
    static void resetForTesting();

private:
    DatabasePreferences() = default;
    static QCoro::Task<> _initializeCache();
};
