/*
 * Drives the configuration screen against a real store and a real page stack, covering sign-out, a
 * change of environment, the logout dialog, the formula switch, the download at opening and the
 * row count lines. Most tests fill the store first with signedInStore() and then build a Screens,
 * which puts a home label and the form on the stack and installs the static hooks the form calls.
 * Work that ends by itself goes through runTask(). Work that stops at a dialog or a download is
 * started as a coroutine and left suspended, while waitUntil() runs the event loop until a flag or
 * a widget shows up.
 */
#include <gtest/gtest.h>

#include "core/environments.h"
#include "core/errors.h"
#include "screens/shell/configuration_form.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/schema.h"
#include "store/user.h"
#include "support/test_util.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Fetched anew at each call, so the checks after a sign-out do not use a pointer taken before the
// wipe.
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}
DatabasePreferences* prefs() {
    return runTask(DatabasePreferences::getInstance());
}
// The table name is joined into the SQL text, because SQLite cannot bind a name as a parameter.
// Callers pass schema names or literals.
int count(const QString& table) {
    return db()->query("SELECT COUNT(*) AS n FROM " + table).first().value("n").toInt();
}

// A signed-in device with rows in every table and the settings a login leaves.
void signedInStore() {
    // A failing ASSERT returns from this function alone, so the calling test goes on. It also
    // needs a function that returns void, as this one does.
    auto* p = prefs();
    ASSERT_TRUE(runTask(p->setString("userEmail", "ana@empresa.co")));
    ASSERT_TRUE(runTask(p->setString("companyLogin", "empresa")));
    ASSERT_TRUE(runTask(p->setString("device_id", "dev-42")));
    ASSERT_TRUE(runTask(p->setString("environment", Environments::offline)));
    ASSERT_TRUE(runTask(p->setString("serverUrl", "http://127.0.0.1:9/")));
    ASSERT_TRUE(runTask(p->setString("initUrl", "http://127.0.0.1:9/init/")));
    ASSERT_TRUE(runTask(p->setBool("showFormulasInForms", true)));
    ASSERT_TRUE(runTask(p->setString("registration_id", "reg-1")));
    ASSERT_TRUE(runTask(p->setInt("availableAttendanceStatus", 1)));
    ASSERT_TRUE(runTask(p->setString("lastAttendanceStatusReset", "14/12/2026")));
    ASSERT_TRUE(runTask(p->setBool("validUser", true)));
    ASSERT_TRUE(runTask(p->setString("ownerNameAndCompany", "Ana - Empresa")));
    // One row per fixed table, with its columns at their defaults. Later counts build on it: 1 for
    // people after a failed sign-out, 3 for geolocations once a test adds two.
    for (const QString& t : Schema::fixedTables())
        db()->exec("INSERT INTO " + t + " DEFAULT VALUES");
    // Comes after the settings are written, since it copies them into User's static fields. The
    // failing wipe test reads ownerNameAndCompany from there.
    runTask(User::loadPropertiesFromUserPreferences());
}

// The object name is how the tests recognise that the stack has moved on to the login.
QWidget* loginPage() {
    auto* w = new QLabel("login");
    w->setObjectName("LoginPage");
    return w;
}

// The main window's stack with the home screen and the configuration screen on it.
struct Screens {
    PageStack stack;
    // Becomes null once the form is deleted, so a test can outlive the form's stay on the stack
    // without a dangling pointer.
    QPointer<ConfigurationForm> form;
    Screens() {
        // The main stack and both hooks are in place before the form is built, so nothing the form
        // does from its constructor on meets an unset one.
        PageStack::setMain(&stack);
        ConfigurationForm::makeLoginPage = loginPage;
        // Finishes at once, so this step of the form involves no server.
        ConfigurationForm::refreshOwnerPreferences = []() -> QCoro::Task<> { co_return; };
        auto* home = new QLabel("home");
        stack.open(home);
        form = new ConfigurationForm(nullptr, false);
        stack.open(form);
        stack.resize(600, 900);
        stack.show();
    }
    // These are statics that outlive the test. They are cleared in the destructor's body, which
    // runs before the stack member is destroyed, so the main pointer does not dangle.
    ~Screens() {
        PageStack::setMain(nullptr);
        ConfigurationForm::makeLoginPage = nullptr;
        ConfigurationForm::refreshOwnerPreferences = nullptr;
    }
};

// Returns null when the wait runs out, hence the ASSERT after each call. The visibility check
// keeps a closed dialog of the same name, still waiting for deletion, from being taken for a new
// one.
QDialog* dialogNamed(const QString& name) {
    QDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == name && w->isVisible())
                found = qobject_cast<QDialog*>(w);
        return found != nullptr;
    });
    return found;
}

