/*
 * Keeps one Socket.IO connection open over a WebSocket and turns its packets into signals. A
 * connection goes from Opening through Handshaking to Connected; a loss goes through drop(), which
 * enters Waiting and starts the retry timer, while close() returns to Idle with no retry. One
 * watchdog timer first limits the connection attempt and, after the open packet, the silence of
 * the server. A message the line refuses is not stored: its pieces stream through
 * RefusedEventScan, which saves just enough to report which message was lost.
 */
#include "sync/socket_io_client.h"

#include "core/debug_log.h"
#include "sync/web_socket_line.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <cmath>

namespace {
// The server's value when it is a whole number of milliseconds in range; else the default (an
// absurd value once made pingInterval + pingTimeout overflow and the watchdog fire at once).
int pingSetting(const QJsonObject& open, const QString& key, int fallback) {
    // A missing key falls back silently, while a present but unusable value is logged. For
    // example, 25000.5 differs from its floor and the text "25000" is no JSON number, so both give
    // the default. The range is tested on the double because converting one that does not fit an
    // int is undefined.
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

// Reads a refused Socket.IO packet as it streams past, holding a few hundred bytes at most: an
// event ("42", an optional ack id, then a JSON array) gives its name (the first element) and, of
// its first argument when that is an object, the start of the member "entity" and the member "id".
struct RefusedEventScan {
    static constexpr qsizetype maxName = 128;
    static constexpr qsizetype maxKey = 64;
    static constexpr qsizetype maxNumber = 40;
    static constexpr qsizetype maxEntityBytes = 4 * SocketIoClient::refusedEntityChars;

    // The buffer that receives the bytes of the current string or number; with None they are
    // passed over.
    enum class Capture { None, Name, Key, Entity, Id };
    qint64 seen = 0;
    bool event = true; // "42", then digits, then the array
    int depth = 0;
    bool objectArgument = false; // the first argument, at depth 2, is an object
    // Index of the current array element, raised by commas at depth 1: 0 is the event name, 1 the
    // first argument.
    int element = 0;             // of the array
    bool expectKey = true;
    bool inString = false;
    bool escape = false;
    Capture capture = Capture::None;
    QByteArray name, key, entity, id;

    // Bytes beyond the limit are dropped, but the scan goes on, since it must still find where the
    // string ends.
    void add(QByteArray& to, char c, qsizetype max) {
        if (to.size() < max)
            to.append(c);
    }
    // All state is in members, so a string, an escape or a number may be split between two pieces.
    void feed(const QByteArray& piece) {
        for (const char c : piece)
            step(c);
    }
    // Example: in 4217["m",{"entity":"x","id":5}] the "42" marks an event and 17 is passed over as
    // the ack id. The bracket opens depth 1, where "m" becomes the name; the comma moves to
    // element 1 and the brace opens depth 2. There the keys steer "x" into entity and 5 into id.
    void step(char c) {
        const qint64 at = seen++;
        if (at < 2) {
            event = event && c == (at == 0 ? '4' : '2');
            return;
        }
        if (!event)
            return;
        if (depth == 0) {
            if (c == '[')
                depth = 1;
            else if (c < '0' || c > '9')
                event = false;
            return;
        }
        // Brackets, commas and colons inside a string must not reach the switch below, or they
        // would upset depth and element. Escapes are stored raw, backslash included, for
        // unescaped() to resolve later.
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"') {
                inString = false;
                capture = Capture::None;
                return;
            }
            if (capture == Capture::Name)
                add(name, c, maxName);
            else if (capture == Capture::Key)
                add(key, c, maxKey);
            else if (capture == Capture::Entity)
                add(entity, c, maxEntityBytes);
            return;
        }
        if (capture == Capture::Id) {
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
                add(id, c, maxNumber);
                return;
            }
            // The byte that ends a number is not consumed: in "id":5} the brace must still lower
            // the depth.
            capture = Capture::None;
        }
        // Members of nested objects lie at depth 3 or more, so an "id" inside one is not mistaken
        // for the message's own.
        const bool inArgument = depth == 2 && objectArgument && element == 1;
        switch (c) {
        case '"':
            inString = true;
            if (depth == 1 && element == 0)
                capture = Capture::Name;
            else if (inArgument && expectKey) {
                key.clear();
                capture = Capture::Key;
            } else if (inArgument && key == "entity")
                capture = Capture::Entity;
            break;
        case '[':
        case '{':
            ++depth;
            if (depth == 2 && element == 1 && c == '{') {
                objectArgument = true;
                expectKey = true;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        case ',':
            if (depth == 1)
                ++element;
            else if (inArgument)
                expectKey = true;
            break;
        case ':':
            if (inArgument)
                expectKey = false;
            break;
        default:
            // Only a bare number is taken: an id given as a string, null or an object leaves the
            // buffer as it was.
            if (inArgument && !expectKey && key == "id" && ((c >= '0' && c <= '9') || c == '-')) {
                id.clear();
                add(id, c, maxNumber);
                capture = Capture::Id;
            }
        }
    }
    // The JSON string content as text, as far as it is whole.
    static QString unescaped(const QByteArray& raw) {
        QByteArray out;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) != '\\') {
                out.append(raw.at(i));
                continue;
            }
            if (i + 1 >= raw.size())
                break;
            const char e = raw.at(++i);
            // Pairs of an escape letter and the character it stands for. The loop steps by two, so
            // it compares letters only, and the character follows at p + 1.
            const char* simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
            const char* found = nullptr;
            for (const char* p = simple; *p; p += 2)
                if (*p == e)
                    found = p + 1;
            if (found) {
                out.append(*found);
            } else if (e == 'u' && i + 4 < raw.size()) {
                bool ok = false;
                const ushort unit = raw.mid(i + 1, 4).toUShort(&ok, 16);
                if (!ok)
                    break;
                out.append(QString(QChar(unit)).toUtf8());
                i += 4;
            } else {
                break;
            }
        }
        QString text = QString::fromUtf8(out);
        // The limit may cut a character of several bytes, which fromUtf8 turns into a replacement
        // character at the end. It is removed, so the text ends at the last whole character.
        while (!text.isEmpty() && text.back() == QChar::ReplacementCharacter)
            text.chop(1);
        return text.left(SocketIoClient::refusedEntityChars);
    }
    QJsonObject data() const {
        QJsonObject out;
        if (!objectArgument)
            return out;
        if (!entity.isEmpty() || key == "entity")
            out.insert(QStringLiteral("entity"), unescaped(entity));
        if (!id.isEmpty()) {
            // The brackets are there because a JSON document is read from an array or object: "5"
            // is parsed as [5]. Text that is no number, such as "-", fails to parse and gives no
            // id.
            const QJsonDocument number = QJsonDocument::fromJson("[" + id + "]");
            if (number.isArray() && !number.array().isEmpty())
                out.insert(QStringLiteral("id"), number.array().first());
        }
        return out;
    }
};

