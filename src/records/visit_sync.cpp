// Moving visits between the device and the server: the upload of visits created on the device and
// the merge of the server's day lists.
#include "records/link_heads.h"
#include "records/visit.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/off_thread.h"
#include "core/record_text.h"
#include "core/signal_wait.h"
#include "core/string_helper.h"
#include "core/text_clip.h"
#include "net/webservice_helper.h"
#include "records/executed_action.h"
#include "records/form_instance.h"
#include "records/send_attempts.h"
#include "records/state_machine.h"
#include "records/table_handler.h"
#include "records/visit_change_status.h"
#include "records/visit_references.h"
#include "store/database_handler.h"
#include "store/store_writer.h"
#include "store/user.h"

#include <QHash>
#include <QSet>
#include <chrono>
#include <mutex>

namespace {
const QString addVisitEntity = QStringLiteral("addVisitV2");
constexpr int dayListFields = 14;

// Visits (by localId) whose upload a run of this process has under way.
QSet<qint64>& visitsInFlight() {
    static QSet<qint64> ids;
    return ids;
}

// The placeholder ids of those visits: between the upload's answer and the move to the server's
// id the row may already be gone (the delete rule), and their forms must still wait.
QSet<qint64>& placeholdersInFlight() {
    static QSet<qint64> ids;
    return ids;
}

struct InFlightMark {
    qint64 id;
    std::optional<qint64> placeholder;
    ~InFlightMark() {
        visitsInFlight().remove(id);
        if (placeholder)
            placeholdersInFlight().remove(*placeholder);
        VisitReferences::noteUploadEnded();
    }
};

// A server visit the device does not hold by its id may be one whose upload waits for its answer:
// the server lists it before the device knows its id. The uploads are awaited first, so that the
// visit takes its server id instead of being stored a second time.
QCoro::Task<> waitForVisitUploads() {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 3min; // an upload's own time limit is shorter
    while (!visitsInFlight().isEmpty() && std::chrono::steady_clock::now() < until) {
        const bool ended =
            co_await nextSignal(VisitReferences::instance(), &VisitReferences::uploadEnded, 30s);
        (void)ended;
    }
}

// Visits (by localId) whose last upload got no reply (the time limit, a broken connection): the
// server may still make the visit from it, so no path tries again before the next connect, resend
// or sync.
QSet<qint64>& heldUntilNextRound() {
    static QSet<qint64> ids;
    return ids;
}

struct UploadOutcome {
    WebserviceResult result;
    bool recorded = false; // the row took the server's id
};

// What the creation screen hears when the visit's creation is unanswered already: nothing was
// sent, and no reply came.
UploadOutcome keptForNextRound() {
    WebserviceResult kept;
    kept.details = QStringLiteral("The visit's creation has not been answered yet");
    return UploadOutcome{kept, false};
}

enum class Sender {
    run,            // an upload run: takes only a row that is due and that no screen has open
    creationScreen, // the screen that completed the visit: writes its row first
};

// Visits (by localId) whose resend waits for the server's day list to be read first.
QSet<qint64>& lookingAtTheServer() {
    static QSet<qint64> ids;
    return ids;
}

QCoro::Task<bool> mergeDayFromServer(QDateTime day);

// Whether the visit's creation went out before and got no reply: the server may have made it.
QCoro::Task<bool> creationUnanswered(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows =
        db->query(QStringLiteral("SELECT creationUnanswered FROM visits WHERE localId = ?"), {localId});
    co_return !rows.isEmpty() && rows.first().at(0).toLongLong() == 1;
}

enum class Look {
    send,    // the server holds no visit that is this one's: it goes
    taken,   // a visit of the server's day was this one's: it holds that visit's id now
    unknown, // the day could not be read: it waits, for the server may hold it
};

// The one road of every resend of a creation that got no reply: the server's day (the day list
// the agenda reads) is read and merged first, and a visit there that is this one's takes it.
QCoro::Task<Look> lookAtTheServerFirst(qint64 localId, std::optional<qint64> placeholder,
                                       std::optional<QString> start) {
    const std::optional<QDateTime> day = DateHelper::readScheduledTime(start.value_or(QString()));
    if (!day) {
        // No day list can name a visit without a day: nothing on the server can be looked at.
        DebugLog::print(
            QStringLiteral("Visit %1 has no readable start: sent again without a look at the server")
                .arg(localId));
        co_return Look::send;
    }
    lookingAtTheServer().insert(localId);
    struct Done {
        qint64 id;
        ~Done() { lookingAtTheServer().remove(id); }
    } done{localId};
    bool read = false;
    try {
        read = co_await mergeDayFromServer(*day);
    } catch (...) {
        DebugLog::print(
            QStringLiteral("The day of visit %1 could not be read before sending it again: ").arg(localId) +
            currentErrorText());
    }
    if (!read)
        co_return Look::unknown;
    const auto now = co_await VisitDatabaseHandler().getByLocalId(localId);
    if (!now || now->serverId != placeholder)
        co_return Look::taken;
    co_return Look::send;
}

// Uploads one visit created on the device, unless another run is at it or it is no longer due.
QCoro::Task<std::optional<UploadOutcome>> uploadCreatedVisit(Visit visit, Sender sender = Sender::run) {
    const qint64 localId = visit.localId.value_or(-1);
    // While its creation is unanswered (on its way, or no reply came) the server may still make the
    // visit: no path of this run sends it again, the creation screen included.
    if (visitsInFlight().contains(localId) || heldUntilNextRound().contains(localId) ||
        lookingAtTheServer().contains(localId)) {
        if (sender == Sender::creationScreen)
            co_return keptForNextRound();
        co_return std::nullopt;
    }
    if (sender == Sender::run &&
        (visit.syncStatus.value_or(0) == 1 || VisitReferences::isBeingCreated(localId)))
        co_return std::nullopt;
    // Whatever sends it, a creation that got no reply goes again only when the server's day holds
    // no visit that is its.
    const bool unanswered = co_await creationUnanswered(localId);
    if (unanswered) {
        const Look look = co_await lookAtTheServerFirst(localId, visit.serverId, visit.startScheduled);
        if (look != Look::send) {
            if (look == Look::unknown)
                heldUntilNextRound().insert(localId);
            if (sender == Sender::creationScreen)
                co_return keptForNextRound();
            co_return std::nullopt;
        }
        if (visitsInFlight().contains(localId))
            co_return std::nullopt; // another run sent it meanwhile
    }
    visitsInFlight().insert(localId);
    InFlightMark mark{localId, std::nullopt};

    VisitDatabaseHandler handler;
    QString error;
    try {
        std::optional<Visit> current;
        if (sender == Sender::creationScreen) {
            // Written while marked in flight: no run takes the row between the write and the upload.
            const bool stored = co_await VisitDatabaseHandler::overwriteByLocalId(localId, visit);
            if (!stored)
                co_return std::nullopt;
            current = visit;
        } else {
            // The list this run read may be old: another run may have uploaded the visit since.
            current = co_await handler.getByLocalId(localId);
            if (!current || current->syncStatus.value_or(0) != 0 || current->pendingToSend.value_or(0) != 1)
                co_return std::nullopt;
        }
        // Taken in the write that says a creation went out: a day list or push that took the visit
        // as the server's meanwhile has moved it, and then nothing goes.
        const bool taken = co_await VisitDatabaseHandler::takeForUpload(localId, current->serverId);
        if (!taken)
            co_return std::nullopt;
        if (current->serverId) {
            mark.placeholder = *current->serverId;
            placeholdersInFlight().insert(*current->serverId);
        }
        const WebserviceResult result = co_await Visit::createVisitInServer(*current);
        const qint64 id = result.success ? Visit::parseServerIdFromResponse(result.objects) : -1;
        if (id > 0) {
            co_await handler.updateServerIdAfterSync(localId, id);
            co_await Visit::updateRelatedRecords(current->serverId.value_or(-1), id);
            // Open screens and whatever holds the old id follow the visit now.
            if (current->serverId)
                VisitReferences::noteMove(*current->serverId, id);
            co_return UploadOutcome{result, true};
        }
        // Only the server's own refusal: a visit that did not reach it was refused by nobody. A
        // refusal says the server made nothing of this request, never of an earlier one that got
        // no reply; any other outcome leaves the creation unanswered.
        if (!result.success && result.answered)
            co_await VisitDatabaseHandler::recordRefusal(localId, result.details, !unanswered);
        // Unanswered still: no path of this run sends it again, whatever the server said.
        if (!result.success && (!result.answered || unanswered))
            heldUntilNextRound().insert(localId);
        co_await handler.updateSyncStatus(localId, 0);
        co_return UploadOutcome{result, false};
    } catch (...) {
        error = currentErrorText();
    }
    DebugLog::print(QStringLiteral("Error syncing visit: ") + error);
    heldUntilNextRound().insert(localId);
    co_await handler.updateSyncStatus(localId, 0);
    co_return UploadOutcome{WebserviceResult{false, error, QString()}, false};
}

// A visit made on the device that the server has not taken yet: the seller's, whatever a day list
// says.
bool awaitsItsUpload(const Visit& v) {
    if (v.serverId.value_or(0) < 0)
        return true;
    return v.createdOffline.value_or(0) == 1 && v.syncStatus.value_or(0) != 2;
}

// Called where the day list is read (tests see which thread reads it).
std::function<void()>& dayListObserver() {
    static std::function<void()> observer;
    return observer;
}

QString intOrNull(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}

qint64 dayListInt(const QString& field) {
    bool ok = false;
    const qint64 v = field.trimmed().toLongLong(&ok);
    if (!ok)
        throw PelmoError(QStringLiteral("FormatException: not an integer in the day list: ") + field);
    return v;
}
} // namespace

