#include "sync/socket_communication.h"

#include "core/async_lock.h"
#include "core/coalesced_run.h"
#include "core/debug_log.h"
#include "core/environments.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "records/upload_kinds.h"
#include "records/visit.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "store/window_sync.h"
#include "sync/push_message_ids.h"
#include "sync/socket_io_client.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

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

bool SocketCommunication::isConnected() {
    return socket && socket->isConnected();
}

namespace {
QJsonValue nullable(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

// What "registerClient" carries for the session signed in now.
QJsonObject registration() {
    return QJsonObject{{QStringLiteral("companyId"), nullable(User::companyId)},
                       {QStringLiteral("email"), nullable(User::userEmail)}};
}

// The registration sent on the current connection; none while not registered.
std::optional<QJsonObject>& registeredAs() {
    static std::optional<QJsonObject> r;
    return r;
}
} // namespace

void SocketCommunication::endSession() {
    registeredAs().reset();
    SocketIoClient* old = std::exchange(socket, nullptr);
    if (!old)
        return;
    const bool wasConnected = old->isConnected();
    // Nothing from the old connection is handled any more, and the server sees it go now.
    QObject::disconnect(old, nullptr, nullptr, nullptr);
    old->close();
    old->deleteLater();
    if (wasConnected)
        refreshConnected(false);
}

void SocketCommunication::connectToServer() {
    Guarded::start(connectToServerAsync(), QStringLiteral("connectToServer"));
}

QCoro::Task<> SocketCommunication::connectToServerAsync() {
    // A link registered for another account (a new login without a sign-out) starts again, so
    // that the server stops sending that account's messages here.
    if (socket && socket->isConnected() && registeredAs() && *registeredAs() != registration())
        endSession();
    if (socket) {
        socket->connectToServer(); // does nothing while connected or opening
        co_return;
    }
    if (_creating)
        co_return;
    _creating = true;
    try {
        // Before the first message: the commit tokens that speak for none of them go.
        try {
            co_await PushMessageIds::load();
        } catch (...) {
            DebugLog::print(QStringLiteral("The marks of the server's statements were not read: ") +
                            currentErrorText());
        }
        const QUrl address(co_await pushUrl());
        if (!address.isValid() || address.host().isEmpty())
            throw PelmoError(QStringLiteral("invalid push address: ") + address.toString());
        if (!socket) {
            auto* client = new SocketIoClient(address, QCoreApplication::instance());
            QObject::connect(client, &SocketIoClient::connected, client, [] { onConnect(); });
            QObject::connect(client, &SocketIoClient::disconnected, client, [] { onDisconnect(); });
            QObject::connect(client, &SocketIoClient::event, client,
                             [](const QString& name, const QJsonArray& args) { onEvent(name, args); });
            QObject::connect(client, &SocketIoClient::refusedEvent, client,
                             [](const QString& name, const QJsonObject& data, const QString& why) {
                                 onEvent(name, QJsonArray{data}, why);
                             });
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
    registeredAs().reset();
    PushMessageIds::resetForTesting();
}

namespace {
QCoro::Task<> requestPendingMessages() {
    const QString entity = QStringLiteral("requestPendingMessagesToProcess");
    const QString nothing;
    co_await SocketCommunication::uploadCompressed(entity, nothing);
}

SocketCommunication::ResendStats& stats() {
    static SocketCommunication::ResendStats s;
    return s;
}
int& resendsUnderWay() {
    static int n = 0;
    return n;
}
} // namespace

void SocketCommunication::onConnect() {
    refreshConnected(true);
    DebugLog::print(QStringLiteral("Geolocation is not supported on Windows."));
    Guarded::start(sendUnsentItemsToServer(), QStringLiteral("sendUnsentItemsToServer"));
    if (socket) {
        const QJsonObject data = registration();
        socket->emitEvent(QStringLiteral("registerClient"), data);
        registeredAs() = data;
    }
    Guarded::start(requestPendingMessages(), QStringLiteral("requestPendingMessagesToProcess"));
}

void SocketCommunication::onDisconnect() {
    registeredAs().reset();
    refreshConnected(false);
    // The client opens the line again by itself: at once after a connection that had lived a
    // while, else after the reconnect delay.
}

void SocketCommunication::onEvent(const QString& name, const QJsonArray& arguments,
                                  const QString& refusedWhy) {
    if (name != QLatin1String("messageFromServerV2"))
        return;
    const QJsonObject data = arguments.isEmpty() ? QJsonObject() : arguments.first().toObject();
    const QJsonValue entity = data.value(QStringLiteral("entity"));
    const QJsonValue id = data.value(QStringLiteral("id"));
    // An integer id: a JSON number without a fractional part that a 64-bit integer holds. Those
    // that a double holds exactly come as integers; a larger one is only in range below 2^63.
    const QVariant exact = id.toVariant();
    const double number = id.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    std::optional<qint64> messageId;
    if (exact.typeId() == QMetaType::LongLong)
        messageId = exact.toLongLong();
    else if (id.isDouble() && number >= -limit && number < limit && number == std::trunc(number))
        messageId = qint64(number);
    if (!messageId) {
        DebugLog::print(QStringLiteral("Push message dropped: it lacks an entity text or an integer id"));
        return;
    }
    if (!entity.isString()) {
        // Acknowledged, or the server would send it again on every connect.
        DebugLog::print(
            QStringLiteral("Push message dropped: message %1 lacks an entity text").arg(*messageId));
        acknowledgeMsg(*messageId);
        return;
    }
    // The server sends every message it still holds again at each connect: a copy of one already
    // waiting, running or answered is not handled again.
    switch (PushMessageIds::arrive(*messageId)) {
    case PushMessageIds::Arrival::Taken:
        break;
    case PushMessageIds::Arrival::Unanswered:
        acknowledgeMsg(*messageId);
        return;
    case PushMessageIds::Arrival::InHand:
        return;
    }
    if (!refusedWhy.isEmpty())
        Guarded::start(refuseMsg(entity.toString(), *messageId, refusedWhy), QStringLiteral("refuseMsg"));
    else
        Guarded::start(processMsg(entity.toString(), *messageId), QStringLiteral("processMsg"));
}

QCoro::Task<> SocketCommunication::sendUnsentItemsToServer() {
    // The one guard of every resend: connects, the home screen and the pending-items view.
    static CoalescedRun<void> resender(&SocketCommunication::sendUnsentItemsOnce);
    return resender.run();
}

SocketCommunication::ResendStats SocketCommunication::resendStats() {
    return stats();
}

QCoro::Task<> SocketCommunication::sendUnsentItemsOnce() {
    ++stats().runs;
    stats().mostAtOnce = qMax(stats().mostAtOnce, ++resendsUnderWay());
    struct Leave {
        ~Leave() { --resendsUnderWay(); }
    } leave;
    // Every path of this run tries a visit at most once: one that got no answer waits for the next
    // connect or resend, or the server may make it twice.
    Visit::beginUploadRound();
    try {
        co_await Visit::syncAllPendingVisits();
        for (const UploadKind& kind : UploadKinds::all())
            Guarded::start(kind.upload(), kind.uploadName);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error sending unsent items: ") + currentErrorText());
    }
}

QCoro::Task<WebserviceResult> SocketCommunication::uploadCompressed(QString entity, QString text) {
    const QString payload = co_await StringHelper::compressAndBase64Encode(text);
    const QString deviceId = User::deviceId.value_or(QString());
    co_return co_await WebServiceHelper::uploadEntityCompressed(deviceId, entity, payload);
}

namespace {
// Acknowledgements under way at once: those of a backlog wait in line as their ids.
AsyncSlots& acknowledgementSlots() {
    static AsyncSlots pool(8);
    return pool;
}
} // namespace

QCoro::Task<> SocketCommunication::acknowledgeMsgAsync(qint64 id) {
    // What the handler wrote on the window's connection is on the disk before the server hears
    // it is done: a power cut after the acknowledgement must not lose it.
    co_await WindowSync::synced();
    const AsyncSlots::Slot slot = co_await acknowledgementSlots().take();
    const QString entity = QStringLiteral("confirm_socketio_msg");
    const QString text = QString::number(id);
    bool delivered = false;
    try {
        const WebserviceResult result = co_await uploadCompressed(entity, text);
        delivered = result.success;
    } catch (...) {
        PushMessageIds::acknowledged(id, false);
        throw;
    }
    PushMessageIds::acknowledged(id, delivered);
}

void SocketCommunication::acknowledgeMsg(qint64 id) {
    PushMessageIds::acknowledging(id);
    Guarded::start(acknowledgeMsgAsync(id), QStringLiteral("confirm_socketio_msg"));
}

void SocketCommunication::showNotification(const QString& text) {
    Notice notice;
    notice.text = text;
    notice.icon = noticeIcon;
    Notices::show(notice);
}
