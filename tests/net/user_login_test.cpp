// Login and the owner-preference download against the stand-in company server.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTemporaryDir>

#include "core/string_helper.h"
#include "net/user_login.h"
#include "net/webservice_helper.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {

// Runs the login and the owner-preference download end to end against a server of the test's own.
// SetUp points the client at that server and sets the device id, login() packs and sends the
// credentials, and User::getPreferencesFromServer then fetches the owner's data for that device
// into the preferences store and the static members of User. The server ties a device to an owner
// at login, so tests that expect owner data must log in first.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(server.useForClient());
        // As the login screen does at start: the device id in the session and in the store.
        User::deviceId = QStringLiteral("7c0d2f6e-4b1a-4f7e-9a55-0d3c2e8b1f10");
        // The inner runTask yields the preferences object and the outer one waits for the write,
        // so the id is stored before the test body starts.
        runTask(runTask(DatabasePreferences::getInstance())->setString("device_id", *User::deviceId));
    }

    // Joins the credentials and a fixed registration text into one string, compresses and encodes
    // it, and sends it under the current device id. A refused login comes back as a result with
    // success false, not as an exception.
    WebserviceResult login(const QString& email, const QString& password, const QString& company) {
        const QString payload = runTask(StringHelper::compressAndBase64Encode(
            UserLogin::loginText(email, password, company, QStringLiteral("reg-42"))));
        return runTask(User::login(*User::deviceId, payload));
    }

    // Declared before server, so it is constructed first and destroyed last.
    LogCapture log;
    StandinServer server;
};

} // namespace

TEST_F(LoginTest, DemoAccountLogsInWithFourFieldsAndNoTrailingSeparator) {
    const WebserviceResult r =
        login(QStringLiteral("demo@pelmo.co"), QStringLiteral("demo1234"), QStringLiteral("DEMO"));
    EXPECT_TRUE(r.success) << r.details.toStdString();

    // The part after the colon narrows the recorded uploads to one entity name, and last() takes
    // the newest of them.
    const QJsonObject req =
        server.requests(QStringLiteral("UploadEntityCompressed:loginWithGCM_DeviceID")).last().toObject();
    EXPECT_EQ(req.value("params").toObject().value("imei").toString(), *User::deviceId);
    EXPECT_EQ(req.value("params").toObject().value("separatorString").toString(), "!~]");
    // Four fields need three separators; a trailing one would show up after reg-42.
    EXPECT_EQ(req.value("decoded").toString(), "demo@pelmo.co!~]demo1234!~]DEMO!~]reg-42");
}

