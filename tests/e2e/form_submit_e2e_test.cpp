#include <gtest/gtest.h>

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "controls/form_screen_opener.h"
#include "core/environments.h"
#include "core/guarded.h"
#include "records/form_instance.h"
#include "screens/forms/form_submission.h"
#include "screens/forms/show_form.h"
#include "screens/forms/show_form_opener.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/window_login.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

// Through the real window: sign in against the stand-in, open an independent form from the home
// screen, type into it, press send, and the stand-in has the filled form.
TEST(FormSubmitJourney, SignInOpenTypeSubmitAndTheServerHasIt) {
    StandinServer server;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    ASSERT_TRUE(runTask(prefs->setString("environment", Environments::offline)));
    runTask(server.useForClient());
    ShowFormOpener::install();
    // A device that has downloaded before: the person and one published form are stored.
    auto* db = runTask(DatabaseHandler::database());
    db->execute("INSERT INTO people (serverId, name) VALUES (101, 'Laura Gómez')");
    // The ids 60 and 61 set here must match those given to createNewFormInstance() and to the
    // arguments below.
    Form form;
    form.serverId = 600;
    form.formVersion = 3;
    form.formName = "Visita rapida";
    form.originalFormId = 60;
    form.published = 1;
    form.active = 1;
    form.formLinkId = 61;
    // The order of the two fields matters: the test later types the note into the first line edit
    // and the number into the second.
    form.formXML =
        "<form><fields>"
        "<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label></field>"
        "<field type=\"numberField\" internalName=\"cajas\"><id>cajas</id><label>Cajas</label></field>"
        "</fields></form>";

    MainWindow window;
    LoginPage* login = openDemoLogin(window);
    ASSERT_TRUE(login);
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return window.pages()->top() && window.pages()->top()->objectName() == "home"; }, 60000));

    // Creates the instance first, because its localId is what links the screen to that row.
    const qint64 localId = runTask(FormInstance::createNewFormInstance(60, 61, -1)).localId;
    ShowFormArgs args;
    args.form = form;
    args.label = "Visita rapida (3)";
    args.localId = localId;
    args.formLinkId = 61;
    args.originalFormId = 60;
    args.isNew = true;
    args.sendVisitStatusChange = [](StateMachineLink) -> QCoro::Task<> { co_return; };
    // Started without waiting for its result; the loop below watches for the screen instead.
    Guarded::start(FormScreenOpener::instance()->openForm(window.pages()->top(), args));
    ShowForm* screen = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Read again on each poll: the cast gives null while another page is on top, and
            // showsFields() holds the test back until there are fields to type into.
            screen = qobject_cast<ShowForm*>(window.pages()->top());
            return screen && screen->showsFields();
        },
        30000));
    auto edits = screen->findChildren<QLineEdit*>();
    ASSERT_GE(edits.size(), 2);
    QTest::keyClicks(edits[0], "Exhibicion completa");
    QTest::keyClicks(edits[1], "12");
    // A pasted text longer than Qt's 32,767 characters goes out whole.
    const QString pasted = QString("Exhibicion completa, ").repeated(2500) + "fin";
    // The text is 2500 × 21 + 3 = 52,503 characters, well past the limit.
    QApplication::clipboard()->setText(pasted);
    // With everything selected, the paste replaces the typed words instead of adding to them.
    edits[0]->selectAll();
    edits[0]->paste();
    QApplication::processEvents();

    QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
    // The upload arrives while the event loop runs, so it is polled for; first() is safe to call
    // once the size is 1.
    ASSERT_TRUE(waitUntil([&] { return server.uploads("formInstanceV5").size() == 1; }, 30000));
    const QString upload = server.uploads("formInstanceV5").first();
    EXPECT_TRUE(upload.contains(pasted));
    EXPECT_TRUE(upload.contains("12"));
    EXPECT_TRUE(
        waitUntil([&] { return window.pages()->top() && window.pages()->top()->objectName() == "home"; }));
    // Polled separately, since the row may be removed after the home screen is back.
    EXPECT_TRUE(waitUntil(
        [&] { return db->query("SELECT COUNT(*) FROM formInstances").first().at(0).toInt() == 0; }));
}
