#pragma once
#include <QApplication>

// The application object: an error escaping an event handler reaches the guarded zone (printed
// with its stack trace) instead of ending the program.
class PelmoApplication : public QApplication {
    Q_OBJECT
public:
    PelmoApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
