/*
 * Opens a TCP or TLS socket, makes the WebSocket upgrade over it, then turns the byte stream into
 * text messages or refusals. Received bytes gather in _in: onReadyRead gives them to readUpgrade
 * until the server agrees, then to readFrames, which passes payload to takePayload and ends each
 * frame with endFrame. _phase steers these steps. A slot may close or delete the line while a
 * signal runs, so the helpers that emit return false when parsing must stop.
 */
#include "sync/web_socket_line.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QStringDecoder>
#include <cstring>

namespace {
// The upgrade answer's head; a real one is a few hundred bytes.
constexpr qsizetype maxUpgradeBytes = 16 * 1024;
// What the socket holds before the line has read it: the server waits (TCP) beyond it.
constexpr qint64 readBufferBytes = 1024 * 1024;
// The text of a close frame and of a ping the server sends back.
constexpr quint64 maxControlBytes = 125;

// Bit 0x8 marks the control opcodes, which is why the code below tests _opcode & 0x8 rather than
// comparing with each one.
enum : quint8 { continuation = 0x0, text = 0x1, binary = 0x2, closing = 0x8, ping = 0x9, pong = 0xA };

// The answer proves that the server read this very key: the SHA-1 is taken over the base64 text of
// the key, not its 16 raw bytes, followed by the protocol's fixed string.
QByteArray acceptFor(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}
} // namespace

WebSocketLine::WebSocketLine(qint64 maxMessageBytes, QObject* parent)
    : QObject(parent), _max(maxMessageBytes) {}

WebSocketLine::~WebSocketLine() {
    // Detaches the socket while the members still exist; as a child object it would otherwise
    // outlive them and could signal into a half-destroyed line.
    abort();
}

void WebSocketLine::open(const QUrl& url) {
    abort();
    _url = url;
    // Set before the connection starts, because fail() ignores errors in the Idle and Closed
    // phases and closed() would then not be emitted.
    _phase = Phase::Connecting;
    const bool secure = url.scheme() == QLatin1String("wss");
    // A plain socket for ws: making a TLS socket loads the TLS library and its certificates, a
    // good part of the start of a signed-in program.
    QTcpSocket* socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    _socket = socket;
    socket->setReadBufferSize(readBufferBytes);
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketLine::onReadyRead);
    // One drop can raise both errorOccurred and disconnected. The first to arrive moves the phase
    // to Closed, so fail() ignores the second and closed() goes out once.
    connect(socket, &QTcpSocket::disconnected, this, [this] { fail(QStringLiteral("connection closed")); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this] { fail(_socket ? _socket->errorString() : QStringLiteral("connection error")); });
    if (secure) {
        auto* tls = static_cast<QSslSocket*>(socket);
        // The request must wait for encrypted(), not connected(): on a TLS socket the latter comes
        // before the handshake is done.
        connect(tls, &QSslSocket::encrypted, this, &WebSocketLine::onSocketReady);
        tls->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        connect(socket, &QTcpSocket::connected, this, &WebSocketLine::onSocketReady);
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
}

