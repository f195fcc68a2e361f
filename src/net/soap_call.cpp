#include "net/soap_call.h"

#include "core/signal_wait.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <chrono>
#include <vector>

namespace soap {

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

QString buildEnvelope(Style style, const QString& ns, const QString& method, const Arguments& args) {
    QString xml;
    if (style == Style::Prefixed) {
        xml += QStringLiteral("<soapenv:Envelope xmlns:soapenv=\"%1\" xmlns:web=\"%2\">\n")
                   .arg(envelopeNamespace, escapeXml(ns));
        xml += QStringLiteral("  <soapenv:Header/>\n  <soapenv:Body>\n");
        xml += QStringLiteral("    <web:%1>\n").arg(method);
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

namespace {

QNetworkAccessManager& manager() {
    static QPointer<QNetworkAccessManager> nam;
    if (!nam)
        nam = new QNetworkAccessManager(QCoreApplication::instance());
    return *nam;
}

// Errors of the socket itself: it could not be opened, or it broke.
bool isConnectionFailure(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return e >= QNetworkReply::ProxyConnectionRefusedError && e <= QNetworkReply::UnknownProxyError;
    }
}

struct ReplyDeleter {
    void operator()(QNetworkReply* r) const {
        if (r)
            r->deleteLater();
    }
};

QCoro::Task<HttpResult> exchange(QNetworkReply* raw, int timeoutMs, QString timeoutMessage) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);
    HttpResult result;
    // The time limit aborts the reply, so the exchange always ends through the one "finished"
    // signal: a limit and an answer arriving together can never resume the coroutine twice.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    if (timeoutMs > 0) {
        QObject::connect(&limit, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
            timedOut = true;
            r->abort();
        });
        limit.start(timeoutMs);
    }
    if (!reply->isFinished())
        co_await nextSignal(reply.get(), &QNetworkReply::finished);
    limit.stop();
    if (timedOut) {
        result.outcome = Outcome::Client;
        result.message = timeoutMessage;
        co_return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        result.outcome = Outcome::Answered;
        result.status = status.toInt();
        result.body = reply->readAll();
        result.contentType = reply->rawHeader("Content-Type");
        co_return result;
    }
    result.outcome = isConnectionFailure(reply->error()) ? Outcome::Connection : Outcome::Client;
    result.message = reply->errorString();
    co_return result;
}

} // namespace

QCoro::Task<HttpResult> httpPost(QUrl url, Headers headers, QByteArray body, int timeoutMs, QString timeoutMessage) {
    QNetworkRequest request{url};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    co_return co_await exchange(manager().post(request, body), timeoutMs, std::move(timeoutMessage));
}

QCoro::Task<HttpResult> post(QString url, QString soapAction, QByteArray envelope, int timeoutMs, QString timeoutMessage) {
    Headers headers{{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", soapAction.toUtf8()}};
    co_return co_await httpPost(QUrl(url), std::move(headers), std::move(envelope), timeoutMs,
                                std::move(timeoutMessage));
}

QCoro::Task<HttpResult> get(QString url, int timeoutMs, QString timeoutMessage) {
    QNetworkRequest request{QUrl(url)};
    co_return co_await exchange(manager().get(request), timeoutMs, std::move(timeoutMessage));
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset;
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (charset.isEmpty())
        return QString::fromLatin1(body);
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        throw XmlError(QStringLiteral("Unsupported charset: ") + QString::fromLatin1(charset));
    QString text = decoder(body);
    if (decoder.hasError())
        throw XmlError(QStringLiteral("The response is not valid ") + QString::fromLatin1(charset));
    return text;
}

namespace {

// An element of the answer in the Parker reading: named by its qualified name, either a text or
// a set of child members (attributes dropped).
struct Node {
    QString name;
    QString text;
    std::vector<Node> children;
};

Node parse(const QString& xml) {
    QXmlStreamReader reader(xml);
    Node document;
    std::vector<Node*> stack{&document};
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            Node* parent = stack.back();
            parent->children.push_back(Node{reader.qualifiedName().toString(), {}, {}});
            stack.push_back(&parent->children.back());
            break;
        }
        case QXmlStreamReader::EndElement:
            stack.pop_back();
            break;
        case QXmlStreamReader::Characters:
            stack.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        throw XmlError(QStringLiteral("XML error at line %1, column %2: %3")
                           .arg(reader.lineNumber())
                           .arg(reader.columnNumber())
                           .arg(reader.errorString()));
    return document;
}

// The single member of that name; none when absent, and none when repeated (a list).
const Node* member(const Node* parent, const QString& name) {
    if (!parent)
        return nullptr;
    const Node* found = nullptr;
    for (const Node& child : parent->children) {
        if (child.name != name)
            continue;
        if (found)
            return nullptr;
        found = &child;
    }
    return found;
}

// The text of an optional member; a member that holds elements is not an answer.
QString textOf(const Node* result, const QString& name) {
    const Node* n = member(result, name);
    if (!n)
        return {};
    if (!n->children.empty())
        throw UnexpectedResponseError(QStringLiteral("Unexpected response: %1 holds elements instead of text").arg(name));
    return n->text;
}

} // namespace

ResultElement readResult(const QString& xml, const QString& responseName, const QStringList& resultNames) {
    const Node document = parse(xml);
    const Node* body = member(member(&document, QStringLiteral("soap:Envelope")), QStringLiteral("soap:Body"));
    const Node* response = member(body, responseName);
    const Node* result = nullptr;
    for (const QString& name : resultNames) {
        if ((result = member(response, name)))
            break;
    }
    if (!result) {
        QString what = QStringLiteral("soap:Envelope/soap:Body/%1/%2").arg(responseName, resultNames.join(QLatin1Char('|')));
        if (const Node* fault = member(body, QStringLiteral("soap:Fault")))
            throw UnexpectedResponseError(QStringLiteral("Unexpected response: SOAP fault: ") +
                                          (member(fault, QStringLiteral("faultstring")) ? member(fault, QStringLiteral("faultstring"))->text : QString()));
        throw UnexpectedResponseError(QStringLiteral("Unexpected response: no ") + what);
    }
    ResultElement out;
    if (const Node* s = member(result, QStringLiteral("Success")); s && s->children.empty())
        out.success = s->text;
    out.details = textOf(result, QStringLiteral("Details"));
    out.objects = textOf(result, QStringLiteral("Objects"));
    return out;
}

} // namespace soap
