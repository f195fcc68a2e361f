#pragma once
#include <QCoro/QCoroTask>
#include <QObject>

class QTimer;

// Uploads the visits waiting to go to the server: every 300 s on its own, and at once when the
// user asks. One run at a time: a tick that finds a run going is dropped, a manual request refused.
class SyncManager : public QObject {
    Q_OBJECT
public:
    static constexpr int periodMs = 300 * 1000;

    static SyncManager& instance();

    // Starts the periodic timer; its first tick comes one period after the call.
    void startPeriodicSync();
    // One periodic run: connectivity test, then the visit upload. Errors of the run reach the caller.
    QCoro::Task<> syncIfPossible();
    // One immediate run without connectivity test: true when the upload ran to its end.
    QCoro::Task<bool> manualSync();

    bool isSyncing() const { return _isSyncing; }

private:
    SyncManager() = default;
    bool _isSyncing = false;
    QTimer* _timer = nullptr;
};
