/*
 * Builds SOAP envelopes, sends them over HTTP and picks the answer's fields out of the reply. A
 * request passes from the public coroutines through exchangeResendingStale() and exchange() to a
 * Transfer on a separate network thread. The Transfer applies the limits, gathers the body in
 * memory or in a temporary file, and posts the result to the event loop, where the waiting
 * coroutine resumes. Transport problems come back as an HttpResult whose outcome is not Answered,
 * while the decoding and parsing functions throw. readResult() runs afterwards on the gathered
 * bytes, feeding them to the XML reader in pieces so that a long Objects text can go straight to a
 * sink.
 */
#include "net/soap_call.h"

#include "core/debug_log.h"
#include "core/event_loop_post.h"
#include "core/signal_wait.h"
#include "core/text_clip.h"
#include "core/xml_depth.h"
#include "net/http_exchange.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>
#include <chrono>
#include <coroutine>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace soap {

// One instance for the whole program, changed through the returned reference. exchange() copies it
// when a request starts and readResult() reads the depth bound on entry, so a change affects later
// calls and not those already running.
Limits& limits() {
    static Limits l;
    return l;
}

// Escapes both kinds of quote as well as the markup characters, so the result fits element text
// and attribute values alike; buildEnvelope() uses it for both. The text is walked once, so an
// ampersand that is already part of an entity is escaped again: "&lt;" becomes "&amp;lt;".
QString escapeXml(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Values and the namespace are escaped here, but the method and argument names go in as they are,
// so callers must pass valid XML names. Arguments keep the order of the list.
QString buildEnvelope(Style style, const QString& ns, const QString& method, const Arguments& args) {
    QString xml;
    if (style == Style::Prefixed) {
        xml += QStringLiteral("<soapenv:Envelope xmlns:soapenv=\"%1\" xmlns:web=\"%2\">\n")
                   .arg(envelopeNamespace, escapeXml(ns));
        xml += QStringLiteral("  <soapenv:Header/>\n  <soapenv:Body>\n");
        xml += QStringLiteral("    <web:%1>\n").arg(method);
        // Name and value go through one arg() call with two arguments, which fills both places in
        // a single pass. With chained calls, a value such as "50%1" would have its own "%1" taken
        // for a place to fill.
        for (const auto& [name, value] : args)
            xml += QStringLiteral("      <web:%1>%2</web:%1>\n").arg(name, escapeXml(value));
        xml += QStringLiteral("    </web:%1>\n  </soapenv:Body>\n</soapenv:Envelope>\n").arg(method);
    } else {
        xml += QStringLiteral("<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"%1\">\n")
                   .arg(envelopeNamespace);
        xml += QStringLiteral("  <soap:Body>\n");
        xml += QStringLiteral("    <%1 xmlns=\"%2\">\n").arg(method, escapeXml(ns));
        for (const auto& [name, value] : args)
            xml += QStringLiteral("      <%1>%2</%1>\n").arg(name, escapeXml(value));
        xml += QStringLiteral("    </%1>\n  </soap:Body>\n</soap:Envelope>\n").arg(method);
    }
    return xml;
}

// A reply body kept on disk. The order is start(), any number of append() calls, then finish(),
// after which the mapping can be read through HttpResult::bytes(). A failure is remembered and
// reported by finish(), so the calls in between need no check.
struct SpooledBody {
    QTemporaryFile file; // file open: a new file, made exclusively (O_EXCL) under a name of its own
    // Set by finish() and tied to the open file: it becomes invalid when this object goes, so
    // views of it must not outlive the spool.
    uchar* map = nullptr;
    qint64 size = 0;
    bool failed = false;

    // Takes over what was gathered in memory so far: the head is written first, keeping the bytes
    // in order, and then dropped so that its memory is released.
    static std::shared_ptr<SpooledBody> start(QByteArray& head) {
        auto s = std::make_shared<SpooledBody>();
        // Owner-only and removed when closed: a reply may hold customer data.
        s->failed = !s->file.open();
        s->append(head);
        head = QByteArray();
        return s;
    }
    void append(QByteArrayView bytes) {
        if (!failed && file.write(bytes.data(), bytes.size()) != bytes.size())
            failed = true;
        // Counted even after a failed write; finish() returns false in that case before the size
        // is used for the mapping.
        size += bytes.size();
    }
    bool finish() {
        // QFile buffers its writes, so they are flushed before mapping; otherwise the mapping
        // could reach past what is in the file yet.
        if (failed || !file.flush())
            return false;
        // An empty file cannot be mapped, so a size of 0 counts as success with a null map, and
        // bytes() then gives an empty view.
        if (size > 0)
            map = file.map(0, size);
        return size == 0 || map;
    }
    QString error() const { return file.errorString(); }
};

// Appends to a body that may later move to a file, growing the buffer to the threshold in one step
// once it is past half of it. With a threshold of 1000, a capacity of 450 and 400 bytes held,
// adding 200 makes 600, so 1000 is reserved and no further growth is needed before the spool takes
// over.
void appendHead(QByteArray& head, QByteArrayView bytes, qint64 threshold) {
    const qint64 after = qint64(head.size()) + bytes.size();
    if (after > head.capacity() && after > threshold / 2 && after <= threshold)
        head.reserve(qsizetype(threshold));
    head.append(bytes);
}

// The body wherever it was kept. The view owns nothing: it holds as long as this result, or
// another owner of its spool, is alive and the body is unchanged.
QByteArrayView HttpResult::bytes() const {
    if (spool)
        return QByteArrayView(reinterpret_cast<const char*>(spool->map), spool->size);
    return QByteArrayView(body);
}

namespace {

HttpResult failure(Outcome outcome, QString message) {
    HttpResult r;
    r.outcome = outcome;
    r.message = std::move(message);
    return r;
}

// Guards receiveObserver, which is set on one thread and called on the network thread.
std::mutex observerMutex;
std::function<void()> receiveObserver;

// One exchange with its limits, on the network thread from start to end: the body is received,
// decompressed and gathered there, and `done` is handed the finished result.
class Transfer : public QObject {
public:
    Transfer(HttpExchange::Request request, int timeoutMs, QString timeoutMessage, Spool spool, Limits lim,
             std::function<void(HttpResult)> done)
        : _x(std::move(request)), _timeoutMs(timeoutMs), _timeoutMessage(std::move(timeoutMessage)),
          _spool(spool), _lim(lim), _done(std::move(done)) {}

    void start();

private:
    // Every limit stops the exchange, so it always ends through the one "finished" signal: a limit
    // and an answer arriving together can never end it twice.
    enum class Stop { None, Overall, Idle, TooLarge };
    // The first reason is the one reported: a later limit does not overwrite it. stop() makes the
    // exchange end, and its finished() signal then leads to outcome().
    void breakOff(Stop why) {
        if (_stop == Stop::None)
            _stop = why;
        _x.stop();
    }
    // The counterpart of breakOff() for use inside a handler: the returned false is passed on to
    // the exchange, which stops itself, so stop() is not called from within its own reading.
    bool refuse() {
        if (_stop == Stop::None)
            _stop = Stop::TooLarge;
        return false;
    }
    HttpResult outcome();

    HttpExchange _x;
    const int _timeoutMs;
    const QString _timeoutMessage;
    const Spool _spool;
    const Limits _lim;
    std::function<void(HttpResult)> _done;
    // Filled by the handlers as the body arrives; outcome() moves it out, so it can be taken once.
    HttpResult _result;
    Stop _stop = Stop::None;
    // Body bytes accepted so far, after decompression, whether they are in memory or in the spool.
    qint64 _received = 0;
    QTimer _overall;
    QTimer _idle;
};

// Sets up timers, handlers and the finished() connection before the exchange starts, so nothing it
// reports can be missed. A timeout of zero or less means no limit of that kind.
void Transfer::start() {
    _overall.setSingleShot(true);
    _idle.setSingleShot(true);
    if (_timeoutMs > 0) {
        connect(&_overall, &QTimer::timeout, this, [this] { breakOff(Stop::Overall); });
        _overall.start(_timeoutMs);
    }
    if (_lim.idleMs > 0) {
        connect(&_idle, &QTimer::timeout, this, [this] { breakOff(Stop::Idle); });
        _idle.start(_lim.idleMs);
        // Bytes in either direction restart the idle timer, so a slow upload counts as activity
        // too. The overall timer is left alone and bounds the whole exchange.
        connect(&_x, &HttpExchange::progress, this, [this] { _idle.start(_lim.idleMs); });
    }
    // The connection is read only as fast as the handlers below take the body, so what is in
    // flight stays small whatever the server sends and however it frames it. The body is taken as
    // it arrives (decompressed: the limit counts what the reader would hold).
    _x.setHandlers(
        [this] {
            // A length of -1 (not announced) passes both tests below, and the body handler then
            // does the counting. An announced length over the limit is refused before any of the
            // body is taken.
            const qint64 announced = _x.contentLength();
            if (announced > _lim.maxBodyBytes)
                return refuse();
            // Reserved only where the announced length is what will be held in memory: a
            // compressed length says little about the decompressed size, and a body bound for the
            // spool would leave the memory unused.
            if (announced > 0 && !_x.isEncoded() && !(_spool == Spool::Large && announced > _lim.spoolBytes))
                _result.body.reserve(qsizetype(announced));
            return true;
        },
        [this](QByteArrayView bytes) {
            {
                // The lock is held while the observer runs, so an observer must not call
                // setReceiveObserverForTesting(): the mutex is not recursive.
                std::lock_guard lock(observerMutex);
                if (receiveObserver)
                    receiveObserver();
            }
            // Tested before the piece is kept, so what is held does not pass the limit. A body of
            // exactly the limit is accepted.
            if (_received + bytes.size() > _lim.maxBodyBytes)
                return refuse();
            _received += bytes.size();
            // The piece that crosses the bound starts the spool. With a bound of 1000, 900 bytes
            // gathered and 200 arriving, the 900 are written to the file first and the 200 follow
            // just below; later pieces go straight to the file.
            if (!_result.spool && _spool == Spool::Large && _received > _lim.spoolBytes)
                _result.spool = SpooledBody::start(_result.body);
            if (_result.spool)
                _result.spool->append(bytes);
            else if (_spool == Spool::Large)
                appendHead(_result.body, bytes, _lim.spoolBytes);
            else
                _result.body.append(bytes);
            return true;
        });
    connect(&_x, &HttpExchange::finished, this, [this] {
        // The timers stop first, so neither can fire and call breakOff() between the end of the
        // exchange and the deletion of this object.
        _overall.stop();
        _idle.stop();
        _done(outcome());
        _x.disconnect(this);
        // Deferred, because the exchange is a member and is still emitting finished() here;
        // deleting at once would destroy it in the middle of its own signal.
        deleteLater();
    });
    _x.start();
}

// Turns the end of the exchange into a result. The limits are looked at first, since an exchange
// broken off by one ends as Stopped, which by itself does not tell which limit it was.
HttpResult Transfer::outcome() {
    switch (_stop) {
    case Stop::None:
        break;
    case Stop::Overall:
        return failure(Outcome::Client, _timeoutMessage);
    case Stop::Idle:
        // Divided as a floating-point number so that fractions show: 1500 ms reads as "1.5 s".
        return failure(
            Outcome::Client,
            QStringLiteral("Request timeout: no data received for %1 s").arg(_lim.idleMs / 1000.0));
    case Stop::TooLarge:
        return failure(
            Outcome::Refused,
            QStringLiteral("The reply is larger than the limit of %1 bytes").arg(_lim.maxBodyBytes));
    }
    // Reached when no limit was hit. Here Stopped means that the exchange was ended from outside
    // this class, for example by soap::stopAll().
    switch (_x.end()) {
    case HttpExchange::End::Done:
        break;
    case HttpExchange::End::Broken:
        return failure(Outcome::Connection, _x.errorString());
    case HttpExchange::End::HeadTooLarge:
        return failure(Outcome::Refused, _x.errorString());
    case HttpExchange::End::Protocol:
    case HttpExchange::End::Stopped:
    case HttpExchange::End::Running:
        return failure(Outcome::Client, _x.errorString());
    }
    // A spool that failed at any point turns a complete reply into a failure here, so an Answered
    // result has all its bytes readable.
    if (_result.spool && !_result.spool->finish())
        return failure(Outcome::Client,
                       QStringLiteral("The reply could not be kept: ") + _result.spool->error());
    _result.outcome = Outcome::Answered;
    _result.status = _x.status();
    _result.contentType = _x.header("Content-Type");
    _result.location = _x.header("Location");
    return std::move(_result);
}

// The thread every exchange runs on, so that a large answer (a day of long texts, a catalogue)
// never holds the window while it arrives. Made on first use by the window's thread; at the
// program's end its exchanges are closed on it before it stops.
struct Network {
    QThread thread;
    ThreadWork work; // lives on the thread
};
// Read and set without a lock, so networkWork(), stopAll() and the exit routine belong on one
// thread.
Network* network = nullptr;

// The order matters: the exchanges are closed on their own thread while its event loop still runs,
// then the loop is ended and waited for, and only then is the QThread deleted, since destroying a
// running one aborts the program.
void stopNetworkAtExit() {
    if (!network)
        return;
    network->work.run([] { HttpExchange::closeAllAtExit(); });
    network->thread.quit();
    network->thread.wait();
    delete network;
    network = nullptr;
}

// Creates the thread on the first request, so a program that sends nothing has none. The exit
// routine is registered along with it and is run when the application object is destroyed.
ThreadWork& networkWork() {
    if (!network) {
        network = new Network;
        network->thread.setObjectName(QStringLiteral("network"));
        network->work.moveToThread(&network->thread);
        network->thread.start();
        qAddPostRoutine(stopNetworkAtExit);
    }
    return network->work;
}

// Awaiter that carries one request to the network thread and its result back. It always suspends,
// and it can be awaited once, because the request is moved out of it.
struct OnNetwork {
    HttpExchange::Request request;
    int timeoutMs;
    QString timeoutMessage;
    Spool spool;
    Limits lim;
    // Shared between the waiting coroutine and the job on the network thread, so the place written
    // to exists whichever of them lets go first.
    std::shared_ptr<HttpResult> out;
    bool await_ready() const noexcept { return false; }
    // Everything the job needs is moved or copied into it, so the network thread does not touch
    // the awaiter itself. The coroutine handle goes along and is resumed from the event loop, not
    // from the network thread.
    void await_suspend(std::coroutine_handle<> waiting) {
        networkWork().post([request = std::make_shared<HttpExchange::Request>(std::move(request)),
                            timeoutMs = timeoutMs, timeoutMessage = timeoutMessage, spool = spool, lim = lim,
                            out = out, waiting]() mutable {
            auto done = [out, waiting](HttpResult r) {
                *out = std::move(r);
                // Handed over under the event loop's own lock: the result written here is seen there.
                EventLoop::post([waiting] { waiting.resume(); });
            };
            // Created inside the job, so that the exchange and the timers belong to the network
            // thread, as Qt requires of whoever starts them. Nobody else owns it: it deletes
            // itself once finished() has been handled.
            auto* t = new Transfer(std::move(*request), timeoutMs, std::move(timeoutMessage), spool, lim,
                                   std::move(done));
            t->start();
        });
    }
    void await_resume() const noexcept {}
};

// The parameters are taken by value because a coroutine's frame keeps references as they are: a
// reference to a caller's temporary could dangle after the first suspension.
QCoro::Task<HttpResult> exchange(HttpExchange::Request request, int timeoutMs, QString timeoutMessage,
                                 Spool spool = Spool::Never) {
    auto out = std::make_shared<HttpResult>();
    // Named: g++ 12 destroys a temporary in co_await twice.
    OnNetwork onNetwork{std::move(request), timeoutMs, std::move(timeoutMessage), spool, limits(), out};
    co_await onNetwork;
    co_return std::move(*out);
}

// A server may still answer 408 to a request it saw arrive too late, and a proxy may hand on a
// 408 from a connection it reused: the request is sent once more, on a fresh connection.
QCoro::Task<HttpResult> exchangeResendingStale(HttpExchange::Request request, int timeoutMs,
                                               QString timeoutMessage, Spool spool = Spool::Never) {
    // The request is copied here and moved only into the second try. Each try gets the full
    // timeout, so the wait can reach twice timeoutMs. Whatever the second try brings is returned,
    // even another 408.
    HttpResult result = co_await exchange(request, timeoutMs, timeoutMessage, spool);
    if (result.outcome == Outcome::Answered && result.status == 408) {
        DebugLog::print(
            QStringLiteral("Request Timeout (408) on a connection the server had closed: sent again"));
        result = co_await exchange(std::move(request), timeoutMs, timeoutMessage, spool);
    }
    co_return result;
}

} // namespace

QCoro::Task<HttpResult> httpPost(QUrl url, Headers headers, QByteArray body, int timeoutMs,
                                 QString timeoutMessage) {
    HttpExchange::Request request{"POST", std::move(url), std::move(headers), std::move(body)};
    co_return co_await exchangeResendingStale(std::move(request), timeoutMs, std::move(timeoutMessage));
}

QCoro::Task<HttpResult> post(QString url, QString soapAction, QByteArray envelope, int timeoutMs,
                             QString timeoutMessage, Spool spool) {
    HttpExchange::Request request{
        "POST",
        QUrl(url),
        {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", soapAction.toUtf8()}},
        std::move(envelope)};
    co_return co_await exchangeResendingStale(std::move(request), timeoutMs, std::move(timeoutMessage),
                                              spool);
}

// The body goes out as head, then the whole file, then tail. The device is shared by both tries if
// the request is sent again, so it must stay unchanged until the result is there.
QCoro::Task<HttpResult> postFile(QString url, QString soapAction, QByteArray head,
                                 std::shared_ptr<QIODevice> file, QByteArray tail, int timeoutMs,
                                 QString timeoutMessage) {
    HttpExchange::Request request{
        "POST",
        QUrl(url),
        {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", soapAction.toUtf8()}},
        std::move(head),
        std::move(file),
        std::move(tail)};
    co_return co_await exchangeResendingStale(std::move(request), timeoutMs, std::move(timeoutMessage));
}

QCoro::Task<HttpResult> get(QString url, int timeoutMs, QString timeoutMessage) {
    // A GET follows a few redirects, as web clients do (a server's root often points elsewhere),
    // but never from TLS to plain HTTP.
    constexpr int kMaxRedirects = 5;
    QUrl target(url);
    HttpResult result;
    // The hop count starts at 0 and the loop ends at 5, so at most six targets are asked; after
    // that the last redirect is returned as the answer. The timeout applies to each hop anew.
    for (int hop = 0;; ++hop) {
        HttpExchange::Request request{"GET", target, {}, {}};
        result = co_await exchangeResendingStale(std::move(request), timeoutMs, timeoutMessage);
        const bool redirect = result.outcome == Outcome::Answered &&
                              (result.status == 301 || result.status == 302 || result.status == 303 ||
                               result.status == 307 || result.status == 308);
        if (!redirect || result.location.isEmpty() || hop == kMaxRedirects)
            co_return result;
        const QUrl next = target.resolved(QUrl::fromEncoded(result.location));
        if (!next.isValid() ||
            (target.scheme() == QLatin1String("https") && next.scheme() != target.scheme()))
            co_return result;
        target = next;
    }
}

namespace {

// The charset that a Content-Type names; empty when none.
QByteArray charsetOf(const QByteArray& contentType) {
    QByteArray charset;
    // Parameter names are matched without regard to case, and one pair of quotes is removed:
    // text/xml; Charset="utf-8" gives utf-8. If charset is named more than once, the last one
    // counts.
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    return charset;
}

// Without a charset the bytes are read as Latin-1, where each byte is a character and decoding
// cannot fail. A charset Qt does not know throws, so callers that must not fail, like
// bodyForLog(), catch it.
QStringDecoder decoderFor(const QByteArray& contentType) {
    const QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty())
        return QStringDecoder(QStringDecoder::Latin1);
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        throw XmlError(QStringLiteral("Unsupported charset: ") + QString::fromLatin1(charset));
    return decoder;
}

} // namespace

// Decodes the whole body at once and throws on bytes that the charset does not allow, instead of
// returning text with replacement characters.
QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    QStringDecoder decoder = decoderFor(contentType);
    QString text = decoder(body);
    if (decoder.hasError())
        throw XmlError(QStringLiteral("The response is not valid ") +
                       QString::fromLatin1(charsetOf(contentType)));
    return text;
}

// For logging, so a bad charset or malformed bytes do not stop it: an unknown charset falls back
// to Latin-1 and decoding errors are not checked.
QString bodyForLog(QByteArrayView body, const QByteArray& contentType) {
    // Decoded in pieces: a long body never becomes a second whole copy for the log.
    const qsizetype head = TextClip::bodyHead;
    std::optional<QStringDecoder> decoder;
    try {
        decoder.emplace(decoderFor(contentType));
    } catch (...) {
        decoder.emplace(QStringDecoder::Latin1);
    }
    QString kept;
    qsizetype left = 0;
    constexpr qsizetype kChunk = 64 * 1024;
    // The decoder keeps its state between pieces, so a character split over a boundary still comes
    // out right. Were the head 2000 characters, a 70000-byte Latin-1 body would come as 65536 and
    // 4464 bytes: 2000 characters are kept and 68000 counted as left out.
    for (qsizetype at = 0; at < body.size(); at += kChunk) {
        const QString piece = (*decoder)(body.sliced(at, qMin(kChunk, body.size() - at)));
        const qsizetype take = qMin(piece.size(), head - kept.size());
        kept += QStringView(piece).first(take);
        left += piece.size() - take;
    }
    if (left == 0)
        return kept;
    return kept + QStringLiteral(" ... [%1 bytes in all, %2 characters left out]").arg(body.size()).arg(left);
}

namespace {

// One element on the path to the result, read as a stream.
struct Capture {
    qsizetype kept = 0;  // characters of text kept
    qsizetype total = 0; // characters of text seen
    QString text;
    int count = 0;         // occurrences under the chosen parent
    bool elements = false; // holds elements
};

// A text member: kept whole, cut to a head, or handed to a sink.
void addText(Capture& c, QStringView piece, qsizetype keep, const TextSink* sink) {
    c.total += piece.size();
    if (sink && *sink) {
        (*sink)(piece);
        return;
    }
    if (keep < 0 || c.text.size() < keep)
        c.text += keep < 0 ? piece : piece.first(qMin(piece.size(), keep - c.text.size()));
}

// With keep at 64 and 100 characters seen, the first 64 are returned with a note that 36 were left
// out.
QString finalText(const Capture& c, qsizetype keep) {
    if (keep < 0 || c.total <= keep)
        return c.text;
    const QString head = c.text.size() > keep ? c.text.left(keep) : c.text; // gathered whole
    return head + QStringLiteral(" ... [%1 characters left out]").arg(c.total - head.size());
}

// What was found for one of the result names: how often the element occurred, and the members of
// its first occurrence.
struct ResultCapture {
    int count = 0;
    Capture success, details, objects;
};

} // namespace

// One pass over the body gathers candidates and counts, and the choice is made after the end of
// the document, because a later duplicate can still rule an element out. For the same reason the
// sink may have received text when this throws, and the caller must then discard it.
ResultElement readResult(QByteArrayView body, const QByteArray& contentType, const QString& responseName,
                         const QStringList& resultNames, const TextSink& objectsSink) {
    QStringDecoder decoder = decoderFor(contentType);
    const int maxDepth = limits().maxDepth;
    const QString soapNs = envelopeNamespace;
    QXmlStreamReader xml;
    xml.setNamespaceProcessing(true);
    constexpr qsizetype kChunk = 64 * 1024;
    qsizetype fed = 0;
    // Characters given to the reader, for comparison with its characterOffset(). Text taken
    // directly from the body is not counted, as the reader does not see it.
    qint64 charsFed = 0;
    bool readerEmpty = false; // the reader's last token ended exactly where its input ends

    // The chosen element of each level: envelope (1), body (2), response (3), result (4), member (5).
    int depth = 0;
    int envelopeDepth = 0; // 1 while inside the envelope
    // Counts of every occurrence, kept to the end; the flags below are set for the first
    // occurrence only and cleared when it closes.
    int bodies = 0, responses = 0, faults = 0;
    bool inBody = false, inResponse = false, inFault = false;
    Capture faultString;
    bool inFaultString = false;
    std::vector<ResultCapture> results(size_t(resultNames.size()));
    int inResult = -1;         // index into results while inside the first occurrence of one
    Capture* member = nullptr; // Success, Details or Objects being read
    int memberDepth = 0;
    qsizetype memberKeep = -1;
    // At most one Objects member is streamed in a call; the index is checked against the chosen
    // result at the end.
    int streamedFrom = -1; // the result whose Objects went to the sink
    bool streaming = false;

    for (;;) {
        const QXmlStreamReader::TokenType t = xml.readNext();
        // Running out of input is a request for more while bytes are left. Once all are fed, the
        // same error falls through to the throw below, so an empty or cut-off body is reported as
        // an XML error.
        if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && fed < body.size()) {
            const char* const base = body.constData();
            Capture* target = member && depth == memberDepth ? member
                              : inFaultString && depth == 4  ? &faultString
                                                             : nullptr;
            if (target && readerEmpty) {
                // The reader stopped right after the start tag of a text member (pieces end at a
                // '>'): its text, up to the next markup, is taken straight from the body (cut to
                // its head, or handed to the sink), never gathered whole by the reader.
                const qsizetype keep = target == member ? memberKeep : TextClip::messageHead;
                const TextSink* sink = target == member && streaming ? &objectsSink : nullptr;
                const char* from = base + fed;
                const size_t left = size_t(body.size() - fed);
                // Direct reading ends at the nearest markup or entity, and the reader takes over
                // there. In "AB&amp;C</Details>" the two bytes "AB" are taken here, while the
                // reader resolves "&amp;C" and delivers it as Characters, which are added to the
                // same capture after "AB".
                const char* lt = static_cast<const char*>(memchr(from, '<', left));
                const char* amp = static_cast<const char*>(memchr(from, '&', lt ? size_t(lt - from) : left));
                const char* stop = amp ? amp : lt ? lt : base + body.size();
                while (from < stop) {
                    const qsizetype n = qMin<qsizetype>(kChunk, stop - from);
                    const QString piece = decoder(QByteArrayView(from, n));
                    if (decoder.hasError())
                        throw XmlError(QStringLiteral("The response is not valid ") +
                                       QString::fromLatin1(charsetOf(contentType)));
                    addText(*target, piece, keep, sink);
                    from += n;
                }
                fed = stop - base;
                // The body ended inside the text. The next round meets the premature end with
                // nothing left to feed and throws.
                if (fed == body.size())
                    continue;
            }
            qsizetype n = qMin(kChunk, body.size() - fed);
            // A piece ends at a tag's end where it can, so that a long text starts a piece.
            if (fed + n < body.size()) {
                // If the last '>' of a 65536-byte piece is at offset 60000, the piece is cut to
                // 60001 bytes. With no '>' in it, the piece stays whole and the decoder carries
                // any split character over.
                if (const void* gt = memrchr(base + fed, '>', size_t(n)))
                    n = static_cast<const char*>(gt) - (base + fed) + 1;
            }
            const QString piece = decoder(body.sliced(fed, n));
            fed += n;
            charsFed += piece.size();
            readerEmpty = false;
            if (decoder.hasError())
                throw XmlError(QStringLiteral("The response is not valid ") +
                               QString::fromLatin1(charsetOf(contentType)));
            xml.addData(piece);
            continue;
        }
        if (xml.hasError())
            throw XmlError(QStringLiteral("XML error at line %1, column %2: %3")
                               .arg(xml.lineNumber())
                               .arg(xml.columnNumber())
                               .arg(xml.errorString()));
        if (t == QXmlStreamReader::EndDocument)
            break;
        // True when the token just read used up all input, which means the next body byte directly
        // follows it. Only then may text be taken from the body without skipping characters still
        // waiting in the reader.
        readerEmpty = xml.characterOffset() == charsFed;
        switch (t) {
        // A document type comes before the root element, so the reply is refused before any entity
        // it declares could be expanded in the content.
        case QXmlStreamReader::DTD: {
            QString refusal = XmlDepth::doctypeRefusal(QStringLiteral("reply"));
            refusal[0] = refusal[0].toUpper();
            throw XmlError(refusal);
        }
        case QXmlStreamReader::StartElement: {
            ++depth;
            // Tested on entering each element, so the nesting is bounded while reading and not
            // after the fact.
            if (depth > maxDepth)
                throw XmlError(QStringLiteral("The reply is nested deeper than %1 elements").arg(maxDepth));
            const bool soapElement = xml.namespaceUri() == soapNs;
            if (depth == 1) {
                if (soapElement && xml.name() == QLatin1String("Envelope"))
                    envelopeDepth = 1;
            } else if (depth == 2 && envelopeDepth) {
                // The first Body is entered; further ones are counted but not read, and the choice
                // at the end then fails because the count is not 1.
                if (soapElement && xml.name() == QLatin1String("Body"))
                    inBody = ++bodies == 1;
            } else if (depth == 3 && inBody) {
                // Compared with the name as written, prefix included, so a response name passed
                // without a prefix does not match a prefixed element. Envelope, Body and Fault are
                // matched by namespace instead, whatever their prefix.
                if (xml.qualifiedName() == responseName)
                    inResponse = ++responses == 1;
                else if (soapElement && xml.name() == QLatin1String("Fault"))
                    inFault = ++faults == 1;
            } else if (depth == 4 && inFault) {
                inFaultString = xml.qualifiedName() == QLatin1String("faultstring");
            } else if (depth == 4 && inResponse) {
                // The index is -1 for an element that is not one of the wanted names; such an
                // element is passed over.
                const qsizetype i = resultNames.indexOf(xml.qualifiedName().toString());
                if (i >= 0 && ++results[size_t(i)].count == 1)
                    inResult = int(i);
            } else if (depth == 5 && inResult >= 0) {
                ResultCapture& r = results[size_t(inResult)];
                const QStringView name = xml.qualifiedName();
                member = nullptr;
                streaming = false;
                if (name == QLatin1String("Success")) {
                    member = &r.success;
                    memberKeep = 64;
                } else if (name == QLatin1String("Details")) {
                    // Whole: some answers carry their record here; a refusal is cut below.
                    member = &r.details;
                    memberKeep = -1;
                } else if (name == QLatin1String("Objects")) {
                    member = &r.objects;
                    memberKeep = -1;
                    // Tested before the count goes up below, so this is the first Objects of its
                    // result, and no other result has streamed yet.
                    streaming = objectsSink && r.objects.count == 0 && streamedFrom < 0;
                    if (streaming)
                        streamedFrom = inResult;
                }
                if (member && ++member->count > 1)
                    member = nullptr; // repeated: a list, not an answer; only counted
                // A depth of 0 matches no element, so text is not taken for a member that is
                // unknown or repeated.
                memberDepth = member ? depth : 0;
            } else if (member && depth > memberDepth) {
                // Text inside such children is not gathered, as it lies deeper than memberDepth.
                // The mark lets a member with nested elements be told from plain text at the end.
                member->elements = true;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // The depth still includes the element being closed; it is lowered last, so these
            // tests use the same numbers as the start tags.
            if (member && depth == memberDepth) {
                member = nullptr;
                streaming = false;
            }
            if (depth == 4) {
                inResult = -1;
                inFaultString = false;
            }
            if (depth == 3)
                inResponse = inFault = false;
            if (depth == 2)
                inBody = false;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (member && depth == memberDepth)
                addText(*member, xml.text(), memberKeep, streaming ? &objectsSink : nullptr);
            else if (inFaultString && depth == 4)
                addText(faultString, xml.text(), TextClip::messageHead, nullptr);
            break;
        default:
            break;
        }
    }

    // The first of resultNames present exactly once, on a path present exactly once.
    const ResultCapture* result = nullptr;
    int chosen = -1;
    if (envelopeDepth && bodies == 1 && responses == 1) {
        // The order of resultNames decides between candidates. If the first name occurred twice
        // and the second once, the second is chosen.
        for (size_t i = 0; i < results.size(); ++i) {
            if (results[i].count == 1) {
                result = &results[i];
                chosen = int(i);
                break;
            }
        }
    }
    if (!result) {
        // A fault is reported only when no result was found and there was exactly one, with its
        // text cut to a head that suits a message.
        if (envelopeDepth && bodies == 1 && faults == 1)
            throw UnexpectedResponseError(QStringLiteral("Unexpected response: SOAP fault: ") +
                                          finalText(faultString, TextClip::messageHead));
        throw UnexpectedResponseError(QStringLiteral("Unexpected response: no soap:Envelope/soap:Body/%1/%2")
                                          .arg(responseName, resultNames.join(QLatin1Char('|'))));
    }
    // The sink was fed before it was known which result counts, so its text is valid only if it
    // came from the chosen result and Objects did not occur there again.
    if (streamedFrom >= 0 && (streamedFrom != chosen || result->objects.count != 1))
        throw UnexpectedResponseError(
            QStringLiteral("Unexpected response: Objects is repeated or outside the result"));
    ResultElement out;
    // A Success that is missing, repeated or holds elements leaves the field at its default, and
    // Details is then treated as a refusal message.
    if (result->success.count == 1 && !result->success.elements)
        out.success = finalText(result->success, 64);
    // A missing or repeated member gives an empty string, while a single one that holds elements
    // is an error, since its text would be incomplete.
    auto textOf = [](const Capture& c, const QString& name, qsizetype keep) {
        if (c.count != 1)
            return QString();
        if (c.elements)
            throw UnexpectedResponseError(
                QStringLiteral("Unexpected response: %1 holds elements instead of text").arg(name));
        return finalText(c, keep);
    };
    // The comparison is exact: with any other value than "true", Details is cut to the length of a
    // message.
    out.details = textOf(result->details, QStringLiteral("Details"),
                         out.success == QLatin1String("true") ? -1 : TextClip::messageHead);
    // Empty if the text went to the sink, because a streamed capture keeps its total but no text.
    out.objects = textOf(result->objects, QStringLiteral("Objects"), -1);
    return out;
}

// For text already decoded: it is encoded again as UTF-8 and labelled so, and the two must agree
// for the decoder to read it back. No sink is given, so Objects is returned whole.
ResultElement readResult(const QString& xml, const QString& responseName, const QStringList& resultNames) {
    return readResult(xml.toUtf8(), "text/xml; charset=utf-8", responseName, resultNames);
}

} // namespace soap

namespace soap {
// An empty function removes the observer. As calls are made under the same lock, the previous
// observer is no longer running once this returns.
void setReceiveObserverForTesting(std::function<void()> observer) {
    std::lock_guard lock(observerMutex);
    receiveObserver = std::move(observer);
}

// HttpExchange::stopAll() reaches the calling thread's exchanges, so it is run on the network
// thread as well as here. If no request was ever sent there is no network thread, and none is made
// for this.
void stopAll() {
    if (network)
        network->work.run([] { HttpExchange::stopAll(); });
    HttpExchange::stopAll();
}
} // namespace soap