// One set of values shared by all clients and read at the moment of use, so a change applies from
// the next timer or connection on.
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
        // Only Waiting may open from here; in other states an attempt is running or the link was
        // closed.
        if (_state == State::Waiting)
            openSocket();
    });
}

SocketIoClient::~SocketIoClient() {
    if (_socket) {
        // Signals are cut before the abort, so that a closed signal raised by it cannot run drop()
        // on an object being destroyed.
        _socket->disconnect(this);
        _socket->abort();
        delete _socket;
    }
}

// Only scheme, host and port of the given address are used; its path and query are replaced by
// those of Socket.IO. Asking for the websocket transport directly skips the HTTP polling phase.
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

// Doubles the delay for each failure after the first, up to the maximum. With a delay of 1000 and
// a maximum of 5000, failures 0 and 1 give 1000, 2 gives 2000, 3 gives 4000, and 4 reaches 8000
// and is cut to 5000. A delay above the maximum is kept as it is.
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
    // Measured from the start of the last attempt, not from its loss, so a call after a long
    // attempt may open at once. Because the delay includes the backoff, frequent calls cannot
    // shorten it.
    const bool waitedEnough = !_attemptStarted.isValid() || _attemptStarted.elapsed() >= currentDelayMs();
    if (_state == State::Idle || (_state == State::Waiting && waitedEnough)) {
        _retry.stop();
        openSocket();
    }
    // Otherwise a retry is due within the delay.
}

// Does not emit disconnected(): a caller that needs the loss announced does so itself, as
// SocketCommunication::endSession does.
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
    _scan.reset();
    _attemptStarted.start();
    auto* socket = new WebSocketLine(timing().maxMessageBytes, this);
    _socket = socket;
    // The WebSocket is up, but the Engine.IO open packet is still to come; onText accepts that
    // packet only in this state.
    connect(socket, &WebSocketLine::connected, this, [this] { _state = State::Handshaking; });
    connect(socket, &WebSocketLine::textMessage, this, &SocketIoClient::onText);
    connect(socket, &WebSocketLine::closed, this, &SocketIoClient::onClosed);
    connect(socket, &WebSocketLine::refusedBytes, this, [this](const QByteArray& piece) {
        // The server is sending: it is alive.
        if (_pingWindowMs > 0 && (_state == State::Connected || _state == State::Handshaking))
            armWatchdog(_pingWindowMs);
        // Made on the first piece of a refused message; onRefused takes it away at the end, so the
        // next one starts with a fresh scan.
        if (!_scan)
            _scan = std::make_unique<RefusedEventScan>();
        _scan->feed(piece);
    });
    connect(socket, &WebSocketLine::refused, this, &SocketIoClient::onRefused);
    // This limit covers the opening and the wait for the open packet: until that packet sets the
    // ping window, incoming text does not extend it.
    armWatchdog(timing().connectTimeoutMs);
    socket->open(_endpoint);
}

