/*
 * Runs one HTTP/1.1 request over a socket of its own and passes the reply to the handlers piece by
 * piece. start() connects, send() writes the request, and the socket's signals then drive
 * onReadyRead and consume, where _phase tells what the next byte means. _end leaves Running once,
 * in finish(), which closes the socket and emits finished(); the loops test it again because a
 * handler may stop the exchange in the middle of a read. A process-wide table of open exchanges
 * and their threads lets stopAll and the exit routine find those of the calling thread.
 */
#include "net/http_exchange.h"

#include "core/inflater.h"

#include <QCoreApplication>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cctype>
#include <cstring>

namespace {

// What a server can make the reader hold outside the body.
constexpr qsizetype kHeadBytes = 64 * 1024;    // status line and headers (the trailer likewise)
constexpr qsizetype kChunkLineBytes = 4096;    // a chunk-size line, extensions included
constexpr qsizetype kSocketBuffer = 64 * 1024; // read from the network ahead of the reader

// Takes off "\r\n" as well as a bare "\n", so both line endings are accepted throughout the reply.
QByteArray withoutLineEnd(QByteArray line) {
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// At most 18 digits, so the largest value, 999999999999999999, still fits a qint64 and the later
// conversion cannot overflow. Signs, blanks and empty text are refused.
bool allDigits(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Fifteen hexadecimal digits give at most 2^60 - 1, which fits a qint64. A sign or a "0x" prefix
// is refused.
bool hexNumber(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (const char c : text)
        if (!std::isxdigit(uchar(c)))
            return false;
    return true;
}

// send() joins names and values into the head unescaped; a line break in one would end its line
// and turn the rest into another header.
bool unsafeInHeader(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

} // namespace

// Content-Encoding gzip or deflate, inflated in pieces of bounded size.
struct HttpExchange::Decoder {
    explicit Decoder(bool gzip) : gzip(gzip) {}
    bool gzip;
    Inflater inflater;
    QByteArray start; // "deflate": the first bytes, until they tell whether the zlib wrapper is there
};

namespace {
// The exchanges that hold a socket, each with its thread. Never freed: an exchange may end after
// every static is gone.
struct Open {
    QMutex mutex;
    QHash<HttpExchange*, QThread*> exchanges;
};
Open& openExchanges() {
    static auto* all = new Open;
    return *all;
}
// The open exchanges of the calling thread.
QList<HttpExchange*> openHere() {
    // The keys are copied so that the lock is released before the caller closes anything:
    // closeSocket takes the same mutex, which is not recursive.
    Open& open = openExchanges();
    QMutexLocker lock(&open.mutex);
    return open.exchanges.keys(QThread::currentThread());
}
// Compares the pointer without following it, so it can be asked about an exchange that has been
// freed meanwhile.
bool stillOpen(HttpExchange* x) {
    Open& open = openExchanges();
    QMutexLocker lock(&open.mutex);
    return open.exchanges.contains(x);
}
} // namespace

HttpExchange::HttpExchange(Request request) : _request(std::move(request)) {}

HttpExchange::~HttpExchange() {
    // An exchange destroyed while running closes its socket but does not emit finished().
    closeSocket();
}

void HttpExchange::closeSocket(bool atExit) {
    if (!_socket)
        return;
    {
        Open& open = openExchanges();
        QMutexLocker lock(&open.mutex);
        open.exchanges.remove(this);
    }
    // Disconnected before the abort, which can itself emit disconnected and would lead back into
    // onError.
    _socket->disconnect(this);
    _socket->abort();
    // Deleted later while events run: this may be inside one of the socket's signals. While the
    // program ends nothing runs, and nothing would delete it later (the application's clean-up
    // routines run before it counts as closing down).
    if (!atExit && QCoreApplication::instance() && !QCoreApplication::closingDown())
        _socket->deleteLater();
    else
        delete _socket;
    _socket = nullptr;
}

void HttpExchange::closeAllAtExit() {
    // An exchange still waiting when the program ends is never resumed. Its socket (and any host
    // lookup of it) is closed among the application's clean-up routines, while Qt's host lookup
    // service still exists: a lookup ended after that service is gone reaches freed objects.
    for (HttpExchange* x : openHere())
        if (stillOpen(x))
            x->closeSocket(true);
}

int HttpExchange::openCount() {
    Open& open = openExchanges();
    QMutexLocker lock(&open.mutex);
    return int(open.exchanges.size());
}

void HttpExchange::stopAll() {
    // One exchange's end may end (and free) another of this thread: each is asked whether it is
    // still open first.
    for (HttpExchange* x : openHere())
        if (stillOpen(x))
            x->stop();
}

// Either handler may be empty and is then skipped. One that returns false ends the exchange as
// Stopped.
void HttpExchange::setHandlers(HeadHandler head, BodyHandler body) {
    _onHead = std::move(head);
    _onBody = std::move(body);
}

// The first header of that name wins. A missing header and an empty value both come back empty.
QByteArray HttpExchange::header(QByteArrayView name) const {
    for (const auto& [n, v] : _headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

void HttpExchange::start() {
    const QString scheme = _request.url.scheme().toLower();
    const bool tls = scheme == QLatin1String("https");
    QString refusal;
    if (!tls && scheme != QLatin1String("http"))
        refusal = QStringLiteral("Protocol \"%1\" is unknown").arg(scheme);
    else if (_request.url.host().isEmpty())
        refusal = QStringLiteral("The address names no host");
    for (const auto& [name, value] : _request.headers)
        if (unsafeInHeader(name) || unsafeInHeader(value))
            refusal = QStringLiteral("A request header holds a line break");
    if (!refusal.isEmpty()) {
        // Posted through the event loop so that finished() comes after start() has returned, as it
        // does for a network failure. With this object as context, the call is dropped if the
        // exchange is destroyed first.
        QTimer::singleShot(0, this, [this, refusal] { finish(End::Protocol, refusal); });
        return;
    }
    // The static's initialiser registers the exit routine once per process, at the first exchange
    // that gets past the checks.
    static const bool closedAtExit = (qAddPostRoutine(&HttpExchange::closeAllAtExit), true);
    Q_UNUSED(closedAtExit);
    _buffer.resize(kSocketBuffer);
    const QString host = _request.url.host();
    const quint16 port = quint16(_request.url.port(tls ? 443 : 80));
    if (tls) {
        auto* ssl = new QSslSocket;
        _socket = ssl;
        // Waits for the handshake, not just the connection, before anything of the request is
        // written.
        connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::send);
        // Reported, never ignored: the handshake then fails and the exchange with it.
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            for (const QSslError& e : errors)
                _sslErrors << e.errorString();
        });
    } else {
        _socket = new QTcpSocket;
        connect(_socket, &QTcpSocket::connected, this, &HttpExchange::send);
    }
    {
        Open& open = openExchanges();
        QMutexLocker lock(&open.mutex);
        open.exchanges.insert(this, QThread::currentThread());
    }
    // A small buffer: the socket stops reading the network while the bytes it holds are not taken.
    _socket->setReadBufferSize(kSocketBuffer);
    connect(_socket, &QIODevice::readyRead, this, &HttpExchange::onReadyRead);
    connect(_socket, &QIODevice::bytesWritten, this, &HttpExchange::progress);
    connect(_socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onError);
    // One close may be reported through both signals. The first to end the exchange counts, since
    // onError returns at once when _end is set.
    connect(_socket, &QAbstractSocket::disconnected, this, &HttpExchange::onError);
    if (tls)
        static_cast<QSslSocket*>(_socket)->connectToHostEncrypted(host, port);
    else
        _socket->connectToHost(host, port);
}

void HttpExchange::stop() {
    finish(End::Stopped);
}

void HttpExchange::send() {
    const QUrl& url = _request.url;
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl returns an IPv6 host without brackets; the Host header needs them to tell the address
    // from the port, as in "[::1]:8080".
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != (tls ? 443 : 80))
        host += ':' + QByteArray::number(url.port());
    QByteArray head = _request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : _request.headers)
        head += name + ": " + value + "\r\n";
    // The order on the wire is body, file, bodyEnd. With 200, 5000 and 40 bytes the length sent is
    // 5240; without a file, bodyEnd is neither counted nor written.
    qint64 length = _request.body.size();
    if (_request.bodyFile) {
        // The length below counts the whole file, so reading must begin at its start wherever the
        // device stands now.
        if (!_request.bodyFile->seek(0)) {
            fail(End::Protocol,
                 QStringLiteral("The request body cannot be read: ") + _request.bodyFile->errorString());
            return;
        }
        length += _request.bodyFile->size() + _request.bodyEnd.size();
    }
    // A POST with an empty body still states a length of 0, while a GET without a body sends no
    // such header.
    if (_request.method == "POST" || length > 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // What the network manager sent before; servers may rely on it.
    head += "Accept-Encoding: gzip, deflate\r\nAccept-Language: en-US,*\r\nUser-Agent: Mozilla/5.0\r\n"
            "Connection: close\r\n\r\n";
    _socket->write(head);
    _socket->write(_request.body);
    _request.body = QByteArray(); // the socket holds it now
    if (_request.bodyFile) {
        _bodyLeft = true;
        // The direct call queues the first pieces; after that, each report of written bytes makes
        // room for more.
        connect(_socket, &QIODevice::bytesWritten, this, &HttpExchange::sendMore);
        sendMore();
    }
}

void HttpExchange::sendMore() {
    // Only a little ahead of the network: the rest stays in the file.
    constexpr qint64 kAhead = 1 << 20;
    constexpr qint64 kPiece = 256 * 1024;
    QIODevice* file = _request.bodyFile.get();
    // A piece is added while less than 1 MiB is waiting, so the queue stays under 1 MiB plus 256
    // KiB. _end is tested before the socket because finish() leaves _socket null.
    while (_bodyLeft && _end == End::Running && _socket->bytesToWrite() < kAhead) {
        if (file->atEnd()) {
            _socket->write(_request.bodyEnd);
            _bodyLeft = false;
            break;
        }
        const QByteArray piece = file->read(kPiece);
        // Nothing read although the end was not reached means a read error. The promised
        // Content-Length can no longer be met, so the exchange fails.
        if (piece.isEmpty()) {
            fail(End::Protocol, QStringLiteral("The request body cannot be read: ") + file->errorString());
            return;
        }
        _socket->write(piece);
    }
}

void HttpExchange::onReadyRead() {
    bool any = false;
    // consume may end the exchange and set _socket to null, so _end must be tested first on each
    // turn.
    while (_end == End::Running && _socket->bytesAvailable() > 0) {
        const qint64 got = _socket->read(_buffer.data(), _buffer.size());
        if (got <= 0)
            break;
        any = true;
        if (!consume(_buffer.constData(), qsizetype(got)))
            break;
    }
    // Emitted once for the whole batch of reads, and not after the exchange has ended.
    if (any && _end == End::Running)
        emit progress();
}

void HttpExchange::onError() {
    if (_end != End::Running)
        return;
    onReadyRead(); // what came before the close
    if (_end != End::Running)
        return;
    switch (_phase) {
    case Phase::Body:
        // Without a stated length, a close by the server is the normal end, and UnknownSocketError
        // is what the socket reports when no error was set. Any other error may have cut the body
        // short.
        if (_untilClose) {
            const QAbstractSocket::SocketError e = _socket->error();
            if (e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::UnknownSocketError)
                endOfBody(); // the close is the end
            else
                finish(End::Broken, _socket->errorString());
            return;
        }
        // _wireBody counts bytes before decompression, as Content-Length does, so the two numbers
        // can be compared.
        finish(End::Broken,
               QStringLiteral("The reply ended after %1 of its %2 bytes").arg(_wireBody).arg(_contentLength));
        return;
    // A chunked reply is whole only after the blank line that follows its last chunk; a close
    // before that is an error even if all the data has come.
    case Phase::Chunk:
    case Phase::ChunkData:
    case Phase::ChunkDataEnd:
    case Phase::Trailer:
        finish(End::Broken,
               QStringLiteral("The reply ended in the middle of its chunks, after %1 bytes").arg(_wireBody));
        return;
    case Phase::Head:
    case Phase::Over:
        break;
    }
    // Only a failure before the body gets here. The collected certificate errors come first as the
    // most precise; bytes of a head already read mean that the connection was cut off during the
    // reply.
    QString message = _socket->errorString();
    if (!_sslErrors.isEmpty())
        message = QStringLiteral("SSL handshake failed: ") + _sslErrors.join(QStringLiteral(", "));
    else if (_socket->error() == QAbstractSocket::SslHandshakeFailedError)
        message = QStringLiteral("SSL handshake failed: ") + message;
    else if (_socket->error() == QAbstractSocket::UnknownSocketError || _headRead > 0 || !_line.isEmpty())
        message = QStringLiteral("The connection closed before the reply's header was whole");
    finish(End::Broken, message);
}

// Returns false so that the parsing methods can report an error and stop reading in one return
// statement.
bool HttpExchange::fail(End end, QString message) {
    finish(end, std::move(message));
    return false;
}

// The first result stands and later calls do nothing. _end is set before the socket is closed and
// the signal sent, so code that comes back in here finds the exchange over.
void HttpExchange::finish(End end, QString message) {
    if (_end != End::Running)
        return;
    _end = end;
    _error = std::move(message);
    _phase = Phase::Over;
    closeSocket();
    emit finished();
}

// The reply may be split at any byte: _phase, _line and _left carry the state from one call to the
// next. False tells onReadyRead to stop reading.
bool HttpExchange::consume(const char* data, qsizetype n) {
    while (n > 0 && _end == End::Running) {
        switch (_phase) {
        case Phase::Head:
            if (!readHead(data, n))
                return false;
            break;
        case Phase::Body: {
            // With 300 bytes left and 1000 at hand, 300 are taken and the exchange ends, so
            // surplus bytes do not reach the handler.
            const qsizetype take = _untilClose ? n : qsizetype(qMin<qint64>(n, _left));
            if (!body(data, take))
                return false;
            data += take;
            n -= take;
            // _left is counted down only when a length is known; for a body read until the close
            // it holds -1.
            if (!_untilClose && (_left -= take) == 0)
                return endOfBody();
            break;
        }
        case Phase::ChunkData: {
            const qsizetype take = qsizetype(qMin<qint64>(n, _left));
            if (!body(data, take))
                return false;
            data += take;
            n -= take;
            if ((_left -= take) == 0)
                _phase = Phase::ChunkDataEnd;
            break;
        }
        case Phase::Chunk:
        case Phase::ChunkDataEnd:
        case Phase::Trailer: {
            const bool trailer = _phase == Phase::Trailer;
            // The trailer's bound covers all its lines together, while each chunk-size line has
            // the full bound to itself.
            const qsizetype bound = trailer ? kHeadBytes - _headRead : kChunkLineBytes;
            bool whole = false;
            if (!takeLine(data, n, bound, whole))
                return trailer ? fail(End::HeadTooLarge, QStringLiteral("The reply's trailer is larger than "
                                                                        "the limit of %1 bytes")
                                                             .arg(kHeadBytes))
                               : fail(End::Protocol,
                                      QStringLiteral("A chunk-size line is longer than %1 bytes").arg(bound));
            // The part read so far stays in _line, and the loop ends because takeLine has used up
            // the input.
            if (!whole)
                break;
            if (trailer)
                _headRead += _line.size();
            const QByteArray line = withoutLineEnd(std::exchange(_line, QByteArray()));
            if (_phase == Phase::ChunkDataEnd) {
                // Only the line end that closes a chunk's data may stand here.
                if (!line.isEmpty())
                    return fail(End::Protocol, QStringLiteral("A chunk is longer than its size says"));
                _phase = Phase::Chunk;
            } else if (_phase == Phase::Trailer) {
                // Trailer lines are read and dropped; the blank one ends the reply.
                if (line.isEmpty())
                    return endOfBody();
            } else {
                // An extension is ignored: "1A;name=x" is read as 1A, a chunk of 26 bytes.
                const qsizetype semicolon = line.indexOf(';');
                const QByteArray size = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
                if (!hexNumber(size))
                    return fail(End::Protocol, QStringLiteral("A chunk size is not a hexadecimal number"));
                const qint64 value = size.toLongLong(nullptr, 16);
                _left = value;
                _phase = value == 0 ? Phase::Trailer : Phase::ChunkData;
                _headRead = 0; // the trailer has a bound of its own
            }
            break;
        }
        case Phase::Over:
            return true; // bytes after the reply are ignored
        }
    }
    return _end == End::Running;
}

// Moves data and n past what it takes: up to and including the line feed, or everything if there
// is none. False means only that the bound is exceeded: with 4090 bytes held and 8 more to take,
// 4098 is over 4096.
bool HttpExchange::takeLine(const char*& data, qsizetype& n, qsizetype bound, bool& whole) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', size_t(n)));
    const qsizetype take = nl ? nl - data + 1 : n;
    if (_line.size() + take > bound)
        return false;
    _line.append(data, take);
    data += take;
    n -= take;
    whole = nl != nullptr;
    return true;
}

