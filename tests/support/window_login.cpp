/*
 * Drives the real login page to bring a window to a filled-in login or all the way to the home
 * screen. Signing in builds on the first step, then clicks the button and follows the page stack
 * through the configuration screen. Waiting turns the event loop, so the work behind the pages
 * goes on meanwhile.
 */
#include "support/window_login.h"

#include "screens/shell/configuration_form.h"
#include "screens/shell/home.h"
#include "screens/shell/login_page.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

LoginPage* openDemoLogin(MainWindow& window, QSize size) {
    auto* login = new LoginPage;
    window.pages()->open(login);
    window.resize(size);
    window.show();
    // The fields are filled only after loading ends; waitUntil gives up after its default 10
    // seconds.
    if (!waitUntil([&] { return !login->isLoading(); }))
        return nullptr;
    login->emailField()->setText(QStringLiteral("demo@pelmo.co"));
    login->passwordField()->setText(QStringLiteral("demo1234"));
    login->companyField()->setText(QStringLiteral("DEMO"));
    login->setTermsAccepted(true);
    return login;
}

// Returns null when a step times out, with the reason in `failure`, which must therefore point to
// a string.
Home* signInToHome(MainWindow& window, QSize size, QString* failure) {
    LoginPage* login = openDemoLogin(window, size);
    if (!login) {
        *failure = QStringLiteral("the login page did not become ready");
        return nullptr;
    }
    // The pointer turns null by itself when the form is deleted, which is how atHome knows that
    // the configuration is over.
    QPointer<ConfigurationForm> config;
    // Connected before the click, so a form that opens at once is not missed.
    const auto watch = QObject::connect(window.pages(), &PageStack::topChanged, [&](QWidget* page) {
        if (auto* form = qobject_cast<ConfigurationForm*>(page); form && !config)
            config = form;
    });
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    const bool opened = waitUntil([&] { return config != nullptr; }, 60000);
    auto atHome = [&] {
        QWidget* top = window.pages()->top();
        return config.isNull() && top && top->objectName() == QLatin1String("home");
    };
    // Checked only after the form was seen, because config is null before it opens too.
    const bool home = opened && waitUntil(atHome, 180000);
    // The slot refers to the local config, so it must be gone before this function returns.
    QObject::disconnect(watch);
    if (!opened)
        *failure = QStringLiteral("the configuration screen did not open");
    else if (!home)
        *failure = QStringLiteral("no home screen after the first download");
    return home ? qobject_cast<Home*>(window.pages()->top()) : nullptr;
}