QCoro::Task<bool> Visit::standsOnFinalNode(const Visit& visit) {
    const bool any =
        co_await LinkHeads::anyAt(visit.categoryId.value_or(-1), visit.nodeGUID.value_or(QString()));
    co_return !any;
}

bool Visit::waitsForServerId(sql::Database& db, qint64 visitId) {
    if (placeholdersInFlight().contains(visitId))
        return true;
    // A placeholder, or the id a visit created online kept when the server refused it there and
    // then: both are still due for upload.
    return !db.query(QStringLiteral("SELECT 1 FROM visits WHERE serverId = ? AND (serverId < 0 OR "
                                    "(pendingToSend = 1 AND (isSending IS NULL OR isSending = 0)))"),
                     {visitId})
                .isEmpty();
}

namespace {
// "Upload running" marks that no run of this process stands behind (a program that stopped in the
// middle of an upload) are set back to "waiting". Its creation stays unanswered.
QCoro::Task<> waitAgainWhereNoRunIs() {
    VisitDatabaseHandler handler;
    auto* db = co_await DatabaseHandler::database();
    const auto marked = db->query(QStringLiteral(
        "SELECT localId, syncStatus FROM visits WHERE localId IS NOT NULL AND syncStatus = 1"));
    for (const auto& row : marked) {
        const qint64 localId = row.at(0).toLongLong();
        if (visitsInFlight().contains(localId) || VisitReferences::isBeingCreated(localId))
            continue;
        co_await handler.updateSyncStatus(localId, 0);
    }
}

// What waited for a visit's server id goes in the same run, in the usual order: forms, then steps.
QCoro::Task<> sendWhatWaitedOnVisits() {
    try {
        co_await FormInstance::sendQueuedForms();
    } catch (...) {
        DebugLog::print(QStringLiteral("Error sending the forms of an uploaded visit: ") +
                        currentErrorText());
    }
    try {
        co_await VisitChangeStatus::sendPendingToServer();
    } catch (...) {
        DebugLog::print(QStringLiteral("Error sending the status changes of an uploaded visit: ") +
                        currentErrorText());
    }
}
} // namespace

