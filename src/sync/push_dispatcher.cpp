#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "sync/push_handlers.h"
#include "sync/push_message_ids.h"
#include "sync/socket_communication.h"

#include "core/async_lock.h"

#include <array>
#include <optional>

namespace {
struct MessageType {
    const char* type;
    PushHandlers::Handler handler;
    // Errors of these three are not caught by their handlers: they reach the guarded zone.
    bool uncaught = false;
    bool waited = false;
    // The server's SQL runs off the window's thread: the messages after it wait until it has
    // ended, as they did when it ran on the window's thread, so that its writes and theirs land in
    // the order the server sent them.
    bool holdsLater = false;
};

using namespace PushHandlers;
// Matched in this order, exactly and case-sensitively.
const std::array<MessageType, 33> types{{
    {"COMPANY_LOGO_UPDATE", updateCompanyLogo, true},
    {"REPLY_IF_ONLINE", replyAsOnline, true},
    {"UPDATE_USER", updateUser},
    {"ATTENDANCE_STATUS_ADD_OR_UPDATE", attendanceStatusAddOrUpdate},
    {"DELETE_STATE_MACHINE", deleteStateMachine},
    {"EXECUTE_SQL_QUERY", executeSQLQuery, false, false, true},
    {"ATTENDANCE_STATUS_DELETE", attendanceStatusDelete},
    {"GET_COORDINATES_FROM_ADDRESS", getCoordinatesFromAddress},
    {"DOWNLOAD_DATA_ORIGIN", downloadDataOrigin},
    {"DELETE_DATA_ORIGIN", deleteDataOrigin},
    {"DATABASE_SQL", databaseMessage, false, false, true},
    {"INSERT_OR_DELETE_DATABASE_SQL", insertOrDeleteDatabaseSQL, false, false, true},
    {"URGENT_MESSAGE", urgentMessage},
    {"SEND_DATABASE_TO_SERVER", sendDatabaseToServer, true},
    {"DELETE_PERSON_PROFILE_PICTURE", deletePersonProfile},
    {"CREATE_OR_UPDATE_STATE_NODE", createOrUpdateStateNode},
    {"CREATE_OR_UPDATE_VISIT_CATEGORY", createOrUpdateVisitCategory},
    {"CREATE_OR_UPDATE_PRODUCTV2", createOrUpdateProduct},
    {"DELETE_POS", deletePOS},
    {"CREATE_OR_UPDATE_MOBILE_DEVICE_ACTION_V3", createOrUpdateMobileAction},
    {"DELETE_MOBILE_DEVICE_ACTION", deleteMobileAction},
    {"CREATE_OR_UPDATE_POINT_OF_SALES_WITH_DISCOUNT_PER_CATEGORY",
     createOrUpdatePointOfSaleWithDiscountPerCategory},
    {"CREATE_OR_UPDATE_POINT_OF_SALES", createOrUpdatePointOfSale},
    {"CREATE_OR_UPDATE_ACTIVITY_EXTENDED_V3", createOrUpdateActivityExtendedV3},
    {"01_DELETE_VISIT", deleteVisit},
    {"CREATE_OR_UPDATE_ACTIVITY", createOrUpdateActivity},
    {"ADD_OR_UPDATE_INVOICE_HEADER", createOrUpdateInvoiceHeader},
    {"ADD_OR_UPDATE_INVOICE_DETAIL", createOrUpdateInvoiceDetail, false, true},
    {"ADD_OR_UPDATE_FORMLINK", updateFormLinks},
    {"ADD_OR_UPDATE_FORM", updateForm},
    {"CREATE_POS", createPOS},
    {"SYNC", sync},
    {"ADD_OR_UPDATE_ACTIVITY_TYPE", refreshProcessRelatedEntities},
}};

// Messages are dispatched in the order they came; one whose SQL runs holds the order until its
// statement has ended (releaseMessageOrder) or its handler has.
AsyncLock& messageOrder() {
    static AsyncLock order;
    return order;
}
struct HeldOrder {
    qint64 id = 0;
    std::optional<AsyncLockGuard> turn;
};
HeldOrder& heldOrder() {
    static HeldOrder held;
    return held;
}

// Handlers that run at once. A backlog the server sends in one go waits in line as its texts, not
// as as many handlers, each with its uploads and their buffers under way: with no bound, 2,000
// pings held about 370 MB at their peak, which the allocator kept.
AsyncSlots& handlerSlots() {
    static AsyncSlots pool(8);
    return pool;
}

// A failing handler sends no acknowledgement and keeps what it wrote; its error is printed here.
// A message that can never be used is acknowledged all the same, or it would come back for ever.
QCoro::Task<> runHandler(const MessageType* type, QStringList fields, qint64 id, AsyncSlots::Slot slot) {
    struct Release {
        bool holds;
        qint64 id;
        ~Release() {
            if (holds)
                SocketCommunication::releaseMessageOrder(id);
            PushMessageIds::handled(id);
        }
    } release{type->holdsLater, id};
    try {
        co_await type->handler(std::move(fields), id);
    } catch (const UnusableMessage& e) {
        DebugLog::print(QStringLiteral("Push message %1 (%2) dropped: %3")
                            .arg(id)
                            .arg(QString::fromLatin1(type->type), e.message()));
        SocketCommunication::acknowledgeMsg(id);
        if (type->uncaught)
            throw;
    } catch (...) {
        if (type->uncaught)
            throw;
        DebugLog::print(QStringLiteral("Push message %1 (%2) not handled: %3")
                            .arg(id)
                            .arg(QString::fromLatin1(type->type), currentErrorText()));
    }
}

UnusableMessage fieldError(int i, const QString& what) {
    return UnusableMessage(QStringLiteral("field %1 %2").arg(i).arg(what));
}
} // namespace

