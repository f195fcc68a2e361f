#pragma once
#include <QCoro/QCoroTask>
#include <QString>

class Visit;

// What the push link calls of other parts of the program that are not part of it yet. Each
// function is the one place where the push link reaches that part; as the part comes in, its body
// becomes the real call (and the function goes away). Until then each raises
// PelmoError("<operation> is not available"), so a handler that needs it fails and its message is
// not acknowledged (the server sends it again later).
namespace PushLinks {
// Uploads started by SocketCommunication::sendUnsentItemsToServer.
QCoro::Task<> syncAllPendingVisits();
QCoro::Task<> sendPendingLocations();
QCoro::Task<> sendPendingAttendance();
QCoro::Task<> sendPendingFormInstances();
QCoro::Task<> sendPendingStatusChanges();
QCoro::Task<> sendPendingAddVisits();
// Visit::addOrUpdateVisitFromServer: inserts the visit when none is stored, replaces the stored
// one when the two differ and the pushed version is higher.
QCoro::Task<> addOrUpdateVisitFromServer(const Visit* stored, const Visit& pushed);
// Catalogue downloads (getFromServer of each record).
QCoro::Task<> download(const QString& catalogue);
// Datasource::downloadContentOfOneDatasource.
QCoro::Task<> downloadContentOfOneDatasource(qint64 datasourceId);
// Person: the name of a stored person (none when not stored) and the cached photo's path.
QCoro::Task<std::optional<QString>> personName(qint64 serverId);
QCoro::Task<QString> personFileName(qint64 serverId);
// LogoHelper::updateCompanyLogo.
QCoro::Task<> updateCompanyLogo();
// User::getPreferencesFromServer.
QCoro::Task<> getPreferencesFromServer();
// The card of an urgent message, which stays until the user closes it.
void showUrgentMessage(const QString& title, const QString& time, const QString& body);
} // namespace PushLinks
