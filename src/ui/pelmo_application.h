#pragma once
#include <QApplication>

// The application object: an error escaping an event handler reaches the guarded zone (printed
// with its stack trace) instead of ending the program.
class PelmoApplication : public QApplication {
    Q_OBJECT
public:
    PelmoApplication(int& argc, char** argv);
    // Must run before any application object exists: the embedded web view shares GL contexts,
    // and Chromium's sandbox cannot start for root, so it is turned off there only.
    static void prepareWebEngine();
    bool notify(QObject* receiver, QEvent* event) override;
};