const QStringList& SocketCommunication::messageTypes() {
    static const QStringList list = [] {
        QStringList l;
        for (const auto& t : types)
            l << QString::fromLatin1(t.type);
        return l;
    }();
    return list;
}

void SocketCommunication::releaseMessageOrder(qint64 id) {
    if (heldOrder().turn && heldOrder().id == id)
        heldOrder().turn.reset();
}

QCoro::Task<> SocketCommunication::processMsg(QString text, qint64 id) {
    std::optional<AsyncLockGuard> turn = co_await AsyncLockGuard::take(messageOrder());
    const QStringList fields = text.split(RecordText::separator);
    for (const auto& type : types) {
        if (fields.first() != QLatin1String(type.type))
            continue;
        // Taken in the order's turn: the handlers start in the order the messages came.
        AsyncSlots::Slot slot = co_await handlerSlots().take();
        try {
            if (type.holdsLater) {
                heldOrder().turn.reset();
                heldOrder().id = id;
                heldOrder().turn.emplace(std::move(*turn));
            }
            turn.reset();
            auto task = runHandler(&type, fields, id, std::move(slot));
            if (type.waited)
                co_await std::move(task);
            else
                Guarded::start(std::move(task), QStringLiteral("push message ") + fields.first());
        } catch (...) {
            Guarded::report(std::current_exception(), QStringLiteral("push message ") + fields.first());
        }
        co_return;
    }
    DebugLog::print(
        QStringLiteral("Push message %1 dropped: unknown type %2").arg(id).arg(fields.first().left(80)));
    acknowledgeMsg(id);
}

QCoro::Task<> SocketCommunication::refuseMsg(QString head, qint64 id, QString why) {
    struct Handled {
        qint64 id;
        ~Handled() { PushMessageIds::handled(id); }
    } handled{id};
    AsyncSlots::Slot slot;
    {
        const AsyncLockGuard turn = co_await AsyncLockGuard::take(messageOrder());
        slot = co_await handlerSlots().take();
    }
    const QStringList fields = head.split(RecordText::separator);
    DebugLog::print(
        QStringLiteral("Push message %1 (%2) refused: %3").arg(id).arg(fields.first().left(80), why));
    // Only a query id followed by its separator is whole.
    if (fields.first() == QLatin1String("EXECUTE_SQL_QUERY") && fields.size() > 2)
        co_await PushHandlers::answerRefused(fields.at(1), why);
    acknowledgeMsg(id);
}

namespace PushHandlers {
QString text(const QStringList& f, int i) {
    if (i >= f.size())
        throw fieldError(i, QStringLiteral("is missing"));
    return f.at(i);
}

qint64 integer(const QStringList& f, int i) {
    bool ok = false;
    const qint64 v = text(f, i).toLongLong(&ok);
    if (!ok)
        throw fieldError(i, QStringLiteral("is not an integer: ") + f.at(i).left(40));
    return v;
}

qint64 integerOr(const QStringList& f, int i, qint64 emptyValue) {
    return text(f, i).isEmpty() ? emptyValue : integer(f, i);
}

double decimal(const QStringList& f, int i) {
    bool ok = false;
    const double v = text(f, i).toDouble(&ok);
    if (!ok)
        throw fieldError(i, QStringLiteral("is not a number: ") + f.at(i).left(40));
    return v;
}

double decimalOr(const QStringList& f, int i, double emptyValue) {
    return text(f, i).isEmpty() ? emptyValue : decimal(f, i);
}

bool flagTrue(const QStringList& f, int i) {
    return text(f, i).toLower() == QLatin1String("true");
}
bool flag1(const QStringList& f, int i) {
    return text(f, i) == QLatin1String("1");
}

QString payload(const QStringList& f, int i) {
    const QString packed = text(f, i);
    try {
        return StringHelper::decompressString(packed);
    } catch (const std::exception& e) {
        throw fieldError(i, QStringLiteral("is not a payload: ") + errorText(e));
    }
}
} // namespace PushHandlers
