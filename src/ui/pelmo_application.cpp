/*
 * Puts the web engine's settings into the process environment before start-up, and catches
 * whatever an event handler throws so that the event loop goes on.
 */
#include "ui/pelmo_application.h"

#include "core/guarded.h"

#include <unistd.h>

PelmoApplication::PelmoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void PelmoApplication::prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() != 0)
        return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--no-sandbox"))
        return;
    // Flags already set are kept: "--a" becomes "--a --no-sandbox".
    flags = flags.isEmpty() ? QByteArray("--no-sandbox") : flags + " --no-sandbox";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

bool PelmoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Guarded::report(std::current_exception(), QStringLiteral("event handler"));
        // The sender sees the event as not handled.
        return false;
    }
}
