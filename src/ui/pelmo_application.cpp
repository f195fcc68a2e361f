#include "ui/pelmo_application.h"

#include "core/guarded.h"

PelmoApplication::PelmoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool PelmoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Guarded::report(std::current_exception(), QStringLiteral("event handler"));
        return false;
    }
}