void SocketIoClient::armWatchdog(int ms) {
    // Starting a running timer begins its interval anew, which is how each sign of life postpones
    // the timeout.
    _watchdog.start(qMax(1, ms));
}

void SocketIoClient::sendText(const QString& text) {
    if (_socket)
        _socket->sendText(text);
}

void SocketIoClient::emitEvent(const QString& name, const QJsonValue& data) {
    // An event sent while not connected is dropped, not queued, so whatever every connection needs
    // must be sent from the connected() signal, as the registration is.
    if (_state != State::Connected)
        return;
    const QJsonArray packet{name, data};
    sendText(QStringLiteral("42") + QString::fromUtf8(QJsonDocument(packet).toJson(QJsonDocument::Compact)));
}

// The first character is the Engine.IO packet type; for '4', a message, the second is the
// Socket.IO type. Other types only count as a sign of life.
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
        // Unless the timing overrides it, the server may be silent for one interval plus one
        // timeout: by default 25000 + 20000 = 45000 ms. The bounds in pingSetting keep this sum
        // within an int.
        _pingWindowMs = timing().watchdogMs.value_or(interval + timeout);
        armWatchdog(_pingWindowMs);
        // Asks to join the default namespace. The link counts as Connected only when the server
        // answers with its own "40".
        sendText(QStringLiteral("40"));
    } else if (type == QLatin1Char('2')) { // ping
        // The server ends a connection whose pings stay unanswered.
        sendText(QStringLiteral("3"));
    } else if (type == QLatin1Char('1')) { // Engine.IO close
        drop(QStringLiteral("closed by the server"));
    } else if (type == QLatin1Char('4') && text.size() >= 2) {
        const QChar packet = text.at(1);
        if (packet == QLatin1Char('0')) { // connected to the namespace
            // A repeated answer must not emit connected() again, or the registration and the
            // uploads would start twice on one connection.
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
            // The ack id is skipped and not answered here; messages are confirmed by a separate
            // upload of their own id.
            qsizetype at = 2;
            while (at < text.size() && text.at(at).isDigit())
                ++at;
            const QJsonDocument doc = QJsonDocument::fromJson(text.mid(at).toUtf8());
            if (!doc.isArray() || doc.array().isEmpty() || !doc.array().first().isString())
                return;
            QJsonArray args = doc.array();
            // Taking the name out leaves only the arguments, so the receiver finds the message
            // data as the first element.
            const QString name = args.takeAt(0).toString();
            emit event(name, args);
        }
    }
}

void SocketIoClient::onClosed(const QString& why) {
    drop(QStringLiteral("connection closed (") + why + QLatin1Char(')'));
}

void SocketIoClient::onRefused(const QString& why) {
    // Moved out first, which leaves _scan empty for the next message even when this one is given
    // up below. The connection itself stays open.
    const std::unique_ptr<RefusedEventScan> scan = std::move(_scan);
    if (_pingWindowMs > 0 && (_state == State::Connected || _state == State::Handshaking))
        armWatchdog(_pingWindowMs);
    DebugLog::print(QStringLiteral("Push link: ") + why);
    if (!scan || !scan->event || scan->name.isEmpty())
        return;
    emit refusedEvent(RefusedEventScan::unescaped(scan->name), scan->data(), why);
}

void SocketIoClient::drop(const QString& why) {
    // Makes a second report of the same loss harmless: it neither counts another failure nor
    // restarts the retry timer.
    if (_state == State::Idle || _state == State::Waiting)
        return;
    const bool wasConnected = _state == State::Connected;
    _watchdog.stop();
    _pingWindowMs = 0;
    _scan.reset();
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        // drop() can run inside a signal of this very socket, so the object must outlive the call
        // and is deleted later from the event loop.
        _socket->deleteLater();
        _socket = nullptr;
    }
    _state = State::Waiting;
    if (wasConnected)
        DebugLog::print(QStringLiteral("Push link lost: ") + why);
    // A connection that had lived a while ends a run of failures; one that dropped soon adds to it.
    const bool lived =
        wasConnected && _connectedSince.isValid() && _connectedSince.elapsed() >= timing().stableAfterMs;
    // An attempt that never reached Connected changes nothing here, so the next delay is the same
    // as before it.
    if (lived)
        _failures = 0;
    else if (wasConnected)
        ++_failures;
    // After a connection that had lived, the retry fires as soon as the event loop runs again.
    const int wait = lived ? 0 : currentDelayMs();
    if (wait > timing().reconnectDelayMs)
        DebugLog::print(QStringLiteral("Push link: %1 failed connections in a row, next attempt in %2 ms")
                            .arg(_failures)
                            .arg(wait));
    // Started before disconnected() is emitted, so that a slot that calls close() also stops this
    // retry.
    _retry.start(wait);
    if (wasConnected)
        emit disconnected();
}
