#pragma once
#include <QList>
#include <QString>

// The server environments of the deployment: one table of addresses. The login and configuration
// screens write the chosen pair into the settings "serverUrl" and "initUrl"; the web-service client
// reads those settings, and falls back to the production pair when none is stored.
struct ServerEnvironment {
    QString name;           // the value of the setting "environment"
    QString serverUrl;      // base of the command and upload-info services, connectivity target
    QString initUrl;        // base of the init service, as the login screen writes it
    QString configInitUrl;  // base of the init service, as the configuration screen writes it
    QString pushUrl;        // the push link's address (scheme http, port 3001)
    QString mailServiceUrl; // base of the emergency mail service (scheme, host, port)
};

namespace Environments {
inline const QString production = QStringLiteral("Producción");
inline const QString testing = QStringLiteral("Pruebas");
inline const QString offline = QStringLiteral("Pruebas offline");

// The three environments in the order of the choice lists.
const QList<ServerEnvironment>& all();
// The environment of that name; the production one for an unknown or empty name.
const ServerEnvironment& byName(const QString& name);
const ServerEnvironment& defaultEnvironment();

// The namespace under which the server publishes its upload-info service; it does not change
// with the environment.
QString uploadInfoNamespace();
} // namespace Environments