QCoro::Task<> Visit::syncAllPendingVisits() {
    VisitDatabaseHandler handler;
    co_await waitAgainWhereNoRunIs();
    const auto visits = co_await handler.getAllUnsynced();
    if (visits.isEmpty())
        co_return; // nothing sent: the counts stand
    bool landed = false;
    {
        const SendAttempts::Scope attempt;
        for (const auto& visit : visits) {
            const bool recorded = co_await syncSingleVisit(visit);
            landed = landed || recorded;
        }
    }
    if (landed)
        co_await sendWhatWaitedOnVisits();
}

void Visit::beginUploadRound() {
    heldUntilNextRound().clear();
}

QCoro::Task<std::optional<WebserviceResult>> Visit::uploadNewVisit(Visit visit) {
    const auto outcome = co_await uploadCreatedVisit(std::move(visit), Sender::creationScreen);
    if (!outcome)
        co_return std::nullopt;
    co_return outcome->result;
}

QCoro::Task<QList<Visit::WaitingVisit>> Visit::waitingForServer() {
    // Read apart from the window, texts cut to what a screen shows of them: a description, extra
    // information or refusal may run to megabytes.
    auto read = [](sql::Database& db) {
        const QString workWaits =
            QStringLiteral("EXISTS (SELECT 1 FROM formInstances f WHERE f.visitId = v.serverId "
                           "AND f.pendingToSend = 1 AND f.subFormFieldId = '') "
                           "OR EXISTS (SELECT 1 FROM visitChangeStatus c WHERE c.visitId = v.serverId AND "
                           "c.pendingToSend = 1)");
        return db.query(QStringLiteral("SELECT v.*, (%1) AS withWork FROM visits v WHERE v.pendingToSend = 1 "
                                       "AND v.localId IS NOT NULL ORDER BY v.localId")
                            .arg(workWaits));
    };
    const QList<sql::Row> rows = co_await TableRows::readApart(std::move(read));
    const auto head = [](std::optional<QString> text) {
        if (text && text->size() > TextClip::rowHead)
            text = text->left(TextClip::rowHead);
        return text;
    };
    QList<WaitingVisit> out;
    for (const auto& row : rows) {
        Visit visit = Visit::fromMap(row);
        for (std::optional<QString>* text :
             {&visit.description, &visit.nodeName, &visit.showInfo, &visit.passInfo, &visit.fillInfo})
            *text = head(std::move(*text));
        const qint64 localId = visit.localId.value_or(-1);
        const bool withWork = row.value(QStringLiteral("withWork")).toLongLong() != 0;
        const QVariant refusal = row.value(QStringLiteral("serverRefusal"));
        if (VisitReferences::isBeingCreated(localId))
            continue;
        // A refused visit is named whether or not anything waits on it: it goes nowhere by itself.
        if (withWork || !refusal.isNull())
            out << WaitingVisit{visit, withWork, refusal.isNull() ? std::nullopt : head(refusal.toString())};
    }
    co_return out;
}