// click() runs the button's slots before it returns, but the coroutine behind the dialog may still
// need the event loop. Callers therefore wait for their flag afterwards.
void press(QDialog* dialog, const QString& button) {
    auto* b = dialog->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr);
    b->click();
}

} // namespace

TEST(ConfigurationForm, SignOutEmptiesTheStoreKeepsTheDeviceSettingsAndLeavesOnlyTheLogin) {
    signedInStore();
    Screens s;
    ASSERT_TRUE(runTask(s.form->closeSessionAndGoToLogin()));

    // Each of these tables held one row before, so a zero shows that the wipe reached it.
    for (const QString& t : Schema::fixedTables())
        EXPECT_EQ(count(t), 0) << t.toStdString();
    auto* p = prefs();
    EXPECT_EQ(p->getString("registration_id"), "");
    EXPECT_EQ(p->getInt("availableAttendanceStatus"), 0);
    EXPECT_EQ(p->getString("lastAttendanceStatusReset"), "");
    EXPECT_EQ(p->getBool("validUser"), false);
    EXPECT_EQ(p->getInt("statusInOut"), 0);
    EXPECT_EQ(p->getString("ownerNameAndCompany").value_or(""), "");
    // What the login screen needs to prefill and reach the server stays.
    EXPECT_EQ(p->getString("userEmail"), "ana@empresa.co");
    EXPECT_EQ(p->getString("companyLogin"), "empresa");
    EXPECT_EQ(p->getString("device_id"), "dev-42");
    EXPECT_EQ(p->getString("environment"), Environments::offline);
    EXPECT_EQ(p->getString("serverUrl"), "http://127.0.0.1:9/");
    EXPECT_EQ(p->getString("initUrl"), "http://127.0.0.1:9/init/");
    EXPECT_EQ(p->getBool("showFormulasInForms"), true);

    // The stack held two pages, home and the form. A depth of 1 means that both went, so there is
    // no way back from the login into the old session.
    ASSERT_EQ(s.stack.depth(), 1);
    EXPECT_EQ(s.stack.top()->objectName(), "LoginPage");
}

TEST(ConfigurationForm, AFailingWipeKeepsTheUserSignedInAndSaysWhy) {
    signedInStore();
    // Another program holds the store's write lock longer than the wipe, and the store's making
    // anew after it, wait for it.
    sql::Database other(DatabaseHandler::databasePath());
    // IMMEDIATE takes SQLite's write lock at once instead of at the first write. It has to follow
    // signedInStore(), which writes through the other connection.
    other.exec("BEGIN IMMEDIATE");
    Screens s;
    EXPECT_FALSE(runTask(s.form->closeSessionAndGoToLogin()));
    // Gives the lock back before the checks below read the store.
    other.rollbackQuietly();

    // The message has two parts: the app's own prefix and SQLite's reason, which is where "locked"
    // comes from.
    EXPECT_TRUE(s.form->signOutError().startsWith("No se pudo cerrar la sesión: "))
        << s.form->signOutError().toStdString();
    EXPECT_TRUE(s.form->signOutError().contains("locked")) << s.form->signOutError().toStdString();
    // The fixture's row, the stored settings and the copy in User's statics must all survive. A
    // sign-out that cleared one of them before the wipe failed would show here.
    EXPECT_EQ(count("people"), 1);
    EXPECT_EQ(prefs()->getBool("validUser"), true);
    EXPECT_EQ(prefs()->getString("registration_id"), "reg-1");
    EXPECT_EQ(User::ownerNameAndCompany.value_or(""), "Ana - Empresa");
    EXPECT_EQ(s.stack.depth(), 2);
    EXPECT_EQ(s.stack.top(), s.form.data());
}

