#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

// A kind of record made on the device that waits in its table until the server has it.
struct UploadKind {
    // Internal name: selects the upload and names the kind in log lines.
    QString key;
    // The pending-items screen's row and the notice a tap on it shows first.
    QString label;
    QString notice;
    // Names the upload in the report of whatever escapes it when it runs unawaited.
    QString uploadName;
    // How many wait to be sent now: what the user is shown.
    std::function<QCoro::Task<int>()> countPending;
    // How many the server does not have yet, those being sent included: what a wipe would lose.
    std::function<QCoro::Task<int>()> countUnsent;
    // Sends what waits; its outcome is the upload's own business (failures stay queued).
    std::function<QCoro::Task<>()> upload;
};

// The one list of upload kinds. The pending count, the pending-items screen, the warning before
// a wipe and the resend (home screen and push link) all read it: a kind added here is counted,
// listed and sent everywhere.
namespace UploadKinds {
// In the order of the pending-items rows and of the resend.
const QList<UploadKind>& all();
// nullptr for an unknown key.
const UploadKind* find(const QString& key);
} // namespace UploadKinds
