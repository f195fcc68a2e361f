#include "net/background_mailer.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/signal_wait.h"
#include "platform/native_channel.h"
#include "store/database_preferences.h"
#include "store/secret_store.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace {
std::chrono::milliseconds& limit() {
    static std::chrono::milliseconds l = BackgroundMailer::defaultTimeLimit;
    return l;
}

QByteArray jsonString(const QString& text) {
    // A one-element array gives the escaped form; drop its brackets.
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

void BackgroundMailer::setTimeLimit(std::chrono::milliseconds l) { limit() = l; }
std::chrono::milliseconds BackgroundMailer::timeLimit() { return limit(); }

QCoro::Task<QString> BackgroundMailer::_getDefaultFromAddress() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_return prefs->getString(fromEmailKey).value_or(defaultFromAddress);
}

QCoro::Task<QString> BackgroundMailer::_getApiToken() {
    const std::optional<QString> token = co_await SecretStore::read(apiTokenKey);
    co_return token.value_or(QString());
}

QCoro::Task<QUrl> BackgroundMailer::serviceEndpoint() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    QString base = prefs->getString(serviceUrlKey).value_or(defaultServiceUrl);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    co_return QUrl(base + servicePath);
}

QByteArray BackgroundMailer::requestBody(const QString& to, const QString& subject, const QString& body,
                                         const QString& from) {
    return "{\"to\":" + jsonString(to) + ",\"subject\":" + jsonString(subject) + ",\"body\":" + jsonString(body) +
           ",\"from\":" + jsonString(from) + ",\"cc\":[],\"bcc\":[]}";
}

QCoro::Task<bool> BackgroundMailer::postToMailService(QUrl endpoint, QString token, QString to, QString subject,
                                                      QString body, QString from) {
    // The bearer token is a secret: it travels only encrypted, or to this machine.
    if (!endpoint.isValid() || (endpoint.scheme() != QLatin1String("https") &&
                                !(endpoint.scheme() == QLatin1String("http") && isLoopback(endpoint)))) {
        DebugLog::print(QStringLiteral("API email request failed: the mail service address is not an HTTPS address"));
        co_return false;
    }
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QPointer<QNetworkReply> reply = manager->post(request, requestBody(to, subject, body, from));

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(limit());
    if (!reply->isFinished())
        co_await nextSignal(reply.data(), &QNetworkReply::finished);
    deadline.stop();
    std::unique_ptr<QNetworkReply> owned(reply.data());

    if (timedOut) {
        DebugLog::print(QStringLiteral("API email request failed: Request timeout"));
        co_return false;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        DebugLog::print(QStringLiteral("API email request failed: ") + reply->errorString());
        co_return false;
    }
    const int code = status.toInt();
    const QString responseBody = QString::fromUtf8(reply->readAll());
    if (code >= 200 && code <= 299) {
        DebugLog::print(QStringLiteral("Email sent via API endpoint"));
        co_return true;
    }
    DebugLog::printLong(QStringLiteral("API email failed: ") + QString::number(code) + QStringLiteral(" - ") + responseBody);
    co_return false;
}

QCoro::Task<bool> BackgroundMailer::sendMail(QString body, QString subject, QString to) {
    try {
        const QString from = co_await _getDefaultFromAddress();
        ChannelArguments args;
        args.append({QStringLiteral("to"), to});
        args.append({QStringLiteral("subject"), subject});
        args.append({QStringLiteral("body"), body});
        args.append({QStringLiteral("from"), from});
        args.append({QStringLiteral("cc"), QVariantList()});
        args.append({QStringLiteral("bcc"), QVariantList()});
        args.append({QStringLiteral("attachments"), QVariantList()});
        const QVariant reply = co_await NativeChannel(NativeChannel::backgroundMailer).invokeMethod(QStringLiteral("sendBackgroundMail"), args);
        if (reply.metaType().id() == QMetaType::Bool && reply.toBool()) {
            DebugLog::print(QStringLiteral("Email sent via background SMTP"));
            co_return true;
        }
    } catch (...) {
        DebugLog::print(QStringLiteral("Background SMTP email failed: ") + currentErrorText());
    }
    try {
        const QString from = co_await _getDefaultFromAddress();
        const QString token = co_await _getApiToken();
        const QUrl endpoint = co_await serviceEndpoint();
        co_return co_await postToMailService(endpoint, token, to, subject, body, from);
    } catch (...) {
        DebugLog::print(QStringLiteral("API email request failed: ") + currentErrorText());
    }
    co_return false;
}