QCoro::Task<QList<Visit>> Visit::refusedVisits() {
    QList<Visit> out;
    const QList<WaitingVisit> waiting = co_await waitingForServer();
    for (const auto& w : waiting)
        if (w.refusal)
            out << w.visit;
    co_return out;
}

QCoro::Task<bool> Visit::syncSingleVisit(Visit visit) {
    const auto outcome = co_await uploadCreatedVisit(std::move(visit));
    co_return outcome && outcome->recorded;
}

QCoro::Task<WebserviceResult> Visit::createVisitInServer(Visit visit) {
    const QString payload = co_await StringHelper::compressAndBase64Encode(sqlToCSV(visit));
    const WebserviceResult result = co_await WebServiceHelper::uploadEntityCompressed(
        WebServiceHelper::deviceId(), addVisitEntity, payload);
    if (!result.success)
        co_return result;
    bool keep = false;
    if (visit.serverId.value_or(-1) > 1000)
        keep = !co_await standsOnFinalNode(visit);
    if (!keep)
        co_await VisitDatabaseHandler().delete_(visit);
    co_return WebserviceResult{true, QString(), result.objects};
}

qint64 Visit::parseServerIdFromResponse(const QString& text) {
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const qint64 id = text.split(RecordText::separator).first().trimmed().toLongLong(&ok);
    return ok ? id : -1;
}

QCoro::Task<> Visit::updateRelatedRecords(qint64 oldVisitId, qint64 newVisitId) {
    try {
        FormInstanceDatabaseHandler forms;
        co_await forms.updateVisitId(oldVisitId, newVisitId);
        VisitChangeStatusDatabaseHandler changes;
        co_await changes.updateVisitId(oldVisitId, newVisitId);
        ExecutedActionDatabaseHandler actions;
        co_await actions.updateVisitId(oldVisitId, newVisitId);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error updating related records: ") + currentErrorText());
    }
}

QString Visit::sqlToCSV(const Visit& visit) {
    RecordWriter w;
    w.addRaw(intOrNull(visit.posId));
    visit.description ? w.addText(*visit.description) : w.addRaw(QStringLiteral("null"));
    w.addRaw(intOrNull(visit.categoryId));
    visit.startScheduled ? w.addText(*visit.startScheduled) : w.addRaw(QStringLiteral("null"));
    visit.endScheduled ? w.addText(*visit.endScheduled) : w.addRaw(QStringLiteral("null"));
    w.addRaw(intOrNull(visit.personId));
    visit.latitude ? w.addReal(*visit.latitude) : w.addRaw(QStringLiteral("null"));
    visit.longitude ? w.addReal(*visit.longitude) : w.addRaw(QStringLiteral("null"));
    w.addRaw(QStringLiteral("true"));
    w.addInt(visit.version);
    return w.toString();
}

QCoro::Task<WebserviceResult> Visit::sendPendingAddVisitsToServer() {
    VisitDatabaseHandler handler;
    const auto visits = co_await handler.getAllPendingToSend();
    if (visits.isEmpty())
        co_return WebserviceResult{true, QString(), QString()};
    co_await waitAgainWhereNoRunIs();
    bool landed = false;
    {
        const SendAttempts::Scope attempt;
        for (const auto& listed : visits) {
            // Only visits made on the device and not yet uploaded: a server visit that waits for its
            // last status changes is no new visit. The list may be old: the marks are read again.
            const auto visit = co_await handler.getByLocalId(listed.localId.value_or(-1));
            if (!visit || visit->pendingToSend.value_or(0) != 1 || visit->syncStatus.value_or(0) != 0)
                continue;
            const auto outcome = co_await uploadCreatedVisit(*visit);
            if (outcome && !outcome->result.success)
                co_return outcome->result;
            landed = landed || (outcome && outcome->recorded);
        }
    }
    if (landed)
        co_await sendWhatWaitedOnVisits();
    co_return WebserviceResult{true, QString(), QString()};
}

QList<Visit> Visit::parseServerResponse(const QString& text) {
    return parseServerResponse(text, User::personId);
}