void WebSocketLine::abort() {
    _phase = Phase::Closed;
    if (_socket) {
        QTcpSocket* socket = _socket;
        // The member is emptied and the signals are cut before the socket is aborted, so nothing
        // that abort() emits comes back here. Deletion is deferred because this may run inside one
        // of the socket's own signals.
        _socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    _in.clear();
    _message.clear();
    _control.clear();
    _haveHeader = _inMessage = _refusing = false;
}

void WebSocketLine::fail(const QString& why) {
    if (_phase == Phase::Closed || _phase == Phase::Idle)
        return;
    // The state is cleared before the signal, so a slot of closed() may call open() again or
    // delete the line; nothing is touched after the emit.
    abort();
    emit closed(why);
}

void WebSocketLine::onSocketReady() {
    QByteArray nonce(16, Qt::Uninitialized);
    for (char& c : nonce)
        c = char(QRandomGenerator::system()->bounded(256));
    // Kept until the answer arrives, since readUpgrade computes the expected accept value from it.
    _key = nonce.toBase64();
    QByteArray target = _url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (_url.hasQuery())
        target += '?' + _url.query(QUrl::FullyEncoded).toUtf8();
    const int defaultPort = _url.scheme() == QLatin1String("wss") ? 443 : 80;
    QByteArray host = _url.host(QUrl::FullyEncoded).toUtf8();
    // The port is named only when it differs from the scheme's default: ws on port 3000 gives
    // "host:3000", wss on port 443 gives just "host".
    if (_url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(_url.port());
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + _key +
                               "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    _phase = Phase::Upgrading;
    _socket->write(request);
}

void WebSocketLine::onReadyRead() {
    // A slot called from the parsing may delete this object, so self is tested before any member
    // is read in the next round.
    QPointer<WebSocketLine> self(this);
    // Read in rounds of the socket's buffer: what the server sends past it waits in the network.
    while (self && _socket && _socket->bytesAvailable() > 0 &&
           (_phase == Phase::Upgrading || _phase == Phase::Open)) {
        _in += _socket->read(readBufferBytes);
        if (_phase == Phase::Upgrading && !readUpgrade())
            return;
        if (_phase == Phase::Open)
            readFrames();
    }
}

bool WebSocketLine::readUpgrade() {
    // Called again with each new piece until the blank line that ends the head has come; until
    // then false just means "wait", and _in keeps what is there.
    const qsizetype end = _in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_in.size() > maxUpgradeBytes)
            fail(QStringLiteral("the server's upgrade answer is larger than %1 bytes").arg(maxUpgradeBytes));
        return false;
    }
    const QList<QByteArray> lines = _in.left(end).split('\n');
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status.at(0).startsWith("HTTP/1.") || status.at(1) != "101") {
        fail(QStringLiteral("the server did not take the upgrade: ") +
             QString::fromLatin1(lines.first().trimmed().left(200)));
        return false;
    }
    bool accepted = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Header names are compared without regard to case, and trimming also takes off the '\r'
        // that splitting at '\n' leaves behind.
        if (colon > 0 && line.left(colon).trimmed().compare("Sec-WebSocket-Accept", Qt::CaseInsensitive) == 0)
            accepted = line.mid(colon + 1).trimmed() == acceptFor(_key);
    }
    if (!accepted) {
        fail(QStringLiteral("the server's upgrade answer does not match the request"));
        return false;
    }
    // Only the head and its four closing bytes go: the server's first frames may have come in the
    // same read, and readFrames takes them from here.
    _in.remove(0, end + 4);
    _phase = Phase::Open;
    QPointer<WebSocketLine> self(this);
    emit connected();
    return self && _phase == Phase::Open;
}

// Parses as many frames as _in holds, moving the cursor "at" and cutting the used bytes once at
// the end. Header fields and _remaining are members, so a frame may be spread over many reads.
void WebSocketLine::readFrames() {
    QPointer<WebSocketLine> self(this);
    qsizetype at = 0;
    const auto stillOpen = [&] { return self && _phase == Phase::Open; };
    while (stillOpen()) {
        if (!_haveHeader) {
            const auto* b = reinterpret_cast<const uchar*>(_in.constData() + at);
            const qsizetype available = _in.size() - at;
            if (available < 2)
                break;
            const bool masked = b[1] & 0x80;
            const quint8 length7 = b[1] & 0x7F;
            // The header takes 2, 4 or 10 bytes. Nothing is consumed until it is complete, so a
            // header cut in the middle is parsed afresh on the next read.
            const qsizetype headerBytes = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0);
            if (available < headerBytes)
                break;
            quint64 length = length7;
            // The extended length is big-endian: the bytes 0x01 0x00 give 256.
            if (length7 == 126)
                length = (quint64(b[2]) << 8) | b[3];
            else if (length7 == 127) {
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | b[2 + i];
            }
            _fin = b[0] & 0x80;
            _opcode = b[0] & 0x0F;
            if (b[0] & 0x70)
                return fail(QStringLiteral("a frame with reserved bits set"));
            if (masked)
                return fail(QStringLiteral("a masked frame from the server"));
            if (length >> 63)
                return fail(QStringLiteral("a frame of an impossible length"));
            const bool control = _opcode & 0x8;
            if (control && (!_fin || length > maxControlBytes))
                return fail(QStringLiteral("a control frame that is split or too long"));
            if (!control) {
                // Fails in both directions: a continuation with no message begun, and a new
                // message before the last one ended. Control frames skip this test, as they may
                // come between the fragments of a message.
                if ((_opcode == continuation) != _inMessage)
                    return fail(QStringLiteral("a frame out of its message"));
                if (_opcode != continuation) {
                    _inMessage = true;
                    _messageBytes = 0;
                    _message.clear();
                    _refusing = _opcode != text;
                    _refusal = _refusing ? QStringLiteral("a message that is not text") : QString();
                }
            }
            at += headerBytes;
            _haveHeader = true;
            _remaining = length;
            // A frame that alone passes the limit is refused from its header on: none of it is held.
            if (!control && !_refusing && length > quint64(_max - _messageBytes) && !startRefusing())
                return;
        }
        const qint64 take = qint64(qMin<quint64>(_remaining, quint64(_in.size() - at)));
        if (take > 0 && !takePayload(_in.constData() + at, take))
            return;
        at += take;
        _remaining -= quint64(take);
        // The input ran out inside the frame; _haveHeader stays true, so the next read goes on
        // with its payload. An empty frame has nothing remaining and goes straight to endFrame.
        if (_remaining > 0)
            break;
        _haveHeader = false;
        if (!endFrame())
            return;
    }
    if (self && !_in.isEmpty())
        _in.remove(0, qMin(at, _in.size()));
}

