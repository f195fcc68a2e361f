/*
 * Tries three ways to get a mail out, stopping at the first that reports success. Each has its own
 * try block, so an exception is logged and leads to the next way just as a refusal does. The last
 * way only opens a mail program on a prepared message: true then means that the link was launched,
 * not that a mail was sent.
 */
#include "net/direct_email.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "net/background_mailer.h"
#include "platform/native_channel.h"
#include "platform/url_launcher.h"

// "a b&c" becomes "a%20b%26c", so an ampersand in a subject or body cannot end its parameter in
// the link.
QString DirectEmail::encodeComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!*'()"));
}

// Unlike encodeComponent, the address keeps @ and + as they are; a question mark in it is encoded
// and cannot start the query early.
QUrl DirectEmail::mailtoLink(const QString& to, const QString& subject, const QString& body) {
    const QString link = QStringLiteral("mailto:") +
                         QString::fromLatin1(QUrl::toPercentEncoding(to, "@!*'()+")) +
                         QStringLiteral("?subject=") + encodeComponent(subject) + QStringLiteral("&body=") +
                         encodeComponent(body);
    // The parts are already percent-encoded, so fromEncoded is used to keep each % from being
    // encoded again. Strict mode gives an invalid URL instead of a repaired one.
    return QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode);
}

QCoro::Task<bool> DirectEmail::sendEmail(QString body, QString subject, QString to) {
    try {
        // Awaited into a local: g++ 12 never frees a task awaited inside a condition.
        const bool mailed = co_await BackgroundMailer::sendMail(body, subject, to);
        if (mailed) {
            DebugLog::print(QStringLiteral("Email sent via background mailer"));
            co_return true;
        }
    } catch (...) {
        DebugLog::print(QStringLiteral("Background mailer failed: ") + currentErrorText());
    }
    try {
        ChannelArguments args;
        args.append({QStringLiteral("to"), to});
        args.append({QStringLiteral("subject"), subject});
        args.append({QStringLiteral("body"), body});
        args.append({QStringLiteral("cc"), QVariantList()});
        args.append({QStringLiteral("bcc"), QVariantList()});
        args.append({QStringLiteral("attachmentPaths"), QVariantList()});
        NativeChannel channel(NativeChannel::directEmail);
        const QVariant reply = co_await channel.invokeMethod(QStringLiteral("sendEmail"), args);
        if (reply.metaType().id() == QMetaType::Bool && reply.toBool()) {
            DebugLog::print(QStringLiteral("Email sent via platform-specific channel"));
            co_return true;
        }
    } catch (...) {
        DebugLog::print(QStringLiteral("Platform channel email failed: ") + currentErrorText());
    }
    try {
        const QUrl link = mailtoLink(to, subject, body);
        auto& launcher = UrlLauncher::instance();
        const bool launchable = co_await launcher.canLaunchUrl(link);
        // No further way is left, so a refusal ends the attempt with false and no log line.
        if (!launchable)
            co_return false;
        const bool launched = co_await launcher.launchUrl(link, LaunchMode::platformDefault);
        if (!launched)
            co_return false;
        DebugLog::print(QStringLiteral("Email URL launched via mailto: ") +
                        QString::fromLatin1(link.toEncoded()));
        co_return true;
    } catch (...) {
        DebugLog::print(QStringLiteral("Email URL launcher failed: ") + currentErrorText());
    }
    co_return false;
}