QList<Visit> Visit::parseServerResponse(const QString& text, std::optional<qint64> personId) {
    QList<Visit> visits;
    if (text.isEmpty())
        return visits;
    const QStringList f = text.split(RecordText::separator);
    for (qsizetype i = 0; i + 12 <= f.size(); i += dayListFields) {
        if (i + dayListFields > f.size())
            throw PelmoError(QStringLiteral("Day list record %1 is cut short").arg(i / dayListFields + 1));
        Visit v;
        v.serverId = dayListInt(f.at(i));
        v.startScheduled = f.at(i + 1);
        v.endScheduled = f.at(i + 2);
        v.categoryId = dayListInt(f.at(i + 3));
        v.description = f.at(i + 4);
        v.posId = dayListInt(f.at(i + 5));
        v.nodeGUID = f.at(i + 6);
        v.nodeName = f.at(i + 7);
        v.showInfo = f.at(i + 8);
        v.passInfo = f.at(i + 9);
        v.fillInfo = f.at(i + 10);
        v.orden = dayListInt(f.at(i + 11));
        v.version = dayListInt(f.at(i + 13));
        v.personId = personId;
        v.syncStatus = 0;
        v.createdOffline = 0;
        visits << v;
    }
    return visits;
}

namespace {
// Status changes that reached the server, numbered in the order they landed; the latest number per
// visit. Read by the store writer's merge, written by the window.
struct LandedSteps {
    std::mutex mutex;
    quint64 count = 0;
    QHash<qint64, quint64> latest;
};
LandedSteps& landedSteps() {
    static LandedSteps steps;
    return steps;
}
quint64 stepsLandedSoFar() {
    std::lock_guard lock(landedSteps().mutex);
    return landedSteps().count;
}
bool steppedSince(qint64 visitId, quint64 mark) {
    std::lock_guard lock(landedSteps().mutex);
    return landedSteps().latest.value(visitId, 0) > mark;
}

// The day list of the server, read on a pool thread for the given seller.
QList<Visit> dayListOf(const QString& text, std::optional<qint64> personId) {
    QList<Visit> visits = Visit::parseServerResponse(text, personId);
    if (const auto& observe = dayListObserver())
        observe();
    return visits;
}

qint64 textBytes(const Visit& v) {
    qint64 n = 0;
    for (const auto* t : {&v.startScheduled, &v.endScheduled, &v.description, &v.nodeGUID, &v.nodeName,
                          &v.showInfo, &v.passInfo, &v.fillInfo})
        n += t->has_value() ? (*t)->size() * qint64(sizeof(QChar)) : 0;
    return n;
}

// A server visit may be a device visit whose creation got no reply: the server made it, and the
// answer never came. The wire has no key for this, so the visits are compared: point of sale,
// category and description as they stand, and the scheduled start and end as times read whole
// (the server writes them in its own form). A server visit the device holds already (it knew it
// before, or a list named it beside another like it) is never one of them. A match must be one
// visit both ways: a device visit that two server visits could be, or a server visit that two
// device visits could be, takes none, and goes again as its own. What this cannot tell apart: a
// visit the server made from another request with the same values, listed where the seller's is
// not.
struct TakenCreation {
    qint64 localId;
    qint64 from; // the placeholder it held
    qint64 to;   // the server's id
};

// A device visit whose creation got no reply and that more than one visit could be.
struct DoubtfulCreation {
    QString description;
    QString start;
};

bool sameTime(const std::optional<QString>& device, const std::optional<QString>& server) {
    if (!device || !server)
        return false;
    const auto a = DateHelper::readScheduledTime(*device);
    const auto b = DateHelper::readScheduledTime(*server);
    return a && b && *a == *b; // a time that cannot be read whole matches nothing
}

bool heldOnDevice(sql::Database& db, qint64 serverId) {
    return !db.query(QStringLiteral("SELECT 1 FROM visits WHERE serverId = ? LIMIT 1"), {serverId}).isEmpty();
}

// The device visits (by localId) whose creation got no reply and that the server visit could be.
// Not on their way: an upload takes its row in one write, so a visit sent again meanwhile stays.
QList<qint64> unansweredLike(sql::Database& db, const Visit& server) {
    QList<qint64> out;
    if (server.serverId.value_or(0) <= 0 || !server.posId || !server.categoryId || !server.description)
        return out;
    const auto rows = db.query(
        QStringLiteral(
            "SELECT localId, startScheduled, endScheduled FROM visits WHERE "
            "creationUnanswered = 1 AND syncStatus = 0 AND pendingToSend = 1 AND serverId < 0 AND "
            "localId IS NOT NULL AND posId = ? AND categoryId = ? AND description = ? ORDER BY localId"),
        {*server.posId, *server.categoryId, *server.description});
    for (const auto& row : rows) {
        const auto text = [&](int i) {
            return row.at(i).isNull() ? std::nullopt : std::optional<QString>(row.at(i).toString());
        };
        if (sameTime(text(1), server.startScheduled) && sameTime(text(2), server.endScheduled))
            out << row.at(0).toLongLong();
    }
    return out;
}

// Which device visit each server visit of a list stands for: only where the match is one visit both
// ways. `doubtful` gets the device visits that more than one could be.
QHash<qint64, qint64> matchCreations(sql::Database& db, const QList<Visit>& server,
                                     QList<DoubtfulCreation>* doubtful) {
    QHash<qint64, QList<qint64>> serverFor; // device visit -> server visits it could be
    QHash<qint64, QList<qint64>> deviceFor; // server visit -> device visits it could be
    for (const Visit& s : server) {
        const qint64 id = s.serverId.value_or(0);
        if (id <= 0 || deviceFor.contains(id) || heldOnDevice(db, id))
            continue;
        const QList<qint64> like = unansweredLike(db, s);
        if (like.isEmpty())
            continue;
        deviceFor.insert(id, like);
        for (const qint64 localId : like)
            serverFor[localId] << id;
    }
    QHash<qint64, qint64> plan; // server visit -> device visit
    for (auto it = serverFor.cbegin(); it != serverFor.cend(); ++it) {
        const QList<qint64>& could = it.value();
        if (could.size() == 1 && deviceFor.value(could.first()).size() == 1) {
            plan.insert(could.first(), it.key());
            continue;
        }
        QStringList ids;
        for (const qint64 id : could)
            ids << QString::number(id);
        DebugLog::print(QStringLiteral("Visit %1, whose creation got no reply, could be any of the server's "
                                       "visits %2: none is taken, and it goes again as its own")
                            .arg(it.key())
                            .arg(ids.join(QStringLiteral(", "))));
        if (doubtful) {
            const auto rows = db.query(
                QStringLiteral(
                    "SELECT substr(description, 1, ?), startScheduled FROM visits WHERE localId = ?"),
                {TextClip::rowHead, it.key()});
            if (!rows.isEmpty())
                *doubtful << DoubtfulCreation{rows.first().at(0).toString(), rows.first().at(1).toString()};
        }
    }
    return plan;
}

// On `db`, inside the caller's transaction: the device visit the server's visit stands for takes
// its id, as when its creation is answered, with what refers to it. Judged again here: the row
// may have changed since the match was made.
std::optional<TakenCreation> takeUnansweredCreation(sql::Database& db, const Visit& server, qint64 localId) {
    const qint64 id = server.serverId.value_or(0);
    if (heldOnDevice(db, id) || !unansweredLike(db, server).contains(localId))
        return std::nullopt;
    const auto rows = db.query(QStringLiteral("SELECT serverId FROM visits WHERE localId = ?"), {localId});
    if (rows.isEmpty())
        return std::nullopt;
    VisitDatabaseHandler::takeServerIdOn(db, localId, id);
    DebugLog::print(QStringLiteral("Server visit %1 is the device's visit %2, whose creation got no reply")
                        .arg(id)
                        .arg(localId));
    return TakenCreation{localId, rows.first().at(0).toLongLong(), id};
}

// On the window's thread: the seller hears of a visit that goes again as its own because the
// server holds more than one visit like it.
void tellOfDoubts(const QList<DoubtfulCreation>& doubtful) {
    for (const DoubtfulCreation& d : doubtful) {
        Notice notice;
        notice.style = NoticeStyle::Card;
        notice.kind = NoticeKind::Warning;
        notice.title = QStringLiteral("Visita enviada de nuevo");
        notice.text =
            QStringLiteral("La visita \"%1\" del %2 no recibió respuesta del servidor, y el servidor "
                           "tiene más de una visita igual: no se sabe cuál es la suya. Se envía de "
                           "nuevo como visita propia, con todo su trabajo.")
                .arg(d.description, d.start);
        Notices::show(notice);
    }
}

// On the window's thread, once the moves are stored: holders follow, and what waited goes.
void noteTakenCreations(const QList<TakenCreation>& taken) {
    for (const TakenCreation& t : taken) {
        heldUntilNextRound().remove(t.localId);
        VisitReferences::noteMove(t.from, t.to);
    }
    if (!taken.isEmpty())
        Guarded::start(sendWhatWaitedOnVisits(), QStringLiteral("the work of visits the server made"));
}

// The server's day merged into the store on the store writer's connection, a few visits per
// commit: its texts may be long, and the window neither reads nor writes them. Each visit is judged
// against its row as it stands in the same transaction that writes it. What the delete rule must
// judge (it knows what holds a visit open) is left to the window in `leaving`.
class DayMergeJob : public StoreWriter::Job {
public:
    // `asked`: the steps that had landed when the list was asked for.
    DayMergeJob(QList<Visit> serverVisits, QString dayText, std::shared_ptr<QList<qint64>> leaving,
                std::shared_ptr<QList<TakenCreation>> taken,
                std::shared_ptr<QList<DoubtfulCreation>> doubtful, quint64 asked)
        : _server(std::move(serverVisits)), _dayText(std::move(dayText)), _leaving(std::move(leaving)),
          _taken(std::move(taken)), _doubtful(std::move(doubtful)), _asked(asked) {
        for (const auto& v : _server)
            _listed.insert(*v.serverId);
    }

