/*
 * Runs the emergency alert over its three channels (call, SMS, mail) with the device replaced by
 * fakes and the mail service by a local HTTP server. The fakes read plain state structs held by
 * the fixture, so a test sets a field before the call and reads back what was recorded after it.
 * Results are judged from outside: the notice shown, the log lines, the links launched, the SMS
 * channel's arguments and the HTTP requests received. The replacements are process-wide and point
 * into the fixture, so they must be taken out before it is destroyed.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/clock.h"
#include "core/notices.h"
#include "net/background_mailer.h"
#include "platform/device_permissions.h"
#include "platform/location_provider.h"
#include "platform/native_channel.h"
#include "platform/url_launcher.h"
#include "store/database_preferences.h"
#include "store/secret_store.h"
#include "store/user.h"
#include "support/test_util.h"
#include "support/tiny_http_server.h"
#include "sync/emergency.h"

namespace {
// Kept apart from the fake because the provider is handed over as a unique_ptr; the test can still
// change the state and read the counters through its own copy. The defaults describe a device on
// which a fix succeeds.
struct LocationState {
    bool enabled = true;
    LocationPermission permission = LocationPermission::whileInUse;
    // Empty means that no fix comes: the fake then throws instead of returning.
    std::optional<GeoPosition> position = GeoPosition{4.5, -74.0, 8.0};
    int asked = 0;
    std::chrono::milliseconds limit{0};
};

class FakeLocation : public LocationProvider {
public:
    explicit FakeLocation(LocationState* s) : _s(s) {}
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return _s->enabled; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return _s->permission; }
    // Asking gives back the same permission as checking, so a refusal stays a refusal however the
    // caller goes about it.
    QCoro::Task<LocationPermission> requestPermission() override { co_return _s->permission; }
    QCoro::Task<GeoPosition> getCurrentPosition(std::chrono::milliseconds limit) override {
        // Counted before the possible throw, so a fix that fails still shows as asked; the "no fix
        // within the limit" case expects 1 here.
        ++_s->asked;
        _s->limit = limit;
        // The time-out is thrown at once, without waiting for `limit`. The text matters: it is
        // expected again in the log after "Location error: ".
        if (!_s->position)
            throw PelmoError(QStringLiteral("Time limit exceeded"));
        co_return *_s->position;
    }

private:
    LocationState* _s;
};

struct PermissionState {
    PermissionStatus phone = PermissionStatus::granted;
    PermissionStatus sms = PermissionStatus::granted;
    // The answer to a request for either permission. It is not written back to `phone` or `sms`,
    // so a later status check still reports the old value.
    PermissionStatus afterRequest = PermissionStatus::denied;
    int requests = 0;
};

class FakePermissions : public DevicePermissions {
public:
    explicit FakePermissions(PermissionState* s) : _s(s) {}
    QCoro::Task<PermissionStatus> status(DevicePermission p) override {
        // Any permission other than phone is answered with the SMS status.
        co_return p == DevicePermission::phone ? _s->phone : _s->sms;
    }
    QCoro::Task<PermissionStatus> request(DevicePermission) override {
        ++_s->requests;
        co_return _s->afterRequest;
    }

private:
    PermissionState* _s;
};

struct LauncherState {
    QStringList schemes = {"tel", "sms", "mailto"};
    QStringList launched;
};

// Launching succeeds whatever the scheme; a missing application shows only through canLaunchUrl,
// so code that skipped that question would seem to succeed here.
class FakeLauncher : public UrlLauncher {
public:
    explicit FakeLauncher(LauncherState* s) : _s(s) {}
    QCoro::Task<bool> canLaunchUrl(const QUrl& url) override { co_return _s->schemes.contains(url.scheme()); }
    QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode) override {
        // Stored in encoded form, so a test can compare the exact percent escapes that would be
        // handed to the other application.
        _s->launched << QString::fromLatin1(url.toEncoded());
        co_return true;
    }

private:
    LauncherState* _s;
};

class EmergencyAlert : public ::testing::Test {
protected:
    // Sets up the case where everything works: contacts filled in, permissions granted, each
    // channel accepting. A test then breaks just the part it is about.
    void SetUp() override {
        LocationProvider::setInstance(std::make_unique<FakeLocation>(&location));
        DevicePermissions::setInstance(std::make_unique<FakePermissions>(&permissions));
        UrlLauncher::setInstance(std::make_unique<FakeLauncher>(&launcher));
        // `smsChannelSends` is read when the channel is called, so a test may change it between
        // two sends. `smsArgs` holds the arguments of the latest call only.
        NativeChannel::setHandler(
            NativeChannel::directSms,
            [this](const QString&, const ChannelArguments& args) -> QCoro::Task<QVariant> {
                smsArgs = args;
                co_return QVariant(smsChannelSends);
            });
        Notices::setSink([this](const Notice& n) { notices << n; });
        // A fixed time makes the texts comparable in full: it appears as "14/03/2025 09:05".
        Clock::setNow(QDateTime(QDate(2025, 3, 14), QTime(9, 5)));
        User::ownerNameAndCompany = QStringLiteral("Laura Gómez - Distribuidora Andina Demo");
        User::emergencyCallNumber = QStringLiteral("+573001112233");
        User::emergencySmsNumber = QStringLiteral("+573004445566");
        User::emergencyEmail = QStringLiteral("seguridad@andina.example");
        auto* prefs = runTask(DatabasePreferences::getInstance());
        runTask(prefs->setString(BackgroundMailer::serviceUrlKey, mail.baseUrl().toString()));
        runTask(prefs->setString(BackgroundMailer::fromEmailKey, "alertas@andina.example"));
        runTask(SecretStore::write(BackgroundMailer::apiTokenKey, "tok-123"));
        mail.answer(202, "queued");
    }
    // The fakes hold pointers to members and the notice sink captures `this`; left in place they
    // would dangle once the fixture is gone. The mail time limit is put back because one test
    // shortens it.
    void TearDown() override {
        LocationProvider::setInstance(nullptr);
        DevicePermissions::setInstance(nullptr);
        UrlLauncher::setInstance(nullptr);
        NativeChannel::restoreDesktopHandlers();
        Notices::setSink({});
        Clock::setNow({});
        BackgroundMailer::setTimeLimit(BackgroundMailer::defaultTimeLimit);
    }
    // Empty when no SMS has gone through the direct channel, or when its arguments carry no
    // "message".
    QString smsMessage() const {
        for (const auto& [k, v] : smsArgs)
            if (k == "message")
                return v.toString();
        return {};
    }
    // `i` counts requests in order of arrival from 0 and must be below the number received, since
    // at() does not allow for a missing one.
    QJsonObject mailBody(int i = 0) const {
        return QJsonDocument::fromJson(mail.requests().at(i).body).object();
    }

    LocationState location;
    PermissionState permissions;
    LauncherState launcher;
    TinyHttpServer mail;
    bool smsChannelSends = true;
    ChannelArguments smsArgs;
    QList<Notice> notices;
};
} // namespace

TEST_F(EmergencyAlert, AllContactsEmptySendsNothingAndSaysSoInRed) {
    User::emergencyCallNumber.clear();
    User::emergencySmsNumber.clear();
    User::emergencyEmail.clear();
    runTask(Emergency::sendAllEmergencyAlerts());
    // The position is asked for even though no contact is there to receive it.
    EXPECT_EQ(location.asked, 1);
    EXPECT_EQ(location.limit, std::chrono::milliseconds(5000));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].text, "Alerta de emergencia: Llamada no iniciada, SMS no enviado, Email no enviado");
    EXPECT_EQ(notices[0].kind, NoticeKind::Error);
    EXPECT_EQ(notices[0].place, NoticePlace::Bottom);
    EXPECT_TRUE(launcher.launched.isEmpty());
    EXPECT_TRUE(smsArgs.isEmpty());
    EXPECT_TRUE(mail.requests().isEmpty());
}

TEST_F(EmergencyAlert, EveryChannelGoesOutWithThePosition) {
    LogCapture log;
    runTask(Emergency::sendAllEmergencyAlerts());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].text, "Alerta de emergencia: Llamada iniciada, SMS enviado, Email enviado");
    EXPECT_EQ(notices[0].kind, NoticeKind::Success);
    // The telephone link alone: the SMS went through the direct channel and the mail through the
    // service, so neither opened a link.
    EXPECT_EQ(launcher.launched, QStringList({"tel:+573001112233"}));
    EXPECT_TRUE(log.contains("Dial intent launched successfully"));
    EXPECT_TRUE(log.contains("Call initiated: true"));
    EXPECT_TRUE(log.contains("SMS sent via direct platform channel"));
    EXPECT_TRUE(log.contains("SMS sent: true"));
    EXPECT_TRUE(log.contains("Email sent via API endpoint"));
    EXPECT_TRUE(log.contains("Email sent: true"));
    // The token travels in the authorization header but must not show up in the log.
    EXPECT_FALSE(log.contains("tok-123"));

    EXPECT_EQ(smsMessage(),
              "EMERGENCIA: Laura Gómez - Distribuidora Andina Demo necesita ayuda.\nHora: 14/03/2025 09:05"
              "\nUbicación: https://maps.google.com/?q=4.5,-74.0");
    ASSERT_EQ(mail.requests().size(), 1);
    EXPECT_EQ(mail.requests()[0].headers.value("authorization"), "Bearer tok-123");
    const QJsonObject m = mailBody();
    EXPECT_EQ(m["to"].toString(), "seguridad@andina.example");
    EXPECT_EQ(m["from"].toString(), "alertas@andina.example");
    EXPECT_EQ(m["subject"].toString(), "EMERGENCIA: Laura Gómez - Distribuidora Andina Demo");
    EXPECT_EQ(
        m["body"].toString(),
        "EMERGENCIA: El Laura Gómez - Distribuidora Andina Demo necesita ayuda.\nHora: 14/03/2025 09:05\n"
        "Ubicación: https://maps.google.com/?q=4.5,-74.0");
}

TEST_F(EmergencyAlert, MailServiceRefusingOrSilentCountsAsNotSentWithinTheTimeLimit) {
    // With "mailto" left in, the fake launcher would accept a mail link.
    launcher.schemes = {"tel", "sms"}; // no mail program either
    // The silent case lasts until this limit runs out, so a short one keeps the test quick.
    BackgroundMailer::setTimeLimit(std::chrono::milliseconds(400));
    struct Case {
        const char* name;
        bool silent;
        QString logged;
    };
    for (const auto& c : QList<Case>{{"401", false, "API email failed: 401 - token inválido"},
                                     {"no answer", true, "API email request failed: Request timeout"}}) {
        SCOPED_TRACE(c.name);
        // The sink only appends; without this the second case would find two notices.
        notices.clear();
        if (c.silent)
            mail.staySilent();
        else
            mail.answer(401, "token inválido");
        LogCapture log;
        runTask(Emergency::sendAllEmergencyAlerts());
        EXPECT_TRUE(log.contains(c.logged)) << log.all().toStdString();
        EXPECT_TRUE(log.contains("Email sent: false"));
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].text, "Alerta de emergencia: Llamada iniciada, SMS enviado, Email no enviado");
        EXPECT_EQ(notices[0].kind, NoticeKind::Success); // the call and the SMS went out
    }
}

// Each row takes away one thing a fix depends on. `asked` tells whether the provider should be
// reached at all: with the service off or the permission denied, no position may be requested.
TEST_F(EmergencyAlert, WithoutAPositionTheMessagesSaySo) {
    struct Case {
        const char* name;
        bool enabled;
        LocationPermission permission;
        bool fixComes;
        bool asked;
        QString logged;
    };
    const QList<Case> cases = {
        {"service off", false, LocationPermission::always, true, false, {}},
        {"permission denied", true, LocationPermission::denied, true, false, {}},
        {"no fix within the limit", true, LocationPermission::always, false, true,
         "Location error: Time limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state also sets `asked` back to 0, so each row counts its own request.
        location = LocationState{};
        location.enabled = c.enabled;
        location.permission = c.permission;
        if (!c.fixComes)
            location.position.reset();
        // The server keeps the requests of earlier rows. In the second row `before` is 1, so
        // mailBody(1) reads the mail of that row and not the first one's.
        const int before = mail.requests().size();
        LogCapture log;
        runTask(Emergency::sendAllEmergencyAlerts());
        EXPECT_EQ(location.asked, c.asked ? 1 : 0);
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        // The two channels word the missing position differently: "Ubicación: No disponible" in
        // the SMS, "Ubicación no disponible." in the mail.
        EXPECT_TRUE(smsMessage().endsWith("\nUbicación: No disponible")) << smsMessage().toStdString();
        ASSERT_EQ(mail.requests().size(), before + 1);
        EXPECT_TRUE(mailBody(before)["body"].toString().endsWith("\nUbicación no disponible."));
    }
}

TEST_F(EmergencyAlert, PermissionsDecideBetweenDirectChannelsAndLinks) {
    // SMS permission refused: the messaging application gets the text through the link.
    permissions.sms = PermissionStatus::denied;
    permissions.afterRequest = PermissionStatus::denied;
    {
        LogCapture log;
        EXPECT_TRUE(runTask(Emergency::sendEmergencySMS(GeoPosition{4.5, -74.0, 1})));
        EXPECT_TRUE(log.contains("SMS permission not granted, using intent fallback"));
        EXPECT_TRUE(log.contains("SMS URL launched successfully"));
        // Empty arguments show that the direct channel was not tried without the permission.
        EXPECT_TRUE(smsArgs.isEmpty());
        ASSERT_EQ(launcher.launched.size(), 1);
        // In the body a space becomes "+" and reserved characters are escaped: "14/03/2025 09:05"
        // turns into "14%2F03%2F2025+09%3A05", and the line break into "%0A". The "+" of the
        // number before the "?" stays as it is.
        EXPECT_EQ(
            launcher.launched[0],
            "sms:+573004445566?body=EMERGENCIA%3A+Laura+G%C3%B3mez+-+Distribuidora+Andina+Demo+necesita+"
            "ayuda.%0AHora%3A+"
            "14%2F03%2F2025+09%3A05%0AUbicaci%C3%B3n%3A+https%3A%2F%2Fmaps.google.com%2F%3Fq%3D4.5%2C-74.0");
        EXPECT_EQ(permissions.requests, 1);
    }
    // With the permission but a failing channel, the link is tried as well.
    permissions.sms = PermissionStatus::granted;
    smsChannelSends = false;
    launcher.launched.clear();
    EXPECT_TRUE(runTask(Emergency::sendEmergencySMS(std::nullopt)));
    EXPECT_EQ(launcher.launched.size(), 1);
    // The channel still fails from above, so with no application for the link both ways are closed
    // and the result is false.
    launcher.schemes.removeAll("sms");
    EXPECT_FALSE(runTask(Emergency::sendEmergencySMS(std::nullopt)));

    // Phone permission refused, even for good: the dialler is opened all the same.
    for (PermissionStatus status : {PermissionStatus::permanentlyDenied, PermissionStatus::denied}) {
        // `afterRequest` is still denied, so asking for the permission cannot turn either status
        // into a grant.
        permissions.phone = status;
        launcher.launched.clear();
        LogCapture log;
        EXPECT_TRUE(runTask(Emergency::makeEmergencyCall()));
        // Compared both ways: the line must be there for a permanent refusal and absent for an
        // ordinary one.
        EXPECT_EQ(log.contains("Call permission permanently denied"),
                  status == PermissionStatus::permanentlyDenied);
        EXPECT_TRUE(log.contains("Call permission not granted, using dial intent"));
        EXPECT_EQ(launcher.launched, QStringList({"tel:+573001112233"}));
    }
    // No dialler: no call.
    launcher.schemes.removeAll("tel");
    EXPECT_FALSE(runTask(Emergency::makeEmergencyCall()));
}

// Takes the fixture's fakes out again but keeps its mail server, contacts and settings, so the
// mail is the one channel that can still succeed.
TEST_F(EmergencyAlert, OnTheDesktopOnlyTheMailServiceCanCarryTheAlert) {
    LocationProvider::setInstance(nullptr);
    DevicePermissions::setInstance(nullptr);
    UrlLauncher::setInstance(nullptr);
    NativeChannel::restoreDesktopHandlers();
    LogCapture log;
    runTask(Emergency::sendAllEmergencyAlerts());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].text, "Alerta de emergencia: Llamada no iniciada, SMS no enviado, Email enviado");
    // One channel out of three is enough for a success notice; the error kind is expected when all
    // three fail.
    EXPECT_EQ(notices[0].kind, NoticeKind::Success);
    EXPECT_TRUE(log.contains("Call permission not granted, using dial intent"));
    EXPECT_TRUE(log.contains("SMS permission not granted, using intent fallback"));
    EXPECT_TRUE(mailBody()["body"].toString().endsWith("Ubicación no disponible."));
}

TEST_F(EmergencyAlert, PermissionStatesAreLogged) {
    permissions.sms = PermissionStatus::permanentlyDenied;
    LogCapture log;
    runTask(Emergency::initSms());
    // The whole list is compared, so the order (SMS, then phone) counts and any further log line
    // fails the test.
    EXPECT_EQ(log.lines,
              QStringList({"SMS permission status: permanentlyDenied", "Phone permission status: granted"}));
    // Reading the states must not prompt the user, even when one is refused for good.
    EXPECT_EQ(permissions.requests, 0);
}