TEST_F(LoginTest, RefusedLoginCarriesTheServersMessage) {
    const WebserviceResult r =
        login(QStringLiteral("demo@pelmo.co"), QStringLiteral("otra"), QStringLiteral("DEMO"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.details, "Usuario o contraseña incorrectos");
    // An empty password still makes four fields.
    login(QStringLiteral("demo@pelmo.co"), QString(), QStringLiteral("DEMO"));
    // Two separators in a row hold the place of the empty password, so DEMO stays the third field.
    EXPECT_EQ(server.requests("UploadEntityCompressed").last().toObject().value("decoded").toString(),
              "demo@pelmo.co!~]!~]DEMO!~]reg-42");
}

TEST_F(LoginTest, OwnerPreferencesAreStoredAfterLogin) {
    // Without a successful login the download would store the not-associated text, and the checks
    // below would fail for the wrong reason.
    ASSERT_TRUE(
        login(QStringLiteral("demo@pelmo.co"), QStringLiteral("demo1234"), QStringLiteral("DEMO")).success);
    runTask(User::getPreferencesFromServer());

    const QJsonObject params =
        server.requests("RetrieveOwnerV3").last().toObject().value("params").toObject();
    // The download carries the same device id as the login, which is what lets the server find the
    // owner.
    EXPECT_EQ(params.value("imei").toString(), *User::deviceId);
    EXPECT_EQ(params.value("version").toString(), "4");

    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_EQ(prefs->getString("ownerNameAndCompany"), "Laura Gómez - Distribuidora Andina Demo");
    EXPECT_EQ(prefs->getString("color"), "#1E6BB8");
    EXPECT_EQ(prefs->getInt("personId"), 101);
    EXPECT_EQ(prefs->getInt("locationFrequency"), 15);
    EXPECT_EQ(prefs->getString("companyId"), "DEMO-0042");
    EXPECT_EQ(prefs->getBool("showEmergencyButton"), true);
    EXPECT_EQ(prefs->getString("emergencyEmail"), "seguridad@pelmo.co");
    // The download also updates the session held in User, not just the store.
    EXPECT_EQ(User::personId, 101);
}

TEST_F(LoginTest, DeviceWithoutLoginIsNotAssociated) {
    // An unknown device raises no error: a fixed text is stored where the owner's name would be.
    runTask(User::getPreferencesFromServer());
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_EQ(prefs->getString("ownerNameAndCompany"), User::deviceNotAssociatedText);
}

TEST_F(LoginTest, RefusedDownloadRaisesItsDetailsAndStoresNothing) {
    // Set without a times limit, so it still applies to the second download, made by
    // refreshSession further down.
    server.misbehave("RetrieveOwnerV3", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Compañía inactiva"}}}});
    try {
        runTask(User::getPreferencesFromServer());
        FAIL() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), "Compañía inactiva");
    }
    DatabasePreferences* prefs = runTask(DatabasePreferences::getInstance());
    // The value is tested for presence, so this fails if the key was written at all.
    EXPECT_FALSE(prefs->getString("ownerNameAndCompany"));

    // The refresh sequence swallows it and keeps the stored session.
    runTask(prefs->setInt("personId", 55));
    runTask(UserLogin::refreshSession());
    EXPECT_EQ(User::personId, 55);
    // The direct call above made the first request and the refresh makes the second. It is waited
    // for, because refreshSession may return before its download has run.
    EXPECT_TRUE(waitUntil([&] { return server.requests("RetrieveOwnerV3").size() == 2; }));
}

TEST_F(LoginTest, RefreshReloadsTheSessionWhenTheDownloadArrives) {
    // The company is given in lower case here, and the login still succeeds.
    ASSERT_TRUE(
        login(QStringLiteral("supervisor@pelmo.co"), QStringLiteral("super5678"), QStringLiteral("demo"))
            .success);
    runTask(UserLogin::refreshSession());
    // The new id comes with the download, which can end after refreshSession returns, hence the
    // wait. The two checks below are made once it has arrived.
    EXPECT_TRUE(waitUntil([] { return User::personId == 102; }));
    EXPECT_EQ(User::ownerNameAndCompany, "Andrés Rojas - Distribuidora Andina Demo");
    EXPECT_FALSE(User::showEmergencyButton);
}

// A restarted stand-in on the same data directory still knows the devices that logged in.
TEST(StandinRestart, ADeviceStaysRegisteredAcrossARestart) {
    LogCapture log;
    // Declared ahead of the servers that use it, so the directory is removed after they are gone.
    QTemporaryDir data;
    User::deviceId = QStringLiteral("5d2c9e1a-7b3f-4c8d-9e0f-1a2b3c4d5e6f");
    auto* prefs = runTask(DatabasePreferences::getInstance());
    {
        // The inner scope destroys the first server before the second one opens the same
        // directory.
        StandinServer first(data.path());
        runTask(first.useForClient());
        const QString payload = runTask(StringHelper::compressAndBase64Encode(
            UserLogin::loginText(QStringLiteral("demo@pelmo.co"), QStringLiteral("demo1234"),
                                 QStringLiteral("DEMO"), QStringLiteral("reg-1"))));
        ASSERT_TRUE(runTask(User::login(*User::deviceId, payload)).success);
    }
    StandinServer second(data.path());
    runTask(second.useForClient());
    // No login is made on this server: the device id alone has to be enough.
    runTask(User::getPreferencesFromServer());
    EXPECT_EQ(prefs->getString("ownerNameAndCompany"), "Laura Gómez - Distribuidora Andina Demo");

    // Without the data directory a restart forgets it, as before.
    StandinServer forgetful;
    runTask(forgetful.useForClient());
    runTask(User::getPreferencesFromServer());
    // This text replaces the owner's name stored by the previous download, so the check cannot
    // pass on a leftover value.
    EXPECT_EQ(prefs->getString("ownerNameAndCompany"), User::deviceNotAssociatedText);
}
