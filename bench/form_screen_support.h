#pragma once
// The form screen in a bench: what it needs around it, and the arguments that open a form on it.
#include "forms/form_engine.h"
#include "records/form.h"
#include "screens/forms/show_form.h"
#include "screens/forms/show_form_opener.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QWidget>
#include <memory>

namespace BenchSupport {

struct FormScreenWindow {
    std::unique_ptr<MainWindow> window;
    QWidget* home = nullptr; // the page under the form
};

// A signed-in person, server addresses on a closed loopback port (the screen asks the server about
// a suggested order: a refused connection answers at once, where a name lookup on a machine
// without DNS would stall every open), the screens' opener and hooks, and a shown 480×800 window
// with an empty page under the form.
inline FormScreenWindow formScreenWindow() {
    sql::Database* db = runTask(DatabaseHandler::database());
    db->execute(QStringLiteral("INSERT OR REPLACE INTO people (serverId, name) VALUES (101, 'Laura')"));
    User::personId = 101;
    auto* prefs = runTask(DatabasePreferences::getInstance());
    for (const char* key : {"serverUrl", "initUrl", "pushUrl"})
        runTask(prefs->setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9/")));
    ShowFormOpener::install();
    FormEngine::connectHooks();
    FormScreenWindow out;
    out.window = std::make_unique<MainWindow>();
    out.window->resize(480, 800);
    out.window->show();
    out.home = new QWidget;
    out.window->pages()->open(out.home);
    return out;
}

// The arguments that open an instance of an independent form (no visit) on the form screen.
inline ShowFormArgs formScreenArgs(const Form& f, qint64 localId, const QString& actionGuid) {
    ShowFormArgs a;
    a.form = f;
    a.label = f.formName;
    a.localId = localId;
    a.actionGuid = actionGuid;
    a.formLinkId = f.formLinkId;
    a.originalFormId = f.originalFormId;
    a.currentRow = QStringLiteral("-1");
    a.visitId = -1;
    a.sendVisitStatusChange = [](StateMachineLink) -> QCoro::Task<> { co_return; };
    return a;
}

} // namespace BenchSupport
