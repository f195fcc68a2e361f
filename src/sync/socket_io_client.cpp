#include "sync/socket_io_client.h"

#include "core/debug_log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>
#include <cmath>

namespace {
// The server's value when it is a whole number of milliseconds in range; else the default (an
// absurd value once made pingInterval + pingTimeout overflow and the watchdog fire at once).
int pingSetting(const QJsonObject& open, const QString& key, int fallback) {
    const QJsonValue value = open.value(key);
    if (value.isUndefined())
        return fallback;
    const double ms = value.toDouble(-1);
    if (value.isDouble() && ms >= SocketIoClient::minPingMs && ms <= SocketIoClient::maxPingMs &&
        ms == std::floor(ms))
        return int(ms);
    DebugLog::print(QStringLiteral("Push link: %1 out of range, %2 ms used").arg(key).arg(fallback));
    return fallback;
}
} // namespace

SocketIoClient::Timing& SocketIoClient::timing() {
    static Timing t;
    return t;
}

SocketIoClient::SocketIoClient(const QUrl& address, QObject* parent)
    : QObject(parent), _endpoint(endpointFor(address)) {
    _watchdog.setSingleShot(true);
    _retry.setSingleShot(true);
    // A coarse timer may fire up to 5% early: the delay between attempts is a lower bound.
    _retry.setTimerType(Qt::PreciseTimer);
    connect(&_watchdog, &QTimer::timeout, this,
            [this] { drop(QStringLiteral("no answer from the server")); });
    connect(&_retry, &QTimer::timeout, this, [this] {
        if (_state == State::Waiting)
            openSocket();
    });
}

SocketIoClient::~SocketIoClient() {
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        delete _socket;
    }
}