    bool writeSome(sql::Database& db, StoreWriter::Budget& budget) override {
        _cursor = _next;
        _leavingNow.clear();
        _takenNow.clear();
        _doubtfulNow.clear();
        // Matched on the whole list: a visit the server made of a creation is one visit of it.
        if (!_planned) {
            _plan = matchCreations(db, _server, &_doubtfulNow);
            _planned = true;
        }
        while (_cursor < _server.size()) {
            const Visit& serverVisit = _server.at(_cursor++);
            merge(db, serverVisit);
            budget.add(1, textBytes(serverVisit));
            if (budget.spent())
                return false;
        }
        // The day's rows the server no longer lists, but the device's own visits still waiting
        // for their upload.
        for (const Visit& v : VisitDatabaseHandler::dayKeysOn(db, _dayText)) {
            if (v.serverId && _listed.contains(*v.serverId))
                continue;
            if (awaitsItsUpload(v))
                continue; // made on the device and still waiting for its upload
            bool onThisDay = false;
            try {
                onThisDay = DateHelper::isSameDay(v.startScheduled.value_or(QString()), _dayText);
            } catch (const PelmoError&) {
                // A start that cannot be read is listed with every day; it belongs to none of them.
            }
            if (onThisDay && v.serverId)
                _leavingNow << *v.serverId;
        }
        _cursor = _server.size() + 1;
        return true;
    }

