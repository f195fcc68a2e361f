/*
 * Keeps one fixed table of server addresses, built on first use, and answers the lookups from it.
 * A name is matched exactly against the rows in order, with the first row as the fallback, and the
 * renewal compares stored addresses with the matched row. Nothing here writes a setting; the
 * differences are handed back as key and value pairs.
 */
#include "core/environments.h"

namespace Environments {

const QList<ServerEnvironment>& all() {
    // "Pruebas offline" is the stand-in company server on loopback (tests/standin-server, started
    // by scripts/run with --port 8480 --push-port 3001), so the client runs without a company server;
    // the stand-in also takes (and records) its emergency mails.
    static const QList<ServerEnvironment> table{
        {production, QStringLiteral("https://app.pelmo.co/"), QStringLiteral("https://init.pelmo.co/"),
         QStringLiteral("https://init.pelmo.co/"), QStringLiteral("http://push.pelmo.co:3001"),
         QStringLiteral("https://mail.pelmoapp.com")},
        {testing, QStringLiteral("https://pruebas.pelmo.co/"),
         QStringLiteral("https://pruebas-init.pelmo.co/"), QStringLiteral("https://pruebas-init.pelmo.co/"),
         QStringLiteral("http://pruebas-push.pelmo.co:3001"),
         QStringLiteral("https://pruebas-mail.pelmoapp.com")},
        {offline, QStringLiteral("http://127.0.0.1:8480/"),
         QStringLiteral("http://127.0.0.1:8480/webservices/"), QStringLiteral("http://127.0.0.1:8480/init/"),
         QStringLiteral("http://127.0.0.1:3001"), QStringLiteral("http://127.0.0.1:8480")},
    };
    return table;
}

const ServerEnvironment& byName(const QString& name) {
    for (const auto& e : all())
        if (e.name == name)
            return e;
    return defaultEnvironment();
}

const ServerEnvironment& defaultEnvironment() {
    // The first row of the table is the default, so the table must not be empty and reordering it
    // changes the fallback.
    return all().first();
}

QList<QPair<QString, QString>> renewedAddresses(const std::optional<QString>& environment,
                                                const std::optional<QString>& serverUrl,
                                                const std::optional<QString>& initUrl) {
    QList<QPair<QString, QString>> renewed;
    if (!environment)
        return renewed;
    // A stored name that matches no row gives the production row, so both addresses are then
    // compared with production's.
    const ServerEnvironment& e = byName(*environment);
    // A setting that was never stored compares unequal to any text, so it is listed as well.
    if (serverUrl != e.serverUrl)
        renewed.append({QStringLiteral("serverUrl"), e.serverUrl});
    // In the offline row the two init addresses differ (webservices/ and init/): either one is
    // kept, and anything else is replaced by the login screen's.
    if (initUrl != e.initUrl && initUrl != e.configInitUrl)
        renewed.append({QStringLiteral("initUrl"), e.initUrl});
    return renewed;
}

QString uploadInfoNamespace() {
    return QStringLiteral("http://pelmo.co/webservices/");
}

} // namespace Environments