// The first download is held open while the sign-out starts, and then writes a row into people.
// The count is 0 at the end only if the sign-out waited for that write before wiping, and the
// second entity must not start.
TEST(ConfigurationForm, SignOutStopsARunningDownloadBeforeItWipes) {
    signedInStore();
    Screens s;
    QStringList calls;
    bool release = false;
    QList<DownloadEntity> entities;
    for (const QString& name : QStringList{"Formularios", "Personas"}) {
        DownloadEntity e;
        e.name = name;
        e.table = name == QString("Personas") ? "people" : "forms";
        // The captures live in the closure that e.download holds and not in the coroutine's frame,
        // so the closure has to outlive the run. calls and release are references to the test's
        // locals.
        e.download = [&calls, &release, name]() -> QCoro::Task<> {
            calls << name;
            while (!release) {
                // Awaiting a timer hands control back to the event loop for 5 ms. A bare loop
                // would block the thread, and the timer that sets release could not fire.
                QTimer t;
                t.setSingleShot(true);
                t.start(5);
                co_await t;
            }
            // A download that outlived the wipe would leave this row behind.
            auto* database = co_await DatabaseHandler::database();
            database->exec("INSERT INTO people (serverId) VALUES (99)");
        };
        entities << e;
    }
    s.form->download()->setEntities(entities);
    // A QCoro task starts running at the call. It is not awaited here, so the test continues while
    // the first download is held.
    auto running = s.form->download()->sync();
    // Without this wait the sign-out might begin before a download is under way.
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));

    bool signedOut = false;
    auto signOut = [&]() -> QCoro::Task<> { signedOut = co_await s.form->closeSessionAndGoToLogin(); };
    auto leaving = signOut();
    // The sign-out has already begun when this fires, since signOut() ran up to its first
    // suspension above. The download therefore ends, and writes its row, in the middle of it.
    QTimer::singleShot(50, [&] { release = true; });
    ASSERT_TRUE(waitUntil([&] { return signedOut; }));
    EXPECT_EQ(calls, QStringList{"Formularios"}); // stopped after the entity it was on
    EXPECT_EQ(count("people"), 0);
    EXPECT_EQ(s.stack.top()->objectName(), "LoginPage");
}

