#pragma once
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <optional>

class QWebSocket;

// A Socket.IO 5 client (Engine.IO 4, WebSocket transport only) on the default namespace: it
// connects, answers the server's pings, emits events without acknowledgement, and reports the
// events that the server sends. A line that drops is opened again at once and then every
// reconnect delay, without limit. A server that sends nothing for pingInterval + pingTimeout is
// taken as gone.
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
    };
    static Timing& timing();

    // http://host:port and https://host:port (which goes over wss); the path "/socket.io/".
    explicit SocketIoClient(const QUrl& address, QObject* parent = nullptr);
    ~SocketIoClient() override;

    // The WebSocket address that a server address gives.
    static QUrl endpointFor(const QUrl& address);

    // Starts connecting unless connected or already opening; a waiting retry is made at once.
    void connectToServer();
    bool isConnected() const { return _state == State::Connected; }
    // "42[name,data]"; dropped while not connected (Socket.IO buffers, but nothing here needs it).
    void emitEvent(const QString& name, const QJsonValue& data);

signals:
    void connected();
    void disconnected();
    void event(const QString& name, const QJsonArray& arguments);

private:
    enum class State { Idle, Opening, Handshaking, Connected, Waiting };
    void openSocket();
    void onText(const QString& text);
    void onClosed();
    void drop(const QString& why);
    void armWatchdog(int ms);
    void sendText(const QString& text);

    QUrl _endpoint;
    QPointer<QWebSocket> _socket;
    State _state = State::Idle;
    QTimer _watchdog;
    QTimer _retry;
    int _pingWindowMs = 0;
};
