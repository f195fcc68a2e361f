#pragma once

#include <QSize>
#include <QString>

class Home;
class LoginPage;
class MainWindow;

// Opens the login page in the window, shows the window and, once the page is ready, fills in the
// stand-in's demo account with the terms accepted. The caller presses the button. Null when the
// page does not become ready.
LoginPage* openDemoLogin(MainWindow& window, QSize size = QSize(420, 800));

// Signs in with the demo account and waits through the first download for the home screen.
// Null with `failure` set when a step does not come.
Home* signInToHome(MainWindow& window, QSize size, QString* failure);
