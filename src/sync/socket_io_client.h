#pragma once
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>

class WebSocketLine;
struct RefusedEventScan;

// A Socket.IO 5 client (Engine.IO 4, WebSocket transport only) on the default namespace: it
// connects, answers the server's pings, emits events without acknowledgement, and reports the
// events that the server sends. A line that drops after it had lived a while is opened again at
// once; a line that drops soon after it came up, or never came up, is opened again after the
// reconnect delay, without limit, so that a server that drops every client at once sees at most
// one attempt per delay. A server that sends nothing for pingInterval + pingTimeout is taken as
// gone. A message the client will not take (larger than the limit, not UTF-8 text) is read past
// without being held and refused once (refusedEvent), and the line goes on with the next one.
// Connections that fail again and again (dropped soon after they came up) make the delay grow, up
// to the longest delay.
class SocketIoClient : public QObject {
    Q_OBJECT
public:
    // Time limits; tests shorten them.
    struct Timing {
        int reconnectDelayMs = 2000;
        // Limit for the WebSocket handshake and the Engine.IO open packet.
        int connectTimeoutMs = 20000;
        // When set, replaces pingInterval + pingTimeout of the server's open packet.
        std::optional<int> watchdogMs;
        // A connection that lived this long is opened again at once after it drops.
        int stableAfterMs = 10000;
        // The largest message (and frame) taken from the server.
        qint64 maxMessageBytes = 16 * 1024 * 1024;
        // The longest wait between attempts after failed connections.
        int maxReconnectDelayMs = 5 * 60 * 1000;
    };
    // The wait before the next attempt after `failures` failed connections in a row: the delay,
    // doubled for each failure after the first, never more than the longest delay.
    static int backoffMs(int failures, int delayMs, int maxDelayMs);
    // The accepted range of the server's pingInterval and pingTimeout (each); a value outside it
    // gives way to the Engine.IO default.
    static constexpr int minPingMs = 1;
    static constexpr int maxPingMs = 3600 * 1000;
    static Timing& timing();

    // http://host:port and https://host:port (which goes over wss); the path "/socket.io/".
    explicit SocketIoClient(const QUrl& address, QObject* parent = nullptr);
    ~SocketIoClient() override;

    // The WebSocket address that a server address gives.
    static QUrl endpointFor(const QUrl& address);

    // Starts connecting unless connected or already opening. A waiting retry is made at once only
    // when the last attempt began at least the current wait ago.
    void connectToServer();
    bool isConnected() const { return _state == State::Connected; }
    // Closes the line for good: no retry, no signal.
    void close();
    // "42[name,data]"; dropped while not connected (Socket.IO buffers, but nothing here needs it).
    void emitEvent(const QString& name, const QJsonValue& data);

signals:
    void connected();
    void disconnected();
    void event(const QString& name, const QJsonArray& arguments);
    // A message the client did not take: what its first bytes and the end tell of it (the event's
    // name, and of its first argument's members the beginning of "entity", cut at
    // refusedEntityChars, and "id"), and why it was refused.
    void refusedEvent(const QString& name, const QJsonObject& data, const QString& why);

public:
    static constexpr int refusedEntityChars = 512;

private:
    enum class State { Idle, Opening, Handshaking, Connected, Waiting };
    void openSocket();
    void onText(const QString& text);
    void onClosed(const QString& why);
    void onRefused(const QString& why);
    void drop(const QString& why);
    int currentDelayMs() const;
    void armWatchdog(int ms);
    void sendText(const QString& text);

    QUrl _endpoint;
    QPointer<WebSocketLine> _socket;
    std::unique_ptr<RefusedEventScan> _scan; // of the message being refused
    State _state = State::Idle;
    QTimer _watchdog;
    QTimer _retry;
    int _pingWindowMs = 0;
    bool _opened = false;          // the Engine.IO open packet of this connection was taken
    int _failures = 0;             // failed connections in a row
    QElapsedTimer _attemptStarted; // the last openSocket()
    QElapsedTimer _connectedSince; // the last namespace connect
};
