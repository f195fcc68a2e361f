#pragma once
#include "core/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <utility>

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
QString buildEnvelope(Style style, const QString& serviceNamespace, const QString& method, const Arguments& args);

// How one HTTP exchange ended.
enum class Outcome {
    Answered,   // a response with a status (any status)
    Connection, // the socket failed to open or broke
    Client,     // the HTTP client failed otherwise; the time limit included
};

struct HttpResult {
    Outcome outcome = Outcome::Answered;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QString message; // the failure's message
};

// One POST of an envelope; timeoutMs 0 waits without limit, otherwise the call fails as a client
// failure with timeoutMessage once the limit passes (a later answer is ignored).
QCoro::Task<HttpResult> post(QString url, QString soapAction, QByteArray envelope, int timeoutMs,
                             QString timeoutMessage = QStringLiteral("Request timeout"));
QCoro::Task<HttpResult> get(QString url, int timeoutMs, QString timeoutMessage);

// Request headers, name and value, in order.
using Headers = QList<std::pair<QByteArray, QByteArray>>;
// One POST of any body with these headers; the time limit works as in post.
QCoro::Task<HttpResult> httpPost(QUrl url, Headers headers, QByteArray body, int timeoutMs,
                                 QString timeoutMessage = QStringLiteral("Request timeout"));

// The body as text, decoded with the charset that the Content-Type names (ISO-8859-1 when none).
QString decodeBody(const QByteArray& body, const QByteArray& contentType);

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

// Reads soap:Envelope / soap:Body / responseName / the first of resultNames that is present.
// Raises XmlError or UnexpectedResponseError.
ResultElement readResult(const QString& xml, const QString& responseName, const QStringList& resultNames);

} // namespace soap
