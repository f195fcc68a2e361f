/*
 * Exercises the two ways a message leaves the program, SMS and e-mail, with scripted channel
 * handlers, a small local HTTP server and a recording URL launcher in place of the real outlets. A
 * test sets what an outlet answers, runs the sending coroutine to its end with runTask, then
 * checks the boolean result, the captured log and what reached the server or launcher. Channel
 * handlers, the mailer's time limit, the launcher and the stored preferences are shared beyond one
 * test, so a test's outcome depends on what is set before each send. The e-mail routing test ties
 * the pieces together by making one route after another succeed or fail.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/environments.h"
#include "net/background_mailer.h"
#include "net/direct_email.h"
#include "net/direct_sms.h"
#include "platform/native_channel.h"
#include "platform/url_launcher.h"
#include "store/database_preferences.h"
#include "store/secret_store.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/tiny_http_server.h"

namespace {
// Restores the handlers from the destructor, so a fatal ASSERT, which returns from the test early,
// still leaves no scripted handler behind for the next test.
struct ChannelReset {
    ~ChannelReset() { NativeChannel::restoreDesktopHandlers(); }
};

// The reply is captured by value and lives in the lambda object, not in the coroutine frame, so
// the stored handler has to outlive any task it has started.
NativeChannel::Handler replying(QVariant reply) {
    return [reply](const QString&, const ChannelArguments&) -> QCoro::Task<QVariant> { co_return reply; };
}

NativeChannel::Handler failing(NativeChannelError::Kind kind, QString message) {
    return [kind, message](const QString&, const ChannelArguments&) -> QCoro::Task<QVariant> {
        throw NativeChannelError(kind, message);
        // Never reached, yet it is what makes the lambda a coroutine. Without it the throw would
        // leave the call itself instead of being carried by the task to whoever awaits it.
        co_return QVariant();
    };
}
} // namespace

// Runs one table of channel behaviours through sendSms. Only a boolean true reply gives true; the
// text "true" must give false even though QVariant would convert that string to true, so the
// reply's type matters as well as its value.
TEST(DirectSms, TheChannelsReplyDecidesAndEveryFailureIsFalse) {
    ChannelReset reset;
    struct Case {
        const char* name;
        NativeChannel::Handler handler;
        bool result;
        QString logged; // empty: nothing logged
    };
    // The "desktop" and "no native side" rows both hold an empty handler but differ in effect: the
    // first leaves the desktop handler in place and logs nothing, the second installs the empty
    // handler and expects "No implementation found".
    const QList<Case> cases = {
        {"desktop", nullptr, false, {}},
        {"sent", replying(true), true, {}},
        {"no native side", NativeChannel::Handler(), false,
         "Unknown error occurred when sending SMS: No implementation found"},
        {"native failure", failing(NativeChannelError::Kind::platformFailure, "no SIM"), false,
         "Failed to send SMS: no SIM"},
        {"reply is the text true", replying(QStringLiteral("true")), false,
         "Unknown error occurred when sending SMS: "},
    };
    for (const auto& c : cases) {
        // Clears the previous row's handler; otherwise the "desktop" row would depend on its place
        // in the table.
        NativeChannel::restoreDesktopHandlers();
        if (QString(c.name) != "desktop")
            NativeChannel::setHandler(NativeChannel::directSms, c.handler);
        LogCapture log;
        EXPECT_EQ(runTask(DirectSms::sendSms("hola", "+573001234567")), c.result) << c.name;
        // An empty expectation demands a completely empty log, while a filled one only has to
        // occur somewhere in it.
        if (c.logged.isEmpty())
            EXPECT_TRUE(log.lines.isEmpty()) << c.name << ": " << log.all().toStdString();
        else
            EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.all().toStdString();
    }
}

// Sends once to a service that accepts and once to one that refuses, checking the exact request in
// between. A 202 counts as sent although it is not 200; a 401 gives false and logs status and body
// together.
TEST(BackgroundMailer, PostsTheMessageWithTheBearerTokenAndCountsOnly2xxAsSent) {
    TinyHttpServer service;
    const QUrl endpoint(service.baseUrl().toString() + "/emergency-email");

    service.answer(202, "queued");
    {
        LogCapture log;
        EXPECT_TRUE(runTask(BackgroundMailer::postToMailService(endpoint, "s3cr3t-token", "ana@example.com",
                                                                "EMERGENCIA: Ana", "Línea 1\nLínea 2",
                                                                "alertas@example.com")));
        EXPECT_TRUE(log.contains("Email sent via API endpoint"));
        EXPECT_FALSE(log.contains("s3cr3t-token"));
    }
    // Fatal on purpose of the next line: first() on an empty list is undefined. The count of one
    // also shows that a successful post is not repeated.
    ASSERT_EQ(service.requests().size(), 1);
    const auto& r = service.requests().first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/emergency-email");
    EXPECT_EQ(r.headers.value("authorization"), "Bearer s3cr3t-token");
    EXPECT_EQ(r.headers.value("content-type"), "application/json; charset=utf-8");
    // Compared byte for byte, so key order and spacing count. A QJsonObject would sort its keys
    // and put "bcc" first, which fails here. The line break must travel as the two characters \n,
    // the accented letters as plain UTF-8, and the unused cc and bcc as empty arrays.
    EXPECT_EQ(
        r.body,
        QString("{\"to\":\"ana@example.com\",\"subject\":\"EMERGENCIA: Ana\",\"body\":\"Línea 1\\nLínea 2\","
                "\"from\":\"alertas@example.com\",\"cc\":[],\"bcc\":[]}")
            .toUtf8());

    service.answer(401, "missing token");
    {
        LogCapture log;
        EXPECT_FALSE(
            runTask(BackgroundMailer::postToMailService(endpoint, "", "a@b.co", "s", "b", "f@b.co")));
        EXPECT_TRUE(log.contains("API email failed: 401 - missing token")) << log.all().toStdString();
    }
}

// The server takes the request but gives no answer, so only the time limit can end the call. The
// single recorded request shows that the false comes from waiting and not from a failed
// connection.
TEST(BackgroundMailer, ASilentServiceCountsAsNotSentWithinTheTimeLimit) {
    TinyHttpServer service;
    service.staySilent();
    BackgroundMailer::setTimeLimit(std::chrono::milliseconds(300));
    LogCapture log;
    EXPECT_FALSE(runTask(BackgroundMailer::postToMailService(
        QUrl(service.baseUrl().toString() + "/emergency-email"), "t", "a@b.co", "s", "b", "f@b.co")));
    EXPECT_EQ(service.requests().size(), 1);
    EXPECT_TRUE(log.contains("API email request failed: Request timeout"));
    // The limit is static, so leaving 300 ms in place would shorten the wait of every later test
    // in the process.
    BackgroundMailer::setTimeLimit(BackgroundMailer::defaultTimeLimit);
}

// The endpoint pairs plain http with a remote host name. The expected line is the "request failed"
// form, not the "API email failed: <status>" form that an answering service produces.
TEST(BackgroundMailer, TheTokenNeverTravelsInTheClearToAnotherMachine) {
    LogCapture log;
    EXPECT_FALSE(runTask(BackgroundMailer::postToMailService(QUrl("http://mail.example.com/emergency-email"),
                                                             "t", "a@b.co", "s", "b", "f@b.co")));
    EXPECT_TRUE(log.contains("API email request failed: "));
}

// Spaces must become %20 and not a plus sign, the line break %0A, and the accented o its two UTF-8
// bytes, %C3%B3.
TEST(DirectEmail, MailtoLinkEncodesSubjectAndBody) {
    const QUrl link = DirectEmail::mailtoLink("ana@example.com", "EMERGENCIA: Ana",
                                              "Hora: 01/02/2025 10:00\nUbicación no disponible.");
    EXPECT_EQ(QString::fromLatin1(link.toEncoded()),
              "mailto:ana@example.com?subject=EMERGENCIA%3A%20Ana&body=Hora%3A%2001%2F02%2F2025%2010%3A00%"
              "0AUbicaci%C3%B3n%20no%20disponible.");
    // The marks - _ . ! ~ * ' ( ) pass unchanged, while space, &, = and + are escaped. A bare & or
    // = inside a subject would otherwise be read as the start of another query field.
    EXPECT_EQ(DirectEmail::encodeComponent("a-b_c.d!e~f*g'h(i)j k&l=m+n"),
              "a-b_c.d!e~f*g'h(i)j%20k%26l%3Dm%2Bn");
}

namespace {
// Accepts only the mailto scheme and reports each launch as successful, so it is a last route that
// works without opening a program.
class MailtoLauncher : public UrlLauncher {
public:
    // Links in encoded form, in launch order; the test clears the list before a step that counts
    // launches.
    QStringList launched;
    QCoro::Task<bool> canLaunchUrl(const QUrl& url) override { co_return url.scheme() == "mailto"; }
    QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode) override {
        launched << QString::fromLatin1(url.toEncoded());
        co_return true;
    }
};
} // namespace

TEST(DirectEmail, RoutesInOrderUntilOneGoesOut) {
    ChannelReset reset;
    TinyHttpServer service;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    // The stored address ends in a slash, and the path check below still expects a single one:
    // /emergency-email, not //emergency-email.
    runTask(prefs->setString(BackgroundMailer::serviceUrlKey, service.baseUrl().toString() + "/"));
    auto launcher = std::make_unique<MailtoLauncher>();
    // Taken before the move, because ownership then passes to UrlLauncher. The raw pointer is good
    // only until another instance is set.
    auto* mailto = launcher.get();
    UrlLauncher::setInstance(std::move(launcher));

    // No native side at all, the service refuses: the mail program gets the message.
    NativeChannel::setHandler(NativeChannel::backgroundMailer, {});
    NativeChannel::setHandler(NativeChannel::directEmail, {});
    service.answer(401, "sin token");
    {
        LogCapture log;
        EXPECT_TRUE(runTask(DirectEmail::sendEmail("cuerpo", "EMERGENCIA: Ana", "ana@example.com")));
        EXPECT_TRUE(log.contains("Background SMTP email failed: No implementation found"));
        EXPECT_TRUE(log.contains("API email failed: 401 - sin token"));
        EXPECT_TRUE(log.contains("Platform channel email failed: No implementation found"));
        EXPECT_TRUE(log.contains(
            "Email URL launched via mailto: mailto:ana@example.com?subject=EMERGENCIA%3A%20Ana&body=cuerpo"));
    }
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests()[0].path, "/emergency-email");
    EXPECT_EQ(service.requests()[0].headers.value("authorization"),
              "Bearer"); // no token provisioned (blank trimmed)
    // sendEmail is given no sender, so the mailer has to fill in its default address.
    const QJsonObject body = QJsonDocument::fromJson(service.requests()[0].body).object();
    EXPECT_EQ(body["from"].toString(), BackgroundMailer::defaultFromAddress);

    // A mail channel that answers the text "true" has not sent anything.
    NativeChannel::setHandler(NativeChannel::directEmail, replying(QStringLiteral("true")));
    mailto->launched.clear();
    // The background channel is still empty and the service still refuses, so the mail reaches the
    // platform channel. Its text reply is not a success, and the one launch proves that the chain
    // went on.
    EXPECT_TRUE(runTask(DirectEmail::sendEmail("b", "s", "ana@example.com")));
    EXPECT_EQ(mailto->launched.size(), 1);

    // The platform channel sending stops the chain before the mail program.
    NativeChannel::setHandler(NativeChannel::directEmail, replying(true));
    mailto->launched.clear();
    {
        LogCapture log;
        EXPECT_TRUE(runTask(DirectEmail::sendEmail("b", "s", "ana@example.com")));
        EXPECT_TRUE(log.contains("Email sent via platform-specific channel"));
    }
    EXPECT_TRUE(mailto->launched.isEmpty());

    // The background mailer sending stops it at once; the token from protected storage is used.
    NativeChannel::restoreDesktopHandlers();
    // Written only now, because the first step needs a store without a token to see the bare
    // "Bearer" header.
    runTask(SecretStore::write(BackgroundMailer::apiTokenKey, "tok-9"));
    service.answer(202);
    {
        LogCapture log;
        EXPECT_TRUE(runTask(DirectEmail::sendEmail("b", "s", "ana@example.com")));
        EXPECT_TRUE(log.contains("Email sent via background mailer"));
    }
    // Requests from the earlier steps are still in the list, so only the last one belongs to this
    // send.
    EXPECT_EQ(service.requests().last().headers.value("authorization"), "Bearer tok-9");

    // Nothing goes out: false.
    service.answer(500);
    // Replaces the recording launcher, so mailto must not be used from here on. With the service
    // answering 500 as well, no route is left that succeeds.
    UrlLauncher::setInstance(nullptr);
    EXPECT_FALSE(runTask(DirectEmail::sendEmail("b", "s", "ana@example.com")));
}

// The first check runs before any environment is stored and so shows production as the default. It
// needs preferences free of the service URL that the routing test writes, since that URL decides
// where mail goes.
TEST(BackgroundMailer, TheMailServiceIsTheEnvironmentsAndTheOfflineOneIsTheStandIn) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_EQ(runTask(BackgroundMailer::serviceEndpoint()).toString(),
              Environments::byName(Environments::production).mailServiceUrl + "/emergency-email");
    // Fatal, because the next check would be meaningless if the environment had not been stored.
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    EXPECT_EQ(runTask(BackgroundMailer::serviceEndpoint()).toString(),
              "http://127.0.0.1:8480/emergency-email");
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::testing)));
    EXPECT_EQ(runTask(BackgroundMailer::serviceEndpoint()).toString(),
              Environments::byName(Environments::testing).mailServiceUrl + "/emergency-email");

    // The stand-in takes the offline environment's mails and records them.
    StandinServer standin;
    // Uses this server's own address, not the fixed 8480 endpoint checked above. The base URL
    // already ends in a slash, so none is added.
    const QUrl endpoint(standin.baseUrl() + "emergency-email");
    EXPECT_TRUE(runTask(BackgroundMailer::postToMailService(
        endpoint, "tok-1", "seguridad@pelmo.co", "EMERGENCIA: Laura", "cuerpo", "no-reply@pelmoapp.com")));
    const QJsonArray sent = standin.control("mail/sent").toArray();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].toObject()["to"].toString(), "seguridad@pelmo.co");
    EXPECT_EQ(sent[0].toObject()["subject"].toString(), "EMERGENCIA: Laura");
    EXPECT_EQ(sent[0].toObject()["authorization"].toString(), "Bearer tok-1");
    // The same mail must also appear in the general request log, under the operation name
    // emergencyEmail.
    EXPECT_EQ(standin.requests("emergencyEmail").size(), 1);
}
