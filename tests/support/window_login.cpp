#include "support/window_login.h"

#include "screens/shell/login_page.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QLineEdit>

LoginPage* openDemoLogin(MainWindow& window, QSize size) {
    auto* login = new LoginPage;
    window.pages()->open(login);
    window.resize(size);
    window.show();
    if (!waitUntil([&] { return !login->isLoading(); }))
        return nullptr;
    login->emailField()->setText(QStringLiteral("demo@pelmo.co"));
    login->passwordField()->setText(QStringLiteral("demo1234"));
    login->companyField()->setText(QStringLiteral("DEMO"));
    login->setTermsAccepted(true);
    return login;
}