bool HttpExchange::readHead(const char*& data, qsizetype& n) {
    while (n > 0 && _phase == Phase::Head) {
        bool whole = false;
        // One bound for all the heads, interim answers included.
        if (!takeLine(data, n, kHeadBytes - _headRead, whole))
            return fail(End::HeadTooLarge, QStringLiteral("The reply's header is larger than the limit of %1 "
                                                          "bytes")
                                               .arg(kHeadBytes));
        if (!whole)
            return true;
        // Counts line ends and stray blank lines too, so a server sending nothing but blank lines
        // also reaches the bound.
        _headRead += _line.size();
        const QByteArray line = withoutLineEnd(std::exchange(_line, QByteArray()));
        if (_status == 0) {
            if (line.isEmpty())
                continue; // a stray line end before the status line
            // "HTTP/1.x NNN reason"
            const bool ok = line.startsWith("HTTP/1.") && line.size() >= 12 && line.at(8) == ' ' &&
                            allDigits(line.mid(9, 3)) && (line.size() == 12 || line.at(12) == ' ');
            if (!ok)
                return fail(End::Protocol,
                            QStringLiteral("The reply does not start with an HTTP status line"));
            // In "HTTP/1.1 200 OK" the code stands at positions 9 to 11; the test above also lets
            // a line end right after it.
            _status = line.mid(9, 3).toInt();
            continue;
        }
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            // Cut at the first colon, so a value may hold more of them. A line without a colon, or
            // with no name before it, is skipped.
            if (colon > 0)
                _headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            continue;
        }
        if (_status >= 100 && _status < 200) { // an interim answer: the real one follows
            // The interim headers must not mix with the final ones. A status of 0 makes the next
            // line be read as a status line again.
            _headers.clear();
            _status = 0;
            continue;
        }
        return beginBody();
    }
    return true;
}