    void landed() override {
        _next = _cursor;
        *_leaving += _leavingNow;
        _leavingNow.clear();
        *_taken += _takenNow;
        _takenNow.clear();
        *_doubtful += _doubtfulNow;
        _doubtfulNow.clear();
    }

private:
    // Inserts a new server visit or replaces the stored copy with a newer version.
    void merge(sql::Database& db, Visit serverCopy) {
        const qint64 id = *serverCopy.serverId;
        const auto rows = db.query(QStringLiteral("SELECT * FROM visits WHERE serverId = ? LIMIT 1"), {id});
        // A step of the seller's that the list cannot show: still queued (read in this transaction,
        // so a step that lands meanwhile was noted before its row went), or landed after the list
        // was asked for. The node is the device's; a visit that step closed and removed stays away.
        const bool landedSince = steppedSince(id, _asked);
        const bool ownStepUnknown =
            landedSince ||
            !db.query(QStringLiteral("SELECT 1 FROM visitChangeStatus WHERE visitId = ? LIMIT 1"), {id})
                 .isEmpty();
        if (rows.isEmpty() && landedSince)
            return;
        if (rows.isEmpty() && _plan.contains(id)) {
            if (const auto taken = takeUnansweredCreation(db, serverCopy, _plan.value(id))) {
                _takenNow << *taken;
                serverCopy.localId = taken->localId;
                merge(db, serverCopy); // the device's row holds it now, and keeps its localId
                return;
            }
        }
        if (rows.isEmpty()) {
            serverCopy.syncStatus = 2;
            VisitDatabaseHandler::addOn(db, serverCopy);
            return;
        }
        const Visit stored = Visit::fromMap(rows.first());
        // The seller's visit that the server has not taken is never replaced by a server visit
        // that carries the same number.
        if (awaitsItsUpload(stored)) {
            DebugLog::print(QStringLiteral("Server visit %1 left aside: the device holds a visit of its own "
                                           "under that number until its upload")
                                .arg(id));
            return;
        }
        if (serverCopy.isEquivalentTo(stored) || stored.version >= serverCopy.version)
            return;
        if (ownStepUnknown) {
            // The version stays too: a later list that knows the step is still newer.
            serverCopy.nodeGUID = stored.nodeGUID;
            serverCopy.nodeName = stored.nodeName;
            serverCopy.version = stored.version;
        }
        serverCopy.pendingToSend = stored.pendingToSend;
        serverCopy.isSending = stored.isSending;
        serverCopy.syncStatus = 2;
        db.update(QStringLiteral("visits"), serverCopy.toMap(), QStringLiteral("serverId = ?"), {id});
        const auto links = StateMachineLinkDatabaseHandler::linksAt(db, serverCopy.categoryId.value_or(-1),
                                                                    serverCopy.nodeGUID.value_or(QString()));
        if (links.isEmpty())
            _leavingNow << id; // finished
    }

    const QList<Visit> _server;
    const QString _dayText;
    QSet<qint64> _listed;
    std::shared_ptr<QList<qint64>> _leaving;
    std::shared_ptr<QList<TakenCreation>> _taken;
    std::shared_ptr<QList<DoubtfulCreation>> _doubtful;
    const quint64 _asked;
    bool _planned = false;
    QHash<qint64, qint64> _plan; // server visit -> the device visit it stands for
    qsizetype _next = 0;         // the first visit not yet committed
    qsizetype _cursor = 0;       // the next visit of the part being written
    QList<qint64> _leavingNow;
    QList<TakenCreation> _takenNow;
    QList<DoubtfulCreation> _doubtfulNow;
};
} // namespace

