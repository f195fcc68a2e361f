#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// The server environments of the deployment: one table of addresses, the one place that decides
// them. The login and configuration screens write the chosen pair into the settings "serverUrl" and
// "initUrl"; the web-service client reads those settings, and falls back to the production pair
// when none is stored. The push link takes the stored environment's address from the table. At
// each start the stored pair is brought back to the table (renewedAddresses), so that a build
// with other addresses moves both at once on a device that already has a store.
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

// The settings ("serverUrl", "initUrl") to write so that a store's service addresses are those of
// its stored environment in this build's table, as its push link's already are: none when they
// are, or when no environment is stored (addresses set by hand, without a choice, stay). The
// initialisation address that either screen writes for the environment counts as current.
QList<QPair<QString, QString>> renewedAddresses(const std::optional<QString>& environment,
                                                const std::optional<QString>& serverUrl,
                                                const std::optional<QString>& initUrl);

// The namespace under which the server publishes its upload-info service; it does not change
// with the environment.
QString uploadInfoNamespace();
} // namespace Environments