bool HttpExchange::beginBody() {
    for (const auto& [name, value] : _headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        // Repeated equal lengths are accepted: "42, 42" gives 42, while "42, 43" or an empty part
        // fails the exchange.
        for (const QByteArray& part : value.split(',')) {
            const QByteArray digits = part.trimmed();
            const qint64 length = allDigits(digits) ? digits.toLongLong() : -1;
            if (length < 0 || (_contentLength >= 0 && length != _contentLength))
                return fail(End::Protocol, QStringLiteral("The reply's Content-Length is not one number"));
            _contentLength = length;
        }
    }
    const QByteArray transfer = header("Transfer-Encoding").toLower();
    bool chunked = false;
    if (!transfer.isEmpty()) {
        // Transfer-Encoding overrides any Content-Length, which is therefore reset. Unless
        // "chunked" is the last coding, the body runs until the close.
        chunked = transfer.split(',').last().trimmed() == "chunked";
        _untilClose = !chunked;
        _contentLength = -1;
    } else {
        _untilClose = _contentLength < 0;
    }
    const QByteArray encoding = header("Content-Encoding").toLower();
    // Any other encoding is passed to the handler as received.
    if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
        _decoder = std::make_unique<Decoder>(encoding != "deflate");
    // Called once the status and headers are complete and before any body byte, also for a reply
    // without a body.
    if (_onHead && !_onHead())
        return fail(End::Stopped, {});
    // The handler may have called stop() itself and still returned true.
    if (_end != End::Running)
        return false;
    // These replies have no body whatever their headers say; a HEAD reply may state the length of
    // a body that is not sent, and waiting for it would end in an error.
    if (_status == 204 || _status == 304 || _request.method == "HEAD" || _contentLength == 0)
        return endOfBody();
    _phase = chunked ? Phase::Chunk : Phase::Body;
    _left = _contentLength;
    return true;
}

