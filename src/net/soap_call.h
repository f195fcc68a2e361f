#pragma once
#include "core/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

class QIODevice;

// The parts of a remote call that every operation shares: writing the envelope, one HTTP exchange
// with its time limit and its kind of failure, and reading the result element of the answer.
namespace soap {

inline const QString envelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

enum class Style {
    Prefixed,         // soapenv:/web: prefixes with an empty header (command service)
    DefaultNamespace, // soap: envelope, unprefixed method with xmlns (init and upload-info services)
};

// Argument elements in order: name, value (written escaped).
using Arguments = QList<std::pair<QString, QString>>;

QString escapeXml(const QString& text);
QString buildEnvelope(Style style, const QString& serviceNamespace, const QString& method,
                      const Arguments& args);

// How one HTTP exchange ended.
enum class Outcome {
    Answered,   // a response with a status (any status)
    Connection, // the socket failed to open or broke
    Client,     // the HTTP client failed otherwise; the time limit and the idle limit included
    Refused,    // the reply passed a size limit: the exchange was broken off
};

// What a server can make the client hold or wait for; tests lower them.
struct Limits {
    qint64 maxBodyBytes = 256ll << 20; // one reply body
    int maxDepth = 64;                 // element nesting of a reply
    int idleMs = 120000;               // no byte received for this long ends an exchange as a time-out
    qint64 spoolBytes = 4ll << 20;     // a body past this size goes to a temporary file, where asked
};
Limits& limits();

// A large body kept in a temporary file (mapped for reading) instead of the heap.
struct SpooledBody;

// Appends a piece to the part of a body kept in memory until it passes `threshold` bytes (then it
// is spooled). Grown by doubling, a head of just the threshold would sit in a block twice that
// size; past half of it, room is made once for the whole threshold.
void appendHead(QByteArray& head, QByteArrayView bytes, qint64 threshold);

struct HttpResult {
    Outcome outcome = Outcome::Answered;
    int status = 0;
    QByteArray body; // empty when the body was spooled
    QByteArray contentType;
    QByteArray location; // where a redirect points
    QString message;     // the failure's message
    std::shared_ptr<SpooledBody> spool;
    // The body wherever it is kept.
    QByteArrayView bytes() const;
};

// Whether a large body may go to a temporary file (only readers that take HttpResult::bytes()).
enum class Spool { Never, Large };

// One POST of an envelope; timeoutMs 0 waits without an overall limit (the idle limit still
// holds), otherwise the call fails as a client
// failure with timeoutMessage once the limit passes (a later answer is ignored).
QCoro::Task<HttpResult> post(QString url, QString soapAction, QByteArray envelope, int timeoutMs,
                             QString timeoutMessage = QStringLiteral("Request timeout"),
                             Spool spool = Spool::Never);
// The same POST with an envelope too large to hold: `head`, the whole of `file` (read from its
// start while it is sent), then `tail`.
QCoro::Task<HttpResult> postFile(QString url, QString soapAction, QByteArray head,
                                 std::shared_ptr<QIODevice> file, QByteArray tail, int timeoutMs,
                                 QString timeoutMessage = QStringLiteral("Request timeout"));
QCoro::Task<HttpResult> get(QString url, int timeoutMs, QString timeoutMessage);

// Every exchange runs on the network thread; the coroutine that waits resumes on the window's
// thread with the whole result. stopAll() ends every exchange still running (before a clean exit).
void stopAll();
// Tests: called on the thread that receives each piece of a body.
void setReceiveObserverForTesting(std::function<void()> observer);

// Request headers, name and value, in order.
using Headers = QList<std::pair<QByteArray, QByteArray>>;
// One POST of any body with these headers; the time limit works as in post.
QCoro::Task<HttpResult> httpPost(QUrl url, Headers headers, QByteArray body, int timeoutMs,
                                 QString timeoutMessage = QStringLiteral("Request timeout"));

// The body as text, decoded with the charset that the Content-Type names (ISO-8859-1 when none).
QString decodeBody(const QByteArray& body, const QByteArray& contentType);
// The same, for the log: never raises, and keeps only the head of a long body.
QString bodyForLog(QByteArrayView body, const QByteArray& contentType);

// The answer of a successful exchange: the result element's three children.
struct ResultElement {
    QString success; // the text of Success, as sent
    QString details;
    QString objects;
};

// A body that is not well-formed XML (or cannot be decoded): one of the "other" failures.
class XmlError : public PelmoError {
public:
    using PelmoError::PelmoError;
};

// A well-formed answer without the expected result element: raised to the caller of the operation.
class UnexpectedResponseError : public PelmoError {
public:
    using PelmoError::PelmoError;
};

// Receives the text of Objects piece by piece while the reply is read.
using TextSink = std::function<void(QStringView)>;

// Reads Envelope / Body (both in the SOAP envelope namespace, whatever their prefix) /
// responseName / the first of resultNames that is present, as a stream: no tree is built, the
// nesting is limited to limits().maxDepth, and the body is decoded piece by piece with the
// charset of contentType. With a sink, Objects goes to it in pieces and ResultElement::objects
// stays empty. Details is cut to its head. Raises XmlError or UnexpectedResponseError.
ResultElement readResult(QByteArrayView body, const QByteArray& contentType, const QString& responseName,
                         const QStringList& resultNames, const TextSink& objectsSink = {});
// A reply already held as text (tests).
ResultElement readResult(const QString& xml, const QString& responseName, const QStringList& resultNames);

} // namespace soap