bool WebSocketLine::takePayload(const char* data, qint64 size) {
    // Control payload has its own buffer, so a ping amid a fragmented message leaves _message
    // untouched.
    if (_opcode & 0x8) {
        _control.append(data, size);
        return true;
    }
    _messageBytes += size;
    if (!_refusing && _messageBytes > _max && !startRefusing())
        return false;
    if (!_refusing) {
        _message.append(data, size);
        return true;
    }
    QPointer<WebSocketLine> self(this);
    emit refusedBytes(QByteArray(data, size));
    return self && _phase == Phase::Open;
}

bool WebSocketLine::startRefusing() {
    // Past the limit: what was held goes out with the rest, and nothing more is held.
    _refusing = true;
    _refusal = QStringLiteral("a message from the server was larger than %1 bytes and was refused").arg(_max);
    const QByteArray held = std::exchange(_message, QByteArray());
    if (held.isEmpty())
        return true;
    QPointer<WebSocketLine> self(this);
    emit refusedBytes(held);
    return self && _phase == Phase::Open;
}

bool WebSocketLine::endFrame() {
    QPointer<WebSocketLine> self(this);
    if (_opcode & 0x8) {
        const QByteArray payload = std::exchange(_control, QByteArray());
        if (_opcode == ping) {
            // A pong must carry the ping's payload back unchanged.
            sendFrame(pong, payload);
        } else if (_opcode == closing) {
            sendFrame(closing, payload.left(2));
            fail(QStringLiteral("closed by the server"));
            return false;
        }
        return true;
    }
    if (!_fin)
        return true;
    _inMessage = false;
    if (!_refusing) {
        // Decoding waits for the whole message because a character's bytes may be split between
        // two frames.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(_message);
        if (!utf8.hasError()) {
            _message.clear();
            emit textMessage(decoded);
            return self && _phase == Phase::Open;
        }
        _refusal = QStringLiteral("a message from the server is not UTF-8 text and was refused");
        emit refusedBytes(std::exchange(_message, QByteArray()));
        if (!self || _phase != Phase::Open)
            return false;
    }
    // Reset before the signal, so that the next message starts clean whatever the slot does.
    _refusing = false;
    emit refused(_refusal);
    return self && _phase == Phase::Open;
}

void WebSocketLine::sendText(const QString& message) {
    if (_phase == Phase::Open)
        sendFrame(text, message.toUtf8());
}

// Writes one unfragmented frame. The payload length picks the header form: 2 bytes give the single
// length byte 0x82, while 300 bytes give 0xFE 0x01 0x2C. The reserve of 14 covers the largest
// header, 2 + 8 + 4 bytes.
void WebSocketLine::sendFrame(quint8 opcode, const QByteArray& payload) {
    if (!_socket)
        return;
    QByteArray frame;
    frame.reserve(payload.size() + 14);
    frame.append(char(0x80 | opcode));
    const quint64 length = quint64(payload.size());
    if (length < 126) {
        frame.append(char(0x80 | length));
    } else if (length <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((length >> (8 * i)) & 0xFF));
    }
    // The protocol requires a client to mask each frame with a fresh, unpredictable key; the
    // server undoes the XOR with the four bytes sent ahead of the payload.
    const quint32 maskKey = QRandomGenerator::system()->generate();
    char mask[4];
    std::memcpy(mask, &maskKey, 4);
    frame.append(mask, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame[start + i] = char(frame[start + i] ^ mask[i % 4]);
    _socket->write(frame);
}
