#include "sync/socket_communication.h"

#include "core/debug_log.h"
#include "core/environments.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/string_helper.h"
#include "store/database_preferences.h"
#include "net/webservice_helper.h"
#include "records/attendance.h"
#include "records/form_instance.h"
#include "records/geolocate.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/user.h"
#include "sync/socket_io_client.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

BroadcastStream<VisitNotification>& SocketCommunication::agendaRefreshStream() {
    static BroadcastStream<VisitNotification> s;
    return s;
}
BroadcastStream<bool>& SocketCommunication::connectedRefreshStream() {
    static BroadcastStream<bool> s;
    return s;
}
BroadcastStream<QString>& SocketCommunication::inoutRefreshStream() {
    static BroadcastStream<QString> s;
    return s;
}
BroadcastStream<QString>& SocketCommunication::formRefreshStream() {
    static BroadcastStream<QString> s;
    return s;
}
BroadcastStream<PointOfSaleNotification>& SocketCommunication::pointOfSaleRefreshStream() {
    static BroadcastStream<PointOfSaleNotification> s;
    return s;
}
BroadcastStream<ProductNotification>& SocketCommunication::productRefreshStream() {
    static BroadcastStream<ProductNotification> s;
    return s;
}

QCoro::Task<QString> SocketCommunication::pushUrl() {
    DatabasePreferences* prefs = co_await DatabasePreferences::getInstance();
    const auto stored = prefs->getString(QStringLiteral("pushUrl"));
    if (stored && !stored->trimmed().isEmpty())
        co_return stored->trimmed();
    const auto environment = prefs->getString(QStringLiteral("environment"));
    co_return Environments::byName(environment.value_or(QString())).pushUrl;
}

bool SocketCommunication::isConnected() { return socket && socket->isConnected(); }

void SocketCommunication::connectToServer() { Guarded::start(connectToServerAsync(), QStringLiteral("connectToServer")); }

QCoro::Task<> SocketCommunication::connectToServerAsync() {
    if (socket) {
        socket->connectToServer(); // does nothing while connected or opening
        co_return;
    }
    if (_creating)
        co_return;
    _creating = true;
    try {
        const QUrl address(co_await pushUrl());
        if (!address.isValid() || address.host().isEmpty())
            throw PelmoError(QStringLiteral("invalid push address: ") + address.toString());
        if (!socket) {
            auto* client = new SocketIoClient(address, QCoreApplication::instance());
            QObject::connect(client, &SocketIoClient::connected, client, [] { onConnect(); });
            QObject::connect(client, &SocketIoClient::disconnected, client, [] { onDisconnect(); });
            QObject::connect(client, &SocketIoClient::event, client,
                             [](const QString& name, const QJsonArray& args) { onEvent(name, args); });
            socket = client;
        }
        _creating = false;
        socket->connectToServer();
    } catch (...) {
        _creating = false;
        Notices::show(QStringLiteral("Error: ") + currentErrorText(), NoticeKind::Error);
    }
}

void SocketCommunication::resetForTesting() {
    delete socket;
    socket = nullptr;
    _creating = false;
}

namespace {
QCoro::Task<> requestPendingMessages() {
    const QString entity = QStringLiteral("requestPendingMessagesToProcess");
    const QString nothing;
    co_await SocketCommunication::uploadCompressed(entity, nothing);
}

// Guarded::start takes only tasks without a result.
template <typename T> QCoro::Task<> dropResult(QCoro::Task<T> task) { co_await std::move(task); }

QJsonValue nullable(const std::optional<QString>& value) { return value ? QJsonValue(*value) : QJsonValue(); }
} // namespace

void SocketCommunication::onConnect() {
    refreshConnected(true);
    DebugLog::print(QStringLiteral("Geolocation is not supported on Windows."));
    Guarded::start(sendUnsentItemsToServer(), QStringLiteral("sendUnsentItemsToServer"));
    if (socket)
        socket->emitEvent(QStringLiteral("registerClient"),
                          QJsonObject{{QStringLiteral("companyId"), nullable(User::companyId)},
                                      {QStringLiteral("email"), nullable(User::userEmail)}});
    Guarded::start(requestPendingMessages(), QStringLiteral("requestPendingMessagesToProcess"));
}

void SocketCommunication::onDisconnect() {
    refreshConnected(false);
    if (socket)
        socket->connectToServer();
}

void SocketCommunication::onEvent(const QString& name, const QJsonArray& arguments) {
    if (name != QLatin1String("messageFromServerV2"))
        return;
    const QJsonObject data = arguments.isEmpty() ? QJsonObject() : arguments.first().toObject();
    const QJsonValue entity = data.value(QStringLiteral("entity"));
    const QJsonValue id = data.value(QStringLiteral("id"));
    // An integer id: a JSON number without a fractional part.
    const double number = id.toDouble();
    if (!entity.isString() || !id.isDouble() || number != double(qint64(number))) {
        DebugLog::print(QStringLiteral("Push message dropped: it lacks an entity text or an integer id"));
        return;
    }
    Guarded::start(processMsg(entity.toString(), qint64(number)), QStringLiteral("processMsg"));
}

QCoro::Task<> SocketCommunication::sendUnsentItemsToServer() {
    try {
        co_await Visit::syncAllPendingVisits();
        Guarded::start(dropResult(Geolocate::sendPendingItemsToServer()),
                       QStringLiteral("Geolocate.sendPendingItemsToServer"));
        Guarded::start(dropResult(Attendance::sendPendingItemsToServer()),
                       QStringLiteral("Attendance.sendPendingItemsToServer"));
        Guarded::start(FormInstance::sendPendingItemsToServer(), QStringLiteral("FormInstance.sendPendingItemsToServer"));
        Guarded::start(VisitChangeStatus::sendPendingToServer(), QStringLiteral("VisitChangeStatus.sendPendingToServer"));
        Guarded::start(dropResult(Visit::sendPendingAddVisitsToServer()),
                       QStringLiteral("Visit.sendPendingAddVisitsToServer"));
    } catch (...) {
        DebugLog::print(QStringLiteral("Error sending unsent items: ") + currentErrorText());
    }
}

QCoro::Task<WebserviceResult> SocketCommunication::uploadCompressed(QString entity, QString text) {
    const QString payload = co_await StringHelper::compressAndBase64Encode(text);
    const QString deviceId = User::deviceId.value_or(QString());
    co_return co_await WebServiceHelper::uploadEntityCompressed(deviceId, entity, payload);
}

QCoro::Task<> SocketCommunication::acknowledgeMsgAsync(qint64 id) {
    const QString entity = QStringLiteral("confirm_socketio_msg");
    const QString text = QString::number(id);
    co_await uploadCompressed(entity, text);
}

void SocketCommunication::acknowledgeMsg(qint64 id) {
    Guarded::start(acknowledgeMsgAsync(id), QStringLiteral("confirm_socketio_msg"));
}

void SocketCommunication::showNotification(const QString& text) { Notices::show(text, NoticeKind::Info); }