bool HttpExchange::body(const char* data, qsizetype n) {
    _wireBody += n;
    const auto pass = [this](const char* bytes, qsizetype size) {
        if (_onBody && !_onBody(QByteArrayView(bytes, size)))
            return fail(End::Stopped, {});
        return _end == End::Running;
    };
    if (!_decoder)
        return pass(data, n);
    Decoder& d = *_decoder;
    QByteArray joined;
    // The wrapper test needs two bytes, so a single first byte is kept until more arrive. joined
    // must live until feed returns, because data then points into it.
    if (!d.inflater.started()) {
        if (!d.gzip) {
            d.start.append(data, n);
            if (d.start.size() < 2)
                return true;
            joined = std::exchange(d.start, QByteArray());
            data = joined.constData();
            n = joined.size();
        }
        int bits = 15 + 32; // gzip (or zlib), told by its header
        if (!d.gzip) {
            // "deflate" is meant to be zlib-wrapped, but some servers send the bare stream.
            const uchar b0 = uchar(data[0]), b1 = uchar(data[1]);
            // 0x78 0x9C has 8 in its low four bits, and 0x789C is 30876 = 31 * 996, so it counts
            // as a zlib header. A first byte of 0x4B fails the test, and -15 selects the bare
            // stream.
            bits = (b0 & 0x0F) == 8 && ((b0 << 8) | b1) % 31 == 0 ? 15 : -15;
        }
        if (!d.inflater.start(bits))
            return fail(End::Protocol, QStringLiteral("Could not start decompressing the reply"));
    }
    // Bytes after the compressed stream are ignored; the handler's limit counts decompressed bytes.
    switch (d.inflater.feed(data, n, pass)) {
    case Inflater::Fed::Stopped:
        return false;
    case Inflater::Fed::Damaged:
        return fail(End::Protocol,
                    QStringLiteral("The reply's compressed body is damaged: %1").arg(d.inflater.damage()));
    default:
        return true;
    }
}

// Returns false even on success, because reading must stop; the result is in _end. An empty body
// passes despite a Content-Encoding header, but a compressed stream that has begun must also have
// ended.
bool HttpExchange::endOfBody() {
    if (_decoder && !_decoder->inflater.ended() &&
        (_decoder->inflater.started() || !_decoder->start.isEmpty()))
        return fail(End::Protocol, QStringLiteral("The reply's compressed body ends too soon"));
    finish(End::Done);
    return false;
}
