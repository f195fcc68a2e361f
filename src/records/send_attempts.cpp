#include "records/send_attempts.h"

#include <QCoreApplication>
#include <QMetaObject>

SendAttempts* SendAttempts::instance() {
    static SendAttempts* attempts = new SendAttempts(); // lives as long as the program
    return attempts;
}

void SendAttempts::ended() {
    // An upload cut short while the program ends has nobody left to tell.
    if (!QCoreApplication::instance())
        return;
    SendAttempts* self = instance();
    if (self->_scheduled)
        return;
    self->_scheduled = true;
    // Queued: the uploader's frame may still be unwinding, and a burst is heard once.
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->_scheduled = false;
            emit self->attemptEnded();
        },
        Qt::QueuedConnection);
}
