#pragma once
#include "records/small_records.h"
#include "sync/broadcast_stream.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class SocketIoClient;
struct WebserviceResult;

// The push link: one Socket.IO connection to the company's push server for the life of the
// process, its refresh streams, the upload of pending records on every connect and the dispatch
// of the server's messages. All-static.
class SocketCommunication {
public:
    // Opens the link once (reading the address first); later calls only reconnect a socket that
    // is not connected, or open a new link when the one up is registered for another account.
    static void connectToServer();
    // The same, awaitable: ends when the socket exists and has been asked to connect.
    static QCoro::Task<> connectToServerAsync();
    static bool isConnected();
    // The push server's address: the setting "pushUrl", else the one of the chosen environment.
    static QCoro::Task<QString> pushUrl();

    // Waits for the visit upload, then starts the other pending uploads without waiting. Runs never
    // overlap: a call during a run waits for one more run after it (shared by the calls meanwhile).
    static QCoro::Task<> sendUnsentItemsToServer();
    // How many resend runs started, and the most that were ever under way at once.
    struct ResendStats {
        int runs = 0;
        int mostAtOnce = 0;
    };
    static ResendStats resendStats();

    // The sign-out: the link of the ended session is closed, so that the server forgets this
    // device's registration and nothing more for that account is handled. The next
    // connectToServer opens a new link that registers whoever is signed in then.
    static void endSession();

    static BroadcastStream<VisitNotification>& agendaRefreshStream();
    static BroadcastStream<bool>& connectedRefreshStream();
    static BroadcastStream<QString>& inoutRefreshStream();
    static BroadcastStream<QString>& formRefreshStream();
    static BroadcastStream<PointOfSaleNotification>& pointOfSaleRefreshStream();
    static BroadcastStream<ProductNotification>& productRefreshStream();

    static void refreshAgenda(const VisitNotification& event) { agendaRefreshStream().add(event); }
    static void refreshConnected(bool event) { connectedRefreshStream().add(event); }
    static void refreshInOut(const QString& event) { inoutRefreshStream().add(event); }
    static void refreshForms(const QString& event) { formRefreshStream().add(event); }
    static void refreshPointOfSale(const PointOfSaleNotification& event) {
        pointOfSaleRefreshStream().add(event);
    }
    static void refreshProduct(const ProductNotification& event) { productRefreshStream().add(event); }

    // The dispatcher: splits the message and starts the handler of its type.
    static QCoro::Task<> processMsg(QString text, qint64 id);
    // A message the link did not take (`head`: the start of its text): logged with why, answered
    // as refused where its command has an answer, and acknowledged, in its turn.
    static QCoro::Task<> refuseMsg(QString head, qint64 id, QString why);
    // Lets the messages after the message `id`, whose SQL ran, be handled: its statement has ended.
    static void releaseMessageOrder(qint64 id);
    // Starts the "confirm_socketio_msg" upload of the id (not waited for).
    static void acknowledgeMsg(qint64 id);
    static QCoro::Task<> acknowledgeMsgAsync(qint64 id);
    // Compresses the text and uploads it as the entity under this device's id.
    static QCoro::Task<WebserviceResult> uploadCompressed(QString entity, QString text);
    // The blue information notice at the bottom of the window, with a white cloud-download icon.
    static void showNotification(const QString& text);
    static inline const QString noticeIcon = QStringLiteral("cloud_download");

    // The message types in the order they are matched.
    static const QStringList& messageTypes();

    // Tests: drop the socket so that the next connect makes a new one.
    static void resetForTesting();

private:
    static void onConnect();
    static void onDisconnect();
    // `refusedWhy`: the link did not take the message, and the data holds only its start.
    static void onEvent(const QString& name, const class QJsonArray& arguments,
                        const QString& refusedWhy = {});
    static QCoro::Task<> sendUnsentItemsOnce();
    static inline SocketIoClient* socket = nullptr;
    static inline bool _creating = false;
};
