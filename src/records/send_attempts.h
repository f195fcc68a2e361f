#pragma once
#include <QObject>

// Tells whoever shows how many records wait to be sent that an upload of queued records has ended,
// sent or not, so that they count again. Uploads start from many places (the form screen, the
// resend, the push link, the agenda, the periodic synchronisation); the screens cannot be called
// from here, so they listen to this.
class SendAttempts : public QObject {
    Q_OBJECT
public:
    static SendAttempts* instance();
    // An upload ended. The listeners hear it once, on the next turn of the event loop, however many
    // uploads ended meanwhile.
    static void ended();

    // Reports the end of the upload when the scope is left, on every path.
    struct Scope {
        Scope() = default;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { SendAttempts::ended(); }
    };

signals:
    void attemptEnded();

private:
    SendAttempts() = default;
    bool _scheduled = false;
};
