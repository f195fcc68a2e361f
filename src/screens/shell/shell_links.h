#pragma once
#include "net/webservice_helper.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

class QWidget;

// What the shell calls of other parts of the program that are not part of it yet. Each function
// is the one place where the shell reaches that part; as the part comes in, its body becomes the
// real call (and the function goes away).
namespace ShellLinks {
// User::login (the login upload) and User::getPreferencesFromServer (the owner preferences).
QCoro::Task<WebserviceResult> login(const QString& deviceId, const QString& payload);
QCoro::Task<> getPreferencesFromServer();
// PersonDatabaseHandler::getCount.
QCoro::Task<int> peopleCount();
// Visit::syncAllPendingVisits.
QCoro::Task<> syncAllPendingVisits();
// AttendanceDatabaseHandler and GeolocateDatabaseHandler: rows pending to send.
QCoro::Task<int> pendingAttendanceCount();
QCoro::Task<int> pendingLocationCount();
// The home screen's In and Out: the open attendance row, or the day's new one (the local id of
// the row to open, none when the local store lacks what it needs: its notice is already shown).
struct InOutRow {
    qint64 localId = -1;
    bool created = false;
};
QCoro::Task<std::optional<InOutRow>> openOrCreateAttendanceRow();
// SocketCommunication: connect, connected state, resend of everything pending.
void connectToServer();
bool pushLinkConnected();
QCoro::Task<> sendUnsentItemsToServer();
// SyncManager::startPeriodicSync.
void startPeriodicSync();
// ShowForm::loadAllFormFields (restores the signed-in person's saved form fields).
QCoro::Task<> loadAllFormFields();
// EmergencyButtonWrapper around a screen.
QWidget* emergencyButtonWrapper(QWidget* screen);
// Geolocate::sendLocationToServer.
QCoro::Task<> sendLocationToServer(double latitude, double longitude, double accuracy, bool forceSend);
} // namespace ShellLinks
