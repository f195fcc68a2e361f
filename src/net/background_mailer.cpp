/*
 * Sends a mail by two ways in turn and reports the result as a truth value, with the details going
 * to the debug log. sendMail reads the sender address first, then asks the native channel; unless
 * that replies true, it reads the token and the endpoint and passes them to postToMailService. The
 * settings are asked for again on each send. The only state kept here is the time limit, which is
 * shared by the whole process and bounds the HTTP exchange, not the native call.
 */
#include "net/background_mailer.h"

#include "core/debug_log.h"
#include "core/environments.h"
#include "core/errors.h"
#include "core/text_clip.h"
#include "net/soap_call.h"
#include "platform/native_channel.h"
#include "store/database_preferences.h"
#include "store/secret_store.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace {
// Returned by reference, so setTimeLimit writes the very object that postToMailService reads. As a
// function-local static it is initialised at the first call.
std::chrono::milliseconds& limit() {
    static std::chrono::milliseconds l = BackgroundMailer::defaultTimeLimit;
    return l;
}

QByteArray jsonString(const QString& text) {
    // A one-element array gives the escaped form; drop its brackets.
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // For the text a"b the array is ["a\"b"], and cutting one byte at each end leaves "a\"b" with
    // its quotes, so requestBody adds none of its own.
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

void BackgroundMailer::setTimeLimit(std::chrono::milliseconds l) {
    limit() = l;
}
std::chrono::milliseconds BackgroundMailer::timeLimit() {
    return limit();
}

QCoro::Task<QString> BackgroundMailer::_getDefaultFromAddress() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    // The default stands in only for an absent setting; a stored empty string is returned as it
    // is.
    co_return prefs->getString(fromEmailKey).value_or(defaultFromAddress);
}

QCoro::Task<QString> BackgroundMailer::_getApiToken() {
    const std::optional<QString> token = co_await SecretStore::read(apiTokenKey);
    co_return token.value_or(QString());
}

QCoro::Task<QUrl> BackgroundMailer::serviceEndpoint() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    // A provisioned address wins; otherwise the mail service of the environment in use.
    const QString environment =
        prefs->getString(QStringLiteral("environment")).value_or(Environments::production);
    // The argument of value_or is evaluated in any case, so the environment is looked up even when
    // a provisioned address is then used.
    QString base = prefs->getString(serviceUrlKey).value_or(Environments::byName(environment).mailServiceUrl);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    co_return QUrl(base + servicePath);
}

// Joined by hand because QJsonObject sorts its keys and would lose the order of the members. Each
// value must pass through jsonString, which supplies both quotes and escapes.
QByteArray BackgroundMailer::requestBody(const QString& to, const QString& subject, const QString& body,
                                         const QString& from) {
    return "{\"to\":" + jsonString(to) + ",\"subject\":" + jsonString(subject) +
           ",\"body\":" + jsonString(body) + ",\"from\":" + jsonString(from) + ",\"cc\":[],\"bcc\":[]}";
}

QCoro::Task<bool> BackgroundMailer::postToMailService(QUrl endpoint, QString token, QString to,
                                                      QString subject, QString body, QString from) {
    // The bearer token is a secret: it travels only encrypted, or to this machine.
    if (!endpoint.isValid() || (endpoint.scheme() != QLatin1String("https") &&
                                !(endpoint.scheme() == QLatin1String("http") && isLoopback(endpoint)))) {
        DebugLog::print(
            QStringLiteral("API email request failed: the mail service address is not an HTTPS address"));
        co_return false;
    }
    soap::Headers headers{{"Content-Type", "application/json; charset=utf-8"},
                          {"Authorization", "Bearer " + token.toUtf8()}};
    // A limit always applies: 0 ms would mean none to the exchange.
    const int timeoutMs = int(std::max<qint64>(1, limit().count()));
    const soap::HttpResult http = co_await soap::httpPost(endpoint, std::move(headers),
                                                          requestBody(to, subject, body, from), timeoutMs);
    // Any other outcome has no status worth reading, so this test must come before the one on the
    // code.
    if (http.outcome != soap::Outcome::Answered) {
        // The time limit's message is "Request timeout"; otherwise the HTTP client's error text.
        DebugLog::print(QStringLiteral("API email request failed: ") + http.message);
        co_return false;
    }
    const int code = http.status;
    const QString responseBody = QString::fromUtf8(http.body);
    if (code >= 200 && code <= 299) {
        DebugLog::print(QStringLiteral("Email sent via API endpoint"));
        co_return true;
    }
    DebugLog::printLong(QStringLiteral("API email failed: ") + QString::number(code) + QStringLiteral(" - ") +
                        TextClip::clipped(responseBody, TextClip::bodyHead));
    co_return false;
}

// The texts are taken by value because a coroutine can outlive the caller's expression; references
// could dangle after the first suspension.
QCoro::Task<bool> BackgroundMailer::sendMail(QString body, QString subject, QString to) {
    QString from;
    try {
        from = co_await _getDefaultFromAddress();
    } catch (...) {
        // Both ways need the sender address: each fails with the read's error.
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("Background SMTP email failed: ") + error);
        DebugLog::print(QStringLiteral("API email request failed: ") + error);
        co_return false;
    }
    try {
        ChannelArguments args;
        args.append({QStringLiteral("to"), to});
        args.append({QStringLiteral("subject"), subject});
        args.append({QStringLiteral("body"), body});
        args.append({QStringLiteral("from"), from});
        args.append({QStringLiteral("cc"), QVariantList()});
        args.append({QStringLiteral("bcc"), QVariantList()});
        args.append({QStringLiteral("attachments"), QVariantList()});
        const QVariant reply = co_await NativeChannel(NativeChannel::backgroundMailer)
                                   .invokeMethod(QStringLiteral("sendBackgroundMail"), args);
        // The type is tested as well, since QVariant::toBool also turns a non-zero number or most
        // strings into true. Any reply but a true one goes on to the mail service without a log
        // line.
        if (reply.metaType().id() == QMetaType::Bool && reply.toBool()) {
            DebugLog::print(QStringLiteral("Email sent via background SMTP"));
            co_return true;
        }
    } catch (...) {
        // The handler only logs: C++ allows no co_await inside a catch block, so the second way
        // has to start after it.
        DebugLog::print(QStringLiteral("Background SMTP email failed: ") + currentErrorText());
    }
    try {
        const QString token = co_await _getApiToken();
        const QUrl endpoint = co_await serviceEndpoint();
        // Awaited here rather than handed on, so that an exception from the request is still
        // caught below.
        co_return co_await postToMailService(endpoint, token, to, subject, body, from);
    } catch (...) {
        DebugLog::print(QStringLiteral("API email request failed: ") + currentErrorText());
    }
    co_return false;
}
