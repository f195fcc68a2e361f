/*
 * Drives the login screen in a real MainWindow, from the stored session it reads at the start to
 * the sign-out. The preferences and the database are filled first, then LoginScreen opens the
 * page, which ends either on its form or replaced by Home. Tests that log in point the client at a
 * StandinServer before that, and afterwards compare what it received with what was stored. Much of
 * the work runs after the call that started it, so the tests wait on a visible result before
 * checking the rest.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/environments.h"
#include "core/string_helper.h"
#include "net/user_login.h"
#include "net/webservice_helper.h"
#include "platform/package_info.h"
#include "screens/shell/app_info_dialog.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/home.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/store_fixtures.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"

namespace {
DatabasePreferences* preferences() {
    return runTask(DatabasePreferences::getInstance());
}
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

// The root window with a login screen that has read the stored session.
struct LoginScreen {
    MainWindow window;
    // Becomes null when the page is deleted, which happens once Home takes its place.
    QPointer<LoginPage> page;
    LoginScreen() {
        page = new LoginPage;
        window.pages()->open(page);
        window.show();
    }
    bool settled() {
        // A page that is already gone counts as settled, so the wait does not read a deleted
        // object.
        return waitUntil([&] { return !page || !page->isLoading(); });
    }
    // Meets all four conditions of a ready form: the three fields and the accepted terms.
    void fill(const QString& email, const QString& password, const QString& company) {
        page->emailField()->setText(email);
        page->passwordField()->setText(password);
        page->companyField()->setText(company);
        page->setTermsAccepted(true);
    }
};
} // namespace

TEST(LoginPage, ButtonFollowsTheFormAndTheRunningLogin) {
    struct Case {
        bool ready;
        bool loggingIn;
        QRgb fill;
        const char* text;
        QRgb textColour;
    };
    // The fill is orange in one case, a ready form with no login running. The label follows
    // loggingIn alone and the text colour follows ready alone, so a ready form that is logging in
    // shows black on grey.
    for (const Case& c : {Case{true, false, 0xFFFFB74D, "Iniciar", 0xFF000000},
                          Case{true, true, 0xFF9E9E9E, "Autenticando...", 0xFF000000},
                          Case{false, false, 0xFF9E9E9E, "Iniciar", 0xFFFFFFFF},
                          Case{false, true, 0xFF9E9E9E, "Autenticando...", 0xFFFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << c.ready << c.loggingIn);
        const auto look = LoginPage::buttonLook(c.ready, c.loggingIn);
        EXPECT_EQ(look.fill, QColor::fromRgba(c.fill));
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.textColor, QColor::fromRgba(c.textColour));
    }

    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    LoginPage* page = screen.page;
    // Compares the live button with buttonLook, which the table above has checked. The style sheet
    // has to hold the fill in the #AARRGGBB form that HexArgb gives.
    auto shows = [&](bool ready) {
        const auto look = LoginPage::buttonLook(ready, false);
        return page->loginButton()->text() == look.text &&
               page->loginButton()->styleSheet().contains(look.fill.name(QColor::HexArgb));
    };
    EXPECT_TRUE(shows(false));
    page->emailField()->setText("demo@pelmo.co");
    page->passwordField()->setText("x");
    // A field of blanks counts as filled.
    page->companyField()->setText("   ");
    // Three filled fields are not enough while the terms are not accepted.
    EXPECT_TRUE(shows(false));
    // A real click, so the path from the check box to termsAccepted is tested and not just the
    // setter.
    QTest::mouseClick(page->termsCheckBox(), Qt::LeftButton);
    EXPECT_TRUE(page->termsAccepted());
    EXPECT_TRUE(shows(true));
    page->passwordField()->clear();
    EXPECT_TRUE(shows(false));
    // One blank is enough again, for the password as for the company.
    page->passwordField()->setText(" ");
    EXPECT_TRUE(shows(true));
    // A tap on the row's text toggles the terms.
    auto* termsText = page->findChild<QLabel*>("termsText");
    // Without a point QTest clicks the centre of the widget; this one lands 5 pixels from the left
    // edge, halfway down.
    QTest::mouseClick(termsText, Qt::LeftButton, {}, QPoint(5, termsText->height() / 2));
    EXPECT_FALSE(page->termsAccepted());
    EXPECT_FALSE(page->termsCheckBox()->isChecked());
    EXPECT_TRUE(shows(false));
}

TEST(LoginPage, AnUnreadyFormSendsNothing) {
    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    screen.page->emailField()->setText("demo@pelmo.co");
    screen.page->passwordField()->setText("demo1234");
    screen.page->companyField()->setText("DEMO");
    // Terms not accepted: the tap does nothing and shows nothing.
    screen.page->loginButton()->click();
    EXPECT_FALSE(screen.page->isLoggingIn());
    // A login that starts stores the typed e-mail, even when the server refuses it, so an absent
    // key shows that the tap stopped before that step.
    EXPECT_FALSE(preferences()->getString("userEmail").has_value());
    EXPECT_TRUE(screen.window.messageBar()->currentText().isEmpty());
}

TEST(LoginPage, AStoredValidSessionGoesStraightToHome) {
    auto* p = preferences();
    // Stored before LoginScreen is built, because the page reads the session when it opens.
    runTask(p->setBool("validUser", true));
    runTask(p->setString("ownerNameAndCompany", "Laura Gómez - Distribuidora Andina Demo"));
    runTask(p->setString("userEmail", "demo@pelmo.co"));
    // The widgets made on the login page: its form, never shown here, is not built.
    struct MadeOnPage : QObject {
        int widgets = 0;
        // Counts widget children of the object named loginPage. The event can arrive while the
        // child is still being constructed, so it is asked for isWidgetType and not for its class.
        // Returning false lets each event go on to its target.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ChildAdded && watched->objectName() == "loginPage" &&
                static_cast<QChildEvent*>(event)->child()->isWidgetType())
                ++widgets;
            return false;
        }
    } made;
    // Installed on the application before the page exists, so children added during its
    // construction are counted too.
    qApp->installEventFilter(&made);
    LoginScreen screen;
    // Home takes the login page's place; a store never configured then opens the configuration
    // screen over it at once, which a busy machine may show before the first look.
    const auto first = [&] {
        // Looks at the bottom page, since the configuration screen may already lie on top. While
        // the login page is still there the cast gives null and the wait goes on.
        const QList<QWidget*> pages = screen.window.pages()->pages();
        return pages.isEmpty() ? nullptr : qobject_cast<Home*>(pages.first());
    };
    const bool home = waitUntil([&] { return first() != nullptr; });
    // Removed before the ASSERT, which leaves the test on failure while the filter is a local
    // object.
    qApp->removeEventFilter(&made);
    ASSERT_TRUE(home);
    const QList<QWidget*> pages = screen.window.pages()->pages();
    EXPECT_TRUE(pages.size() == 1 || (pages.size() == 2 && qobject_cast<ConfigurationForm*>(pages.last())))
        << pages.size() << " pages, the top one " << pages.last()->metaObject()->className();
    EXPECT_FALSE(first()->openAgenda());
    EXPECT_EQ(User::userEmail.value_or(""), "demo@pelmo.co");
    EXPECT_EQ(made.widgets, 1) << "only the loading view";
}

TEST(LoginPage, ARefusedDeviceIsSignedOutAndTheFormStaysPrefilled) {
    auto* db = runTask(DatabaseHandler::database());
    // One row to be cleared by the sign-out; the count of 0 further down would prove nothing on an
    // empty table.
    db->execute("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
    auto* p = preferences();
    runTask(p->setBool("validUser", true));
    runTask(p->setString("device_id", "0f8e4c1a-5b2d-4c3e-9f10-aa11bb22cc33"));
    // This text in place of an owner, together with validUser, is what makes the page end the
    // session at the start.
    runTask(p->setString("ownerNameAndCompany", User::deviceNotAssociatedText));
    runTask(p->setString("userEmail", "demo@pelmo.co"));
    runTask(p->setString("companyLogin", "DEMO"));
    runTask(p->setString("registration_id", "5a1c0e58-41f4-4b53-8d7a-1f2e3d4c5b6a"));
    runTask(p->setInt("availableAttendanceStatus", 1));
    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    // The page can finish loading before the sign-out has been stored, so the stored flag gets a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return p->getBool("validUser") == false; }));
    EXPECT_EQ(screen.window.pages()->top(), screen.page.data());
    EXPECT_TRUE(screen.page->formView()->isVisible());
    EXPECT_EQ(screen.page->emailField()->text(), "demo@pelmo.co");
    EXPECT_EQ(screen.page->companyField()->text(), "DEMO");
    // getString returns an optional, and an unset one would not equal QString(): the key is kept
    // with an empty value, not removed.
    EXPECT_EQ(p->getString("registration_id"), QString());
    EXPECT_EQ(p->getInt("availableAttendanceStatus"), 0);
    EXPECT_EQ(p->getString("lastAttendanceStatusReset"), QString());
    // The stored device id outlives the sign-out, although the copy in User is emptied, so a later
    // login can still send it.
    EXPECT_EQ(p->getString("device_id"), "0f8e4c1a-5b2d-4c3e-9f10-aa11bb22cc33");
    EXPECT_EQ(p->getString("userEmail"), "demo@pelmo.co");
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM people").first().at(0).toInt(), 0);
    EXPECT_EQ(User::deviceId.value_or(""), "");
    // The user is told why the session ended.
    EXPECT_TRUE(
        waitUntil([&] { return screen.window.messageBar()->currentText() == LoginPage::deviceRefusedText; }));
}

TEST(LoginPage, ALoginReplyThatCannotBeReadShowsAnErrorAndTheButtonWorksAgain) {
    StandinServer server;
    runTask(server.useForClient());
    // The fault is given once, so the second click further down gets the normal reply.
    server.misbehave("UploadEntityCompressed:loginWithGCM_DeviceID", "fault",
                     {{"faultstring", "Server was unable to process request."}, {"times", 1}});
    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    screen.fill("demo@pelmo.co", "demo1234", "DEMO");
    screen.page->loginButton()->click();
    // Waits for the request to arrive before looking at the flag, so the single fault has been
    // used up by the first try.
    ASSERT_TRUE(waitUntil(
        [&] { return server.requests("UploadEntityCompressed:loginWithGCM_DeviceID").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !screen.page->isLoggingIn(); }));
    EXPECT_FALSE(screen.window.messageBar()->currentText().isEmpty());
    EXPECT_EQ(screen.page->loginButton()->text(), "Iniciar");
    EXPECT_EQ(screen.window.pages()->top(), screen.page.data());
    // An unreadable reply must leave the session invalid, or the next start would go straight to
    // Home.
    EXPECT_EQ(preferences()->getBool("validUser"), false);
    // The button works again: the next try logs in.
    screen.page->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(screen.window.pages()->top()) != nullptr; }));
    EXPECT_EQ(preferences()->getBool("validUser"), true);
}

TEST(AppInfoDialog, ShowsVersionAndDeviceIdAndChoosesTheEnvironment) {
    // Set before the dialog opens; name, version and build become "Pelmo 1.0.0-7".
    PackageInfo::setCurrent({"Pelmo", "1.0.0", "7"});
    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    const QString deviceId = User::deviceId.value_or("");
    // The test stores no device id, so one has to exist by the time the page has settled.
    ASSERT_FALSE(deviceId.isEmpty());
    auto* dialog = AppInfoDialog::open(screen.page);
    EXPECT_EQ(dialog->versionLine(), "Pelmo 1.0.0-7");
    EXPECT_EQ(dialog->deviceId(), deviceId);
    dialog->findChild<QToolButton*>("copyDeviceId")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), deviceId);
    EXPECT_EQ(screen.window.messageBar()->currentText(), "Copied to Clipboard");

    auto* choice = dialog->environmentChoice();
    // The list is filled after the dialog opens, once the stored environment has been read; its
    // content means nothing before isReady.
    ASSERT_TRUE(waitUntil([&] { return choice->isReady(); }));
    // With no environment stored, the choice shows "Producción".
    EXPECT_EQ(choice->choice()->currentText(), "Producción");
    QStringList names;
    for (int i = 0; i < choice->choice()->count(); ++i)
        names << choice->choice()->itemText(i);
    EXPECT_EQ(names, QStringList({"Producción", "Pruebas", "Pruebas offline"}));
    choice->choice()->setCurrentIndex(1);
    // setCurrentIndex does not emit textActivated, which Qt keeps for a choice made by the user,
    // so the signal is sent by hand.
    emit choice->choice()->textActivated("Pruebas");
    auto* p = preferences();
    // The other two keys are read right after this wait, which works as long as initUrl does not
    // become visible before them.
    ASSERT_TRUE(waitUntil([&] { return p->getString("initUrl").has_value(); }));
    EXPECT_EQ(p->getString("environment"), "Pruebas");
    EXPECT_EQ(p->getString("serverUrl"), Environments::byName("Pruebas").serverUrl);
    EXPECT_EQ(p->getString("initUrl"), Environments::byName("Pruebas").initUrl);
    // A choice whose init address cannot be stored changes nothing: the name never points at
    // another environment's servers.
    const QStringList keys{"environment", "serverUrl", "initUrl"};
    // A copy of the three settings, each as value and type, to compare after the refused change.
    const QStringList chosen = store_fixtures::storedSettings(*db(), keys);
    EXPECT_EQ(chosen.first(), "Pruebas (string)");
    store_fixtures::refuseSetting(*db(), "initUrl");
    {
        // The log line is the sign that the change was tried and refused. Without waiting for it,
        // the unchanged settings below would match simply because nothing had happened yet.
        LogCapture log;
        emit choice->choice()->textActivated("Pruebas offline");
        ASSERT_TRUE(waitUntil([&] { return log.contains("Failed to set settings"); }));
    }
    // Lifted before the test goes on, so that initUrl can be written again.
    db()->exec("DROP TRIGGER refuse_setting");
    EXPECT_EQ(store_fixtures::storedSettings(*db(), keys), chosen);
    // Asked of the preferences as well as of the table, since a value could change in one and not
    // in the other.
    EXPECT_EQ(p->getString("environment"), "Pruebas");
    dialog->findChild<QPushButton*>("closeInfo")->click();
    // Opened again, the choice reads the stored environment.
    auto* again = AppInfoDialog::open(screen.page);
    ASSERT_TRUE(waitUntil([&] { return again->environmentChoice()->isReady(); }));
    EXPECT_EQ(again->environmentChoice()->choice()->currentText(), "Pruebas");
}

TEST(LoginPage, ALoginAgainstTheStandInStoresTheSessionAndOpensHome) {
    StandinServer server;
    runTask(server.useForClient());
    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    // Read before the login, to show further down that the id sent is the one already stored.
    const QString deviceId = preferences()->getString("device_id").value_or("");
    screen.fill("demo@pelmo.co", "demo1234", "DEMO");
    screen.page->loginButton()->click();
    // Checked right after the click, with no wait between: the flag and the label change within
    // the click itself, which keeps a second tap from finding an idle button.
    EXPECT_TRUE(screen.page->isLoggingIn());
    EXPECT_EQ(screen.page->loginButton()->text(), "Autenticando...");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(screen.window.pages()->top()) != nullptr; }));
    // Home replaced the login page instead of being stacked on it, so there is no way back to the
    // form.
    EXPECT_EQ(screen.window.pages()->depth(), 1);

    auto* p = preferences();
    EXPECT_EQ(p->getBool("validUser"), true);
    EXPECT_EQ(p->getString("userEmail"), "demo@pelmo.co");
    EXPECT_EQ(p->getString("companyLogin"), "DEMO");
    // (availableAttendanceStatus, stored 1 by the login, is the home screen's from here on.)
    EXPECT_EQ(p->getString("lastAttendanceStatusReset"), QString());
    const QString registrationId = p->getString("registration_id").value_or("");
    // No registration id was stored, so the login made one: 32 digits and 4 dashes, the shape of
    // the ids written out in other tests here.
    EXPECT_EQ(registrationId.size(), 36);
    // The owner preferences of the account.
    EXPECT_EQ(p->getInt("personId"), 101);
    EXPECT_NE(p->getString("ownerNameAndCompany").value_or(""), User::deviceNotAssociatedText);
    EXPECT_FALSE(p->getString("ownerNameAndCompany").value_or("").isEmpty());
    EXPECT_EQ(User::personId.value_or(-1), 101);
    // The password never reaches the settings table.
    EXPECT_TRUE(db()->query("SELECT key FROM app_settings WHERE key = 'userPassword' OR value = 'demo1234'")
                    .isEmpty());

    const auto logins = server.requests("UploadEntityCompressed:loginWithGCM_DeviceID");
    ASSERT_EQ(logins.size(), 1);
    const QJsonObject login = logins.first().toObject();
    // The order is e-mail, password, company and registration id, joined by "!~]"; the last one
    // must equal the stored value.
    EXPECT_EQ(login["decoded"].toString(), "demo@pelmo.co!~]demo1234!~]DEMO!~]" + registrationId);
    EXPECT_EQ(login["params"].toObject()["imei"].toString(), deviceId);
    // The login asks for the owner preferences once; the configuration screen that home opens on an
    // empty store asks once more, at a moment of its own.
    ASSERT_TRUE(waitUntil([&] { return server.requests("RetrieveOwnerV3").size() >= 2; }));
    EXPECT_EQ(server.requests("RetrieveOwnerV3").size(), 2);
}

TEST(LoginPage, ARefusedLoginShowsTheServersTextAndKeepsTheForm) {
    StandinServer server;
    runTask(server.useForClient());
    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    // Just the password is wrong; the same e-mail and company log in elsewhere in this file.
    screen.fill("demo@pelmo.co", "equivocada", "DEMO");
    screen.page->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !screen.page->isLoggingIn(); }));
    EXPECT_EQ(screen.window.messageBar()->currentText(), "Usuario o contraseña incorrectos");
    // The first byte is the alpha, E1 or 225 of 255, so the bar is slightly see-through. fromRgba
    // keeps that byte, while fromRgb would make the colour opaque.
    EXPECT_EQ(screen.window.messageBar()->currentBackground(), QColor::fromRgba(0xE1E53935));
    EXPECT_EQ(screen.window.pages()->top(), screen.page.data());
    // The typed text stays, so the user can correct it without filling the form again.
    EXPECT_EQ(screen.page->passwordField()->text(), "equivocada");
    EXPECT_EQ(screen.page->loginButton()->text(), "Iniciar");
    EXPECT_EQ(preferences()->getBool("validUser"), false);
    // The typed e-mail and company are already stored for the next start.
    EXPECT_EQ(preferences()->getString("userEmail"), "demo@pelmo.co");
    EXPECT_EQ(preferences()->getString("companyLogin"), "DEMO");
}

// The owner preferences asked for at the start answer only after the session was signed out:
// that answer belongs to the ended session and changes nothing, in memory or in the store. (A
// device refused at the start is signed out before anything is asked.)
TEST(LoginPage, OwnerPreferencesThatAnswerAfterTheSignOutAreNotApplied) {
    StandinServer server;
    runTask(server.useForClient());
    // The delay gives the sign-out 1.5 seconds to finish before the answer comes back.
    server.misbehave("RetrieveOwnerV3", "slow", QJsonObject{{"delayMs", 1500}});
    // A device the server knows: its answer names an owner.
    const QString deviceId = "0f8e4c1a-5b2d-4c3e-9f10-aa11bb22cc33";
    // Built as the login page sends it: the joined text, compressed and then base64 encoded.
    const QString payload = runTask(StringHelper::compressAndBase64Encode(
        UserLogin::loginText("demo@pelmo.co", "demo1234", "DEMO", "5a1c0e58-41f4-4b53-8d7a-1f2e3d4c5b6a")));
    // Makes the device known to the server without going through the page. It must not ask for the
    // owner preferences itself, since the wait below expects exactly one such request.
    ASSERT_TRUE(runTask(User::login(deviceId, payload)).success);
    auto* p = preferences();
    runTask(p->setBool("validUser", true));
    runTask(p->setString("device_id", deviceId));
    // A person other than 0, so that the 0 expected at the end shows a reset.
    runTask(p->setInt("personId", 101));
    runTask(p->setString("userEmail", "demo@pelmo.co"));
    runTask(p->setString("companyLogin", "DEMO"));
    runTask(DatabaseHandler::database())
        ->execute("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
    // Started before the screen opens, so that a line logged at any point of the session is
    // caught.
    LogCapture log;
    LoginScreen screen;
    // The request has reached the server and its answer is being held back: this is the moment at
    // which the session has to end.
    ASSERT_TRUE(waitUntil([&] { return server.requests("RetrieveOwnerV3").size() == 1; }));
    // The seller signs out while the answer is on its way.
    runTask(LoginPage::closeSession());
    ASSERT_EQ(p->getBool("validUser"), false);
    // The late answer arrives: dropped (by the web-service client or by the preferences' own
    // check), or (as it was) applied over the signed-out session.
    ASSERT_TRUE(waitUntil([&] {
        return log.contains("came after the session ended: not applied") ||
               log.contains("Owner preferences of an ended session: not applied") ||
               !p->getString("ownerNameAndCompany").value_or("").isEmpty();
    }));
    // The answer's owner (its name and its person) is nowhere.
    EXPECT_EQ(User::ownerNameAndCompany.value_or("?"), "");
    EXPECT_EQ(User::personId.value_or(-1), 0);
    EXPECT_EQ(User::deviceId.value_or("?"), "");
    EXPECT_EQ(p->getString("ownerNameAndCompany"), "");
    EXPECT_EQ(p->getInt("personId"), 0);
    // Read straight from the table, past the preferences object: the row has to exist, with an
    // empty value.
    const auto stored = db()->query("SELECT value FROM app_settings WHERE key = 'ownerNameAndCompany'");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().at(0).toString(), "");
}

TEST(LoginPage, AfterARefusedDeviceIsSignedOutTheLoginSendsTheStoredDeviceId) {
    StandinServer server;
    runTask(server.useForClient());
    auto* p = preferences();
    const QString deviceId = "0f8e4c1a-5b2d-4c3e-9f10-aa11bb22cc33";
    runTask(p->setBool("validUser", true));
    runTask(p->setString("device_id", deviceId));
    runTask(p->setString("ownerNameAndCompany", User::deviceNotAssociatedText));
    runTask(p->setString("userEmail", "demo@pelmo.co"));
    runTask(p->setString("companyLogin", "DEMO"));
    // Stored as empty, which differs from not stored: a login without any registration id makes a
    // new one, while an empty one is sent as it is.
    runTask(p->setString("registration_id", ""));
    LoginScreen screen;
    ASSERT_TRUE(screen.settled());
    ASSERT_TRUE(waitUntil([&] { return p->getBool("validUser") == false; }));
    // The copy in memory is empty by now, so the id the server receives has to come from the
    // preferences.
    EXPECT_EQ(User::deviceId.value_or(""), "");
    // The password and the terms are all that is left to fill in, because the page has already put
    // the stored e-mail and company in their fields.
    screen.page->passwordField()->setText("demo1234");
    screen.page->setTermsAccepted(true);
    screen.page->loginButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return server.requests("UploadEntityCompressed:loginWithGCM_DeviceID").size() == 1; }));
    const QJsonObject login =
        server.requests("UploadEntityCompressed:loginWithGCM_DeviceID").first().toObject();
    EXPECT_EQ(login["params"].toObject()["imei"].toString(), deviceId);
    // A registration id emptied by the sign-out is sent empty and stays empty.
    EXPECT_EQ(login["decoded"].toString(), "demo@pelmo.co!~]demo1234!~]DEMO!~]");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(screen.window.pages()->top()) != nullptr; }));
    EXPECT_EQ(p->getString("registration_id"), QString());
    EXPECT_EQ(p->getString("device_id"), deviceId);
}
