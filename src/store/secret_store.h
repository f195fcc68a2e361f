#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Secrets (the login password, the mail-service token) live in the platform's credential store.
// Where none is reachable they are kept in memory for this run only: never written in clear,
// never logged.
class SecretStore {
public:
    static QCoro::Task<bool> write(const QString& key, const QString& value);
    static QCoro::Task<std::optional<QString>> read(const QString& key);
    static QCoro::Task<bool> remove(const QString& key);

    // Tests: forget the secrets of the run and try the credential store again.
    static void resetForTesting();
};
