#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "net/background_mailer.h"
#include "net/direct_email.h"
#include "net/direct_sms.h"
#include "platform/native_channel.h"
#include "support/test_util.h"
#include "support/tiny_http_server.h"

namespace {
struct ChannelReset {
    ~ChannelReset() { NativeChannel::restoreDesktopHandlers(); }
};

NativeChannel::Handler replying(QVariant reply) {
    return [reply](const QString&, const ChannelArguments&) -> QCoro::Task<QVariant> { co_return reply; };
}

NativeChannel::Handler failing(NativeChannelError::Kind kind, QString message) {
    return [kind, message](const QString&, const ChannelArguments&) -> QCoro::Task<QVariant> {
        throw NativeChannelError(kind, message);
        co_return QVariant();
    };
}
} // namespace

TEST(DirectSms, TheChannelsReplyDecidesAndEveryFailureIsFalse) {
    ChannelReset reset;
    struct Case {
        const char* name;
        NativeChannel::Handler handler;
        bool result;
        QString logged; // empty: nothing logged
    };
    const QList<Case> cases = {
        {"desktop", nullptr, false, {}},
        {"sent", replying(true), true, {}},
        {"no native side", NativeChannel::Handler(), false, "Unknown error occurred when sending SMS: No implementation found"},
        {"native failure", failing(NativeChannelError::Kind::platformFailure, "no SIM"), false, "Failed to send SMS: no SIM"},
        {"reply is the text true", replying(QStringLiteral("true")), false, "Unknown error occurred when sending SMS: "},
    };
    for (const auto& c : cases) {
        NativeChannel::restoreDesktopHandlers();
        if (QString(c.name) != "desktop")
            NativeChannel::setHandler(NativeChannel::directSms, c.handler);
        LogCapture log;
        EXPECT_EQ(runTask(DirectSms::sendSms("hola", "+573001234567")), c.result) << c.name;
        if (c.logged.isEmpty())
            EXPECT_TRUE(log.lines.isEmpty()) << c.name << ": " << log.all().toStdString();
        else
            EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.all().toStdString();
    }
}

TEST(BackgroundMailer, PostsTheMessageWithTheBearerTokenAndCountsOnly2xxAsSent) {
    TinyHttpServer service;
    const QUrl endpoint(service.baseUrl().toString() + "/emergency-email");

    service.answer(202, "queued");
    {
        LogCapture log;
        EXPECT_TRUE(runTask(BackgroundMailer::postToMailService(endpoint, "s3cr3t-token", "ana@example.com",
                                                                 "EMERGENCIA: Ana", "Línea 1\nLínea 2", "alertas@example.com")));
        EXPECT_TRUE(log.contains("Email sent via API endpoint"));
        EXPECT_FALSE(log.contains("s3cr3t-token"));
    }
    ASSERT_EQ(service.requests().size(), 1);
    const auto& r = service.requests().first();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/emergency-email");
    EXPECT_EQ(r.headers.value("authorization"), "Bearer s3cr3t-token");
    EXPECT_EQ(r.headers.value("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, QString("{\"to\":\"ana@example.com\",\"subject\":\"EMERGENCIA: Ana\",\"body\":\"Línea 1\\nLínea 2\","
                              "\"from\":\"alertas@example.com\",\"cc\":[],\"bcc\":[]}").toUtf8());

    service.answer(401, "missing token");
    {
        LogCapture log;
        EXPECT_FALSE(runTask(BackgroundMailer::postToMailService(endpoint, "", "a@b.co", "s", "b", "f@b.co")));
        EXPECT_TRUE(log.contains("API email failed: 401 - missing token")) << log.all().toStdString();
    }
}

TEST(BackgroundMailer, ASilentServiceCountsAsNotSentWithinTheTimeLimit) {
    TinyHttpServer service;
    service.staySilent();
    BackgroundMailer::setTimeLimit(std::chrono::milliseconds(300));
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(runTask(BackgroundMailer::postToMailService(QUrl(service.baseUrl().toString() + "/emergency-email"),
                                                              "t", "a@b.co", "s", "b", "f@b.co")));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(service.requests().size(), 1);
    EXPECT_TRUE(log.contains("API email request failed: Request timeout"));
    BackgroundMailer::setTimeLimit(BackgroundMailer::defaultTimeLimit);
}

TEST(BackgroundMailer, TheTokenNeverTravelsInTheClearToAnotherMachine) {
    LogCapture log;
    EXPECT_FALSE(runTask(BackgroundMailer::postToMailService(QUrl("http://mail.example.com/emergency-email"), "t",
                                                              "a@b.co", "s", "b", "f@b.co")));
    EXPECT_TRUE(log.contains("API email request failed: "));
}

TEST(DirectEmail, MailtoLinkEncodesSubjectAndBody) {
    const QUrl link = DirectEmail::mailtoLink("ana@example.com", "EMERGENCIA: Ana", "Hora: 01/02/2025 10:00\nUbicación no disponible.");
    EXPECT_EQ(QString::fromLatin1(link.toEncoded()),
              "mailto:ana@example.com?subject=EMERGENCIA%3A%20Ana&body=Hora%3A%2001%2F02%2F2025%2010%3A00%0AUbicaci%C3%B3n%20no%20disponible.");
    EXPECT_EQ(DirectEmail::encodeComponent("a-b_c.d!e~f*g'h(i)j k&l=m+n"), "a-b_c.d!e~f*g'h(i)j%20k%26l%3Dm%2Bn");
}