TEST(ConfigurationForm, TheEnvironmentInUseChangesNothingAnotherAsksFirstWhenRecordsWait) {
    signedInStore();
    db()->exec("INSERT INTO geolocations (pendingToSend, isSending) VALUES (1, 0), (1, 0)");
    db()->exec("INSERT INTO attendance (pendingToSend, isSending) VALUES (1, 0)");
    Screens s;
    ASSERT_TRUE(waitUntil([&] { return s.form->findChild<QWidget*>("serverChoice")->isEnabled(); }));

    // Run to its end in one call, unlike the choices below, which stop at a dialog until it is
    // answered.
    runTask(s.form->chooseEnvironment(Environments::offline));
    EXPECT_EQ(s.stack.top(), s.form.data());
    EXPECT_EQ(count("geolocations"), 3); // the DEFAULT VALUES row and the two pending ones

    // Another environment: the question names the records that would be lost; "Cancelar" keeps all.
    bool done = false;
    // The name is taken by value, so it is copied into the coroutine's frame and stays valid after
    // the caller's argument is gone.
    auto choose = [&](QString name) -> QCoro::Task<> {
        co_await s.form->chooseEnvironment(name);
        done = true;
    };
    auto first = choose(Environments::testing);
    QDialog* dialog = dialogNamed("environmentDialog");
    ASSERT_NE(dialog, nullptr);
    const QString question = dialog->findChild<QLabel*>("pendingWarning")->text();
    // The two geolocations, the attendance, and the fixture's row of the form rules' queue.
    EXPECT_TRUE(question.contains("Hay 4 registros sin enviar")) << question.toStdString();
    // Enter does not change the environment.
    EXPECT_TRUE(dialog->findChild<QPushButton*>("cancel")->isDefault());
    // Key_Enter is the keypad's key. QDialog answers it as it does Return, by clicking the default
    // button.
    QTest::keyClick(dialog, Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(prefs()->getString("environment"), Environments::offline);
    EXPECT_EQ(count("geolocations"), 3);

    // Reset before the next run, or the wait for it would end at once on the old value.
    done = false;
    auto second = choose(Environments::testing);
    dialog = dialogNamed("environmentDialog");
    ASSERT_NE(dialog, nullptr);
    press(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const ServerEnvironment& testing = Environments::byName(Environments::testing);
    EXPECT_EQ(prefs()->getString("environment"), Environments::testing);
    EXPECT_EQ(prefs()->getString("serverUrl"), testing.serverUrl);
    EXPECT_EQ(prefs()->getString("initUrl"), testing.configInitUrl);
    // Accepting goes through the wipe: the two unsent rows and the fixture's row are gone, and the
    // login is on top.
    EXPECT_EQ(count("geolocations"), 0);
    EXPECT_EQ(s.stack.top()->objectName(), "LoginPage");
}

// Three rounds on one signed-in store: Return, the cancel button, then accept. The first two must
// leave the row in people and the form on top, which is also what the next round starts from.
TEST(ConfigurationForm, TheLogoutDialogCancelsOrSignsOut) {
    signedInStore();
    Screens s;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await s.form->logout();
        done = true;
    };
    auto first = run();
    QDialog* dialog = dialogNamed("logoutDialog");
    ASSERT_NE(dialog, nullptr);
    // Enter cancels: "Cancelar" is the default button and has the focus.
    auto* cancel = dialog->findChild<QPushButton*>("cancel");
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(dialog->findChild<QPushButton*>("accept")->isDefault());
    // Focus matters besides the default flag: buttons in a QDialog are auto-default, so one that
    // has the focus becomes the default and takes Return.
    EXPECT_EQ(dialog->focusWidget(), cancel);
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(count("people"), 1);
    EXPECT_EQ(s.stack.top(), s.form.data());

    done = false;
    auto cancelled = run();
    dialog = dialogNamed("logoutDialog");
    ASSERT_NE(dialog, nullptr);
    press(dialog, "cancel");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(count("people"), 1);
    EXPECT_EQ(s.stack.top(), s.form.data());

    done = false;
    auto second = run();
    dialog = dialogNamed("logoutDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>("accept")->text(), "SÍ, SALIR");
    press(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(count("people"), 0);
    EXPECT_EQ(s.stack.top()->objectName(), "LoginPage");
}

// Runs without the signed-in fixture, which would store the setting as true. The first toggle is
// therefore expected to land on true and the second on false.
TEST(ConfigurationForm, TheFormulaSwitchStoresItsStateAndTellsTheControls) {
    Screens s;
    // Optional, so that "not told yet" differs from "told false".
    std::optional<bool> told;
    ConfigurationForm::setShowFieldDetails = [&](bool v) { told = v; };
    runTask(s.form->toggleShowFormulas());
    EXPECT_EQ(prefs()->getBool("showFormulasInForms"), true);
    EXPECT_EQ(told, true);
    EXPECT_TRUE(s.form->findChild<QLabel*>("formulaText")->text().contains("visibles."));
    runTask(s.form->toggleShowFormulas());
    EXPECT_EQ(prefs()->getBool("showFormulasInForms"), false);
    EXPECT_EQ(told, false);
    EXPECT_TRUE(s.form->findChild<QLabel*>("formulaText")->text().contains("ocultas."));
    // The hook is static and refers to a local of this test, so it must not remain set when the
    // test ends.
    ConfigurationForm::setShowFieldDetails = nullptr;
}

// The fixture is left out, so people has no rows, and the fake downloads add none. The second
// init() therefore meets the same condition and downloads again.
TEST(ConfigurationForm, OpeningWithNoPeopleDownloadsAndClosesUnlessALineFailed) {
    Screens s;
    QStringList calls;
    auto entities = [&](bool fail) {
        QList<DownloadEntity> list;
        for (const QString& name : QStringList{"Formularios", "Personas"}) {
            DownloadEntity e;
            e.name = name;
            // fail is captured by value, because the parameter is gone by the time the download
            // runs. calls is a local of the test and outlives it.
            e.download = [&calls, name, fail]() -> QCoro::Task<> {
                calls << name;
                if (fail && name == QString("Formularios"))
                    throw PelmoError("rechazado");
                co_return;
            };
            list << e;
        }
        return list;
    };
    s.form->download()->setEntities(entities(true));
    runTask(s.form->init());
    // The failing first line does not stop the second. The extra parentheses keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(calls, (QStringList{"Formularios", "Personas"}));
    EXPECT_EQ(s.stack.top(), s.form.data()); // stays, showing the red line
    EXPECT_TRUE(s.form->statusText().contains("Error descargando Formularios. rechazado"));

    calls.clear();
    s.form->download()->setEntities(entities(false));
    runTask(s.form->init());
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(s.stack.top()->objectName(), "");
    // The form has closed itself and left the home screen alone on the stack.
    EXPECT_EQ(s.stack.depth(), 1);
}

TEST(ConfigurationForm, RowCountLinesShowAnAmpersandAsItself) {
    signedInStore();
    Screens s;
    s.form->download()->setShowRowCounts(true);
    QPushButton* inOut = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The lines are looked up again on each poll, as they appear some time after the counts
        // are switched on.
        for (auto* b : s.form->findChildren<QPushButton*>("rowCountLine"))
            if (b->text().startsWith("In&&Out ("))
                inOut = b;
        return inOut != nullptr;
    }));
    // Doubled, so that the button shows "In&Out" and not an underlined "O".
    EXPECT_EQ(inOut->text(), "In&&Out (1)");
    // Qt turns a single "&" before a letter into a shortcut, here Alt+O. An empty shortcut shows
    // that the doubling worked.
    EXPECT_TRUE(inOut->shortcut().isEmpty());
}
