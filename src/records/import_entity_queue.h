#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// The records that a form rule of type "importEntity" sends to the server: each a filled XML
// template with the rule's token. They are stored the moment they are made and deleted once the
// server has them, so a record the connection could not carry waits and goes with the next
// resend of pending work, once.
namespace ImportEntityQueue {
// Stores the records of one run of a rule (its token and error message); their ids, in order.
QCoro::Task<QList<qint64>> add(QString token, QString errorMessage, QStringList xmls);
// Shows a refusal: the rule's error message and the failure text.
using Refusal = std::function<void(const QString& title, const QString& details)>;
// Sends these queued records, one after another. One the server took is deleted; one it refused
// is deleted and reported to `onRefused` (the refusal hook when empty), once per failure text in
// a call; one the connection could not carry stays queued, silently. A record another send is
// carrying is left to it.
QCoro::Task<> send(QList<qint64> ids, Refusal onRefused = {});
// Sends every queued record.
QCoro::Task<> sendPendingToServer();
// How many wait.
QCoro::Task<int> countPending();
// Shows a refusal; set once by the rules' executor (without it a refusal is only logged).
void setRefusalHook(Refusal hook);
} // namespace ImportEntityQueue