void Visit::noteStepLanded(qint64 visitId) {
    std::lock_guard lock(landedSteps().mutex);
    landedSteps().latest.insert(visitId, ++landedSteps().count);
}

void Visit::setDayListObserverForTesting(std::function<void()> observer) {
    dayListObserver() = std::move(observer);
}

namespace {
// The server's list of one day read and merged: false when there is no connection.
QCoro::Task<bool> mergeDayFromServer(QDateTime day) {
    const User::Session session;
    const WebserviceResult connectivity = co_await WebServiceHelper::testConnectivity();
    if (!connectivity.success)
        co_return false;
    const quint64 asked = stepsLandedSoFar();
    const WebserviceResult result = co_await WebServiceHelper::refreshVisits(day);
    if (!result.success)
        throw PelmoError(result.details);
    auto read = [text = result.objects, personId = User::personId] { return dayListOf(text, personId); };
    const QList<Visit> serverVisits = co_await OffThread::run(std::move(read));

    // A server visit the device does not hold yet may be one whose upload waits for its answer:
    // those uploads end first, so that the visit keeps its row and takes its server id. An upload
    // that starts later cannot be in this list.
    if (!visitsInFlight().isEmpty())
        co_await waitForVisitUploads();
    // A mark of an upload that a stopped program left is no upload: that visit may be in this list.
    co_await waitAgainWhereNoRunIs();

    const QString dayText = DateHelper::dateToString(day, QStringLiteral("MM/dd/yyyy"));
    auto leaving = std::make_shared<QList<qint64>>();
    auto taken = std::make_shared<QList<TakenCreation>>();
    auto doubtful = std::make_shared<QList<DoubtfulCreation>>();
    // Signed out while the day was read: it is the ended session's. The store's wipe is a job of
    // the same writer, after this one when the session still held here.
    session.check(QStringLiteral("the day's visits"));
    try {
        co_await StoreWriter::run(
            std::make_unique<DayMergeJob>(serverVisits, dayText, leaving, taken, doubtful, asked));
    } catch (...) {
        noteTakenCreations(*taken); // the parts that landed before the failure
        tellOfDoubts(*doubtful);
        throw;
    }
    noteTakenCreations(*taken);
    tellOfDoubts(*doubtful);
    VisitDatabaseHandler handler;
    for (const qint64 id : *leaving) {
        Visit v;
        v.serverId = id;
        co_await handler.delete_(v);
    }
    co_return true;
}
} // namespace

QCoro::Task<> Visit::refresh(QDateTime day) {
    const bool read = co_await mergeDayFromServer(std::move(day));
    (void)read;
}

QCoro::Task<> Visit::addOrUpdateVisitFromServer(std::optional<Visit> stored, Visit serverCopy) {
    VisitDatabaseHandler handler;
    if (!stored && !visitsInFlight().isEmpty()) {
        co_await waitForVisitUploads();
        stored = co_await handler.getById(serverCopy.serverId.value_or(-1));
    }
    if (!stored) {
        // It may be the visit the server made of a creation that got no reply. One visit cannot say
        // whether the server holds another like it: the whole day judges, and this one is only
        // stored by it.
        co_await waitAgainWhereNoRunIs();
        auto* db = co_await DatabaseHandler::database();
        const bool couldBeOne = !unansweredLike(*db, serverCopy).isEmpty();
        if (couldBeOne) {
            DebugLog::print(
                QStringLiteral("Server visit %1 may be a visit of the device's whose creation got no "
                               "reply: its day is read first")
                    .arg(serverCopy.serverId.value_or(-1)));
            const auto day = DateHelper::readScheduledTime(serverCopy.startScheduled.value_or(QString()));
            if (!day)
                co_return;
            try {
                co_await refresh(*day);
            } catch (...) {
                // Left aside: the next list of its day brings it.
                DebugLog::print(QStringLiteral("The day of server visit %1 could not be read: ")
                                    .arg(serverCopy.serverId.value_or(-1)) +
                                currentErrorText());
            }
            co_return;
        }
    }
    if (!stored) {
        serverCopy.syncStatus = 2;
        co_await handler.add(serverCopy);
        co_return;
    }
    // The seller's visit that the server has not taken is never replaced by a server visit that
    // carries the same number.
    if (awaitsItsUpload(*stored)) {
        DebugLog::print(QStringLiteral("Server visit %1 left aside: the device holds a visit of its own "
                                       "under that number until its upload")
                            .arg(serverCopy.serverId.value_or(-1)));
        co_return;
    }
    if (serverCopy.isEquivalentTo(*stored) || stored->version >= serverCopy.version)
        co_return;
    serverCopy.pendingToSend = stored->pendingToSend;
    serverCopy.isSending = stored->isSending;
    serverCopy.syncStatus = 2;
    co_await handler.update(serverCopy);
    const bool finished = co_await standsOnFinalNode(serverCopy);
    if (finished)
        co_await handler.delete_(serverCopy);
}
