#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <memory>

// One owner of a visit's life on the device besides its rows: what holds the visit open (an
// action list, a form screen), the move of a visit made on the device to its server id, and the
// rows that the creation screen still has in hand. A held visit keeps its row; every holder
// sees the id move the moment it is stored; what waits on the id runs when it lands (the upload
// of visits does that).
class VisitReferences : public QObject {
    Q_OBJECT
public:
    static VisitReferences* instance();

    // Holds the visit while the token lives; the hold follows the visit's moves. Letting go of the
    // last hold of a visit whose removal was refused for it removes the visit by the delete rule.
    static std::shared_ptr<void> hold(qint64 visitId);
    static bool isHeld(qint64 visitId);
    // The id a visit has now: a placeholder that moved gives the server id it moved to. Only
    // placeholders are remembered, and each is given to one visit only: an id that can come back
    // (a server id, an independent form's pseudo visit) maps to itself.
    static qint64 current(qint64 visitId);
    // The visit's move is stored: holds follow it and `moved` tells the holders.
    static void noteMove(qint64 from, qint64 to);
    // The delete rule kept the row only for a holder: it goes once the last one lets go.
    static void deferDelete(qint64 visitId);

    // The rows (by localId) that the creation screen has open: no upload takes them meanwhile.
    static void holdCreation(qint64 localId);
    static void releaseCreation(qint64 localId);
    static bool isBeingCreated(qint64 localId);

    // An upload of a visit made on the device has ended (whatever its outcome).
    static void noteUploadEnded();

signals:
    void moved(qint64 from, qint64 to);
    void uploadEnded();

private:
    VisitReferences() = default;
    void release(quint64 token);

    quint64 _lastToken = 0;
    QHash<quint64, qint64> _holds; // hold token -> the held visit's id of now
    QHash<qint64, qint64> _moves;
    QSet<qint64> _deferred;
    QSet<qint64> _creating;
};