QUrl SocketIoClient::endpointFor(const QUrl& address) {
    QUrl url;
    const QString scheme = address.scheme().toLower();
    url.setScheme(scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? QStringLiteral("wss")
                                                                                     : QStringLiteral("ws"));
    url.setHost(address.host());
    url.setPort(address.port(scheme == QLatin1String("https") ? 443 : 80));
    url.setPath(QStringLiteral("/socket.io/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("EIO"), QStringLiteral("4"));
    query.addQueryItem(QStringLiteral("transport"), QStringLiteral("websocket"));
    url.setQuery(query);
    return url;
}

int SocketIoClient::backoffMs(int failures, int delayMs, int maxDelayMs) {
    qint64 wait = delayMs;
    for (int i = 1; i < failures && wait < maxDelayMs; ++i)
        wait *= 2;
    return int(qMin<qint64>(wait, qMax(delayMs, maxDelayMs)));
}

int SocketIoClient::currentDelayMs() const {
    return backoffMs(_failures, timing().reconnectDelayMs, timing().maxReconnectDelayMs);
}

void SocketIoClient::connectToServer() {
    const bool waitedEnough = !_attemptStarted.isValid() || _attemptStarted.elapsed() >= currentDelayMs();
    if (_state == State::Idle || (_state == State::Waiting && waitedEnough)) {
        _retry.stop();
        openSocket();
    }
    // Otherwise a retry is due within the delay.
}

void SocketIoClient::close() {
    _watchdog.stop();
    _retry.stop();
    _pingWindowMs = 0;
    _state = State::Idle;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
    }
}

void SocketIoClient::openSocket() {
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
    }
    _state = State::Opening;
    _opened = false;
    _attemptStarted.start();
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(quint64(timing().maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(timing().maxMessageBytes));
    _socket = socket;
    connect(socket, &QWebSocket::connected, this, [this] { _state = State::Handshaking; });
    connect(socket, &QWebSocket::textMessageReceived, this, &SocketIoClient::onText);
    connect(socket, &QWebSocket::disconnected, this, &SocketIoClient::onClosed);
    armWatchdog(timing().connectTimeoutMs);
    socket->open(_endpoint);
}

void SocketIoClient::armWatchdog(int ms) {
    _watchdog.start(qMax(1, ms));
}

void SocketIoClient::sendText(const QString& text) {
    if (_socket)
        _socket->sendTextMessage(text);
}

void SocketIoClient::emitEvent(const QString& name, const QJsonValue& data) {
    if (_state != State::Connected)
        return;
    const QJsonArray packet{name, data};
    sendText(QStringLiteral("42") + QString::fromUtf8(QJsonDocument(packet).toJson(QJsonDocument::Compact)));
}

void SocketIoClient::onText(const QString& text) {
    if (text.isEmpty())
        return;
    // Every packet from the server shows it is alive.
    if (_pingWindowMs > 0 && (_state == State::Connected || _state == State::Handshaking))
        armWatchdog(_pingWindowMs);
    const QChar type = text.at(0);
    if (type == QLatin1Char('0')) { // Engine.IO open: once, as the first packet of a connection
        if (_state != State::Handshaking || _opened) {
            DebugLog::print(QStringLiteral("Push link: open packet after the handshake ignored"));
            return;
        }
        _opened = true;
        const QJsonObject open = QJsonDocument::fromJson(text.mid(1).toUtf8()).object();
        const int interval = pingSetting(open, QStringLiteral("pingInterval"), 25000);
        const int timeout = pingSetting(open, QStringLiteral("pingTimeout"), 20000);
        _pingWindowMs = timing().watchdogMs.value_or(interval + timeout);
        armWatchdog(_pingWindowMs);
        sendText(QStringLiteral("40"));
    } else if (type == QLatin1Char('2')) { // ping
        sendText(QStringLiteral("3"));
    } else if (type == QLatin1Char('1')) { // Engine.IO close
        drop(QStringLiteral("closed by the server"));
    } else if (type == QLatin1Char('4') && text.size() >= 2) {
        const QChar packet = text.at(1);
        if (packet == QLatin1Char('0')) { // connected to the namespace
            if (_state != State::Connected) {
                _state = State::Connected;
                _connectedSince.start();
                emit connected();
            }
        } else if (packet == QLatin1Char('1')) { // namespace disconnect
            drop(QStringLiteral("disconnected by the server"));
        } else if (packet == QLatin1Char('4')) { // connect error
            drop(QStringLiteral("connection refused: ") + text.mid(2));
        } else if (packet == QLatin1Char('2')) { // event, perhaps with an ack id before the array
            qsizetype at = 2;
            while (at < text.size() && text.at(at).isDigit())
                ++at;
            const QJsonDocument doc = QJsonDocument::fromJson(text.mid(at).toUtf8());
            if (!doc.isArray() || doc.array().isEmpty() || !doc.array().first().isString())
                return;
            QJsonArray args = doc.array();
            const QString name = args.takeAt(0).toString();
            emit event(name, args);
        }
    }
}

void SocketIoClient::onClosed() {
    if (_socket && _socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        const QString why =
            QStringLiteral("a message from the server was larger than %1 bytes and was refused")
                .arg(timing().maxMessageBytes);
        DebugLog::print(QStringLiteral("Push link: ") + why);
        drop(why, true);
        return;
    }
    drop(QStringLiteral("connection closed"));
}

void SocketIoClient::drop(const QString& why, bool refusedMessage) {
    if (_state == State::Idle || _state == State::Waiting)
        return;
    const bool wasConnected = _state == State::Connected;
    _watchdog.stop();
    _pingWindowMs = 0;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        _socket->deleteLater();
        _socket = nullptr;
    }
    _state = State::Waiting;
    if (wasConnected)
        DebugLog::print(QStringLiteral("Push link lost: ") + why);
    // A connection that had lived a while ends a run of failures; one that dropped soon, or whose
    // message was refused (the server sends it anew on the next connect), adds to it.
    const bool lived =
        wasConnected && _connectedSince.isValid() && _connectedSince.elapsed() >= timing().stableAfterMs;
    if (lived)
        _failures = refusedMessage ? 1 : 0;
    else if (wasConnected || refusedMessage)
        ++_failures;
    const int wait = lived && !refusedMessage ? 0 : currentDelayMs();
    if (wait > timing().reconnectDelayMs)
        DebugLog::print(QStringLiteral("Push link: %1 failed connections in a row, next attempt in %2 ms")
                            .arg(_failures)
                            .arg(wait));
    _retry.start(wait);
    if (wasConnected)
        emit disconnected();
}
