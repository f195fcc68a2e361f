#pragma once
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

// The one way out of a report page. The web engine sends every connection its pages make (frames,
// their redirects, fetches, workers, sockets, WebRTC's relays over TCP) through this SOCKS5 gate
// on loopback; WebRTC sends nothing over UDP past it. For each connection the gate resolves the
// name once, on lookup threads of its own (never Qt's, which the program's own calls share),
// judges the answer by the page rule (ReportPage's networks: a web server on the internet, or the
// network of the report's own server) and connects only to an address it judged. Only connections
// from this program (its own sockets or those of its engine's processes, which run the engine's
// own program) are taken.
class ReportGate {
public:
    // Starts the gate and names it in the web engine's flags; must run before the engine starts,
    // which reads them once. Later calls do nothing. False when the gate cannot listen: then no
    // report page may load.
    static bool start();
    static bool started();
    // Where the gate listens on loopback; 0 when it does not.
    static quint16 port();
    // The report's own server: the network of the gate's first answer for its name is allowed
    // besides the internet, for as long as the page lives.
    static void addHome(const QUrl& home);
    static void removeHome(const QUrl& home);

    // Tests: where a judged address is reached (a public-looking address served on loopback).
    // Called on the gate's thread.
    using Route = std::function<QHostAddress(const QHostAddress& judged)>;
    static void setRouteForTesting(Route route);
    // Tests: one line per connection the gate decided ("host:port allowed|refused").
    static QStringList decisions();
    static void clearDecisions();
};
