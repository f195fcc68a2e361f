#pragma once
#include "store/sqlite_db.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// Single rows of the typed key/value table app_settings. Goes straight to the connection, without
// a queue. Reads give none when there is no row of that key with that type, or when its text does
// not decode as that type.
class SettingsDbHandler {
public:
    static inline const QString tableName = QStringLiteral("app_settings");

    // The settings the program keeps for its own safety and identity: the device's and the
    // session's identity, where it connects, the files the seller picked for upload, the visit
    // counter, the marks of running server statements, the sender of emergency mails. They live in
    // a table of their own (ownTableName), which SQL the server sends may read but never write
    // (ServerSql refuses the statement), and they are read from there alone: whatever the server
    // writes into app_settings, under any form of these keys, is never read as one of them.
    // app_settings stays the server's to write.
    static const QStringList& programKeys();
    static bool isProgramKey(const QString& key);
    static inline const QString ownTableName = QStringLiteral("pelmo_own_settings");
    // The table that holds `key`.
    static const QString& tableOf(const QString& key);

    // Creation step of the settings table; its index is made only when missing, so the step also
    // succeeds where the table already exists (the wipe runs it on a database that keeps it).
    // Makes the table of the program's own settings too (createOwnTable).
    static void createTable(sql::Database& db);
    // Makes the table of the program's own settings where it is missing, taking over the rows that
    // app_settings held for them: before that table existed, app_settings held them under the
    // exact text keys (other forms were the server's). Only then: once the table exists, a row of
    // app_settings is never read as the program's own.
    static void createOwnTable(sql::Database& db);

    QCoro::Task<std::optional<QString>> getString(const QString& key);
    QCoro::Task<std::optional<qint64>> getInt(const QString& key);
    QCoro::Task<std::optional<double>> getDouble(const QString& key);
    QCoro::Task<std::optional<bool>> getBool(const QString& key);
    QCoro::Task<std::optional<QStringList>> getStringList(const QString& key);

    // INSERT OR REPLACE of the whole row; raise on failure. A null text is stored as NULL.
    QCoro::Task<> setString(const QString& key, const QString& value);
    QCoro::Task<> setInt(const QString& key, qint64 value);
    QCoro::Task<> setDouble(const QString& key, double value);
    QCoro::Task<> setBool(const QString& key, bool value);
    // setString on a connection the caller holds (on the window's thread: in its write turn).
    static void writeString(sql::Database& db, const QString& key, const QString& value);

    // One row as the typed setters store it.
    struct Row {
        QString key;
        QString value;
        QString type;
    };
    static Row stringRow(const QString& key, const QString& value);
    static Row intRow(const QString& key, qint64 value);
    static Row doubleRow(const QString& key, double value);
    static Row boolRow(const QString& key, bool value);
    // Rows that belong together in one transaction, so one sync: each replaced whole with its time
    // stamps, as the setters do. Raises on failure, with none of them written.
    QCoro::Task<> writeAll(QList<Row> rows);

    // Encodings of the stored texts.
    static QString encodeDouble(double value);
    static std::optional<qint64> decodeInt(const QString& text);
    static std::optional<double> decodeDouble(const QString& text);
    static std::optional<bool> decodeBool(const QString& text);
    static QStringList decodeStringList(const QString& text);

private:
    QCoro::Task<std::optional<QVariant>> valueOf(const QString& key, const QString& type);
    QCoro::Task<> write(const QString& key, const QString& value, const QString& type);
    static void writeOn(sql::Database& db, const QString& key, const QString& value, const QString& type);
};
