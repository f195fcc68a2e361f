// The road of filled forms to the server: one instance ("formInstanceV5") and the whole queue.
#include "records/form_instance.h"

#include "core/async_lock.h"
#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "records/form.h"
#include "records/form_engine_hooks.h"
#include "records/form_field.h"
#include "records/send_attempts.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "store/database_handler.h"
#include "store/user.h"

#include <QHash>
#include <QSet>
#include <memory>

namespace {

const QString kEntity = QStringLiteral("formInstanceV5");

// One upload on its way: later callers for the same instance wait on `done` and take its outcome,
// so one record never goes out twice at the same time.
struct InFlight {
    AsyncLock done;
    std::optional<WebserviceResult> result;
    std::exception_ptr error;
};

QHash<qint64, std::shared_ptr<InFlight>>& inFlight() {
    static QHash<qint64, std::shared_ptr<InFlight>> uploads;
    return uploads;
}

// Instances the server accepted whose local copy their caller has not deleted yet.
QSet<qint64>& acceptedNotDeleted() {
    static QSet<qint64> ids;
    return ids;
}

MissingFormXMLException missingXml(qint64 originalFormId) {
    const QString id = QString::number(originalFormId);
    return MissingFormXMLException(
        id, QStringLiteral("formXML es vacio para el formulario originalFormId: ") + id);
}

// The uploads write only the columns they change: a whole-row write from an older read would undo
// what others stored meanwhile (a visit's new server id, for one).
// g++ 12 destroys twice a temporary handed to a coroutine inside co_await (a lambda with captures
// included), so the queued tasks below are named before they are awaited.
QCoro::Task<> storeUniqueId(qint64 localId, QString uniqueId) {
    FormInstanceDatabaseHandler handler;
    auto task = [localId, uniqueId]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        db->execute(QStringLiteral("UPDATE formInstances SET uniqueId = ? WHERE localId = ?"),
                    {uniqueId, localId});
    };
    co_await handler.queue.enqueue(task);
}

} // namespace

QCoro::Task<FormInstance::Queued> FormInstance::markQueued(qint64 localId, std::optional<QString> xml,
                                                           qint64 formLinkId) {
    FormInstanceDatabaseHandler handler;
    // Nothing is awaited between reading the instance's visit and writing: a move of the visit to
    // its server id lands wholly before or after, and the XML stored here names the id of now.
    auto task = [localId, xml, formLinkId]() -> QCoro::Task<Queued> {
        auto* db = co_await DatabaseHandler::database();
        const auto rows =
            db->query(QStringLiteral("SELECT visitId FROM formInstances WHERE localId = ?"), {localId});
        std::optional<qint64> visitId;
        if (!rows.isEmpty() && !rows.first().at(0).isNull())
            visitId = rows.first().at(0).toLongLong();
        Queued queued;
        if (xml) {
            queued.xml = visitId ? onVisit(*xml, *visitId) : *xml;
            db->execute(
                QStringLiteral("UPDATE formInstances SET pendingToSend = 1, hasBeenSend = 0, formXML = ?, "
                               "formLinkIdUsedToOpenTheForm = ? WHERE localId = ?"),
                {queued.xml, formLinkId, localId});
        } else {
            db->execute(QStringLiteral("UPDATE formInstances SET pendingToSend = 1, hasBeenSend = 0, "
                                       "formLinkIdUsedToOpenTheForm = ? WHERE localId = ?"),
                        {formLinkId, localId});
        }
        queued.waitsForVisit = visitId && Visit::waitsForServerId(*db, *visitId);
        co_return queued;
    };
    co_return co_await handler.queue.enqueue(task);
}

QCoro::Task<bool> FormInstance::waitsForVisit(qint64 visitId) {
    auto* db = co_await DatabaseHandler::database();
    co_return Visit::waitsForServerId(*db, visitId);
}

namespace {

QString waitsForVisitText(qint64 visitId) {
    return QStringLiteral("Form waits for its visit %1 to reach the server").arg(visitId);
}

QCoro::Task<WebserviceResult> send(qint64 formVersion, QString formName, qint64 formLinkId, QString xml,
                                   qint64 localId) {
    auto instance = co_await FormInstanceDatabaseHandler::getByIdStrictly(localId);
    if (!instance)
        co_return WebserviceResult{false, QStringLiteral("Formulario no encontrado en base de datos"),
                                   QString()};

    QString xmlToSend = xml;
    if (xmlToSend.trimmed().isEmpty() && !instance->formXML.trimmed().isEmpty()) {
        xmlToSend = instance->formXML;
        DebugLog::print(QStringLiteral("Using existing XML from database instead of empty parameter"));
    }
    // An empty form is never uploaded (its local copy would be deleted after the upload).
    if (xmlToSend.trimmed().isEmpty())
        throw missingXml(instance->originalFormId);

    if (instance->uniqueId.isEmpty()) {
        instance->uniqueId = StringHelper::generateUuid();
        co_await storeUniqueId(localId, instance->uniqueId);
    }

    // Queued before the upload is tried: a failed upload leaves it for the next run. (Arguments
    // of awaited calls are named locals, for the reason above.)
    const std::optional<QString> xmlToStore = xmlToSend;
    const FormInstance::Queued queued = co_await FormInstance::markQueued(localId, xmlToStore, formLinkId);
    // A form of a visit that the server does not know yet would reach it tied to no visit: it
    // waits, queued, until the visit has its server id.
    if (queued.waitsForVisit)
        co_return WebserviceResult{false, waitsForVisitText(instance->visitId), QString()};

    const qint64 personId = User::personId.value_or(-1);
    const QString record =
        FormInstance::uploadRecord(*instance, formVersion, formName, formLinkId, queued.xml, personId);
    const QString payload = co_await StringHelper::compressAndBase64Encode(record);

    const QString deviceId = User::deviceId.value_or(QString());
    const WebserviceResult result =
        co_await WebServiceHelper::uploadEntityCompressed(deviceId, kEntity, payload);
    co_return result;
}

QString syncErrorMessage(const QString& error) {
    if (error.contains(QLatin1String("SocketException")) || error.contains(QLatin1String("TimeoutException")))
        return QStringLiteral("Sin conexión a internet. Revisa tu red e intenta nuevamente.");
    if (error.contains(QLatin1String("FormatException")))
        return QStringLiteral("Error de formato en los datos. Contacta soporte técnico.");
    return QStringLiteral("Error inesperado al sincronizar formularios.");
}

} // namespace

bool FormInstance::isMockLocation(const QString& fromMockProvider) {
    return fromMockProvider.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           fromMockProvider == QLatin1String("1");
}

bool FormInstance::isUploading(qint64 localId) {
    return inFlight().contains(localId);
}

QCoro::Task<bool> FormInstance::visitFormsAtServer(qint64 visitId) {
    FormInstanceDatabaseHandler handler;
    const QList<qint64> queued = co_await handler.queuedIdsByVisitId(visitId);
    for (const qint64 id : queued) {
        if (auto running = inFlight().value(id)) {
            co_await running->done.lock();
            running->done.unlock();
        }
    }
    // Read again: a caller may have deleted what went through meanwhile.
    const QList<qint64> left = co_await handler.queuedIdsByVisitId(visitId);
    for (const qint64 id : left)
        if (!acceptedNotDeleted().contains(id))
            co_return false;
    co_return true;
}

QString FormInstance::uploadRecord(const FormInstance& instance, qint64 formVersion, const QString& formName,
                                   qint64 formLinkId, const QString& xml, qint64 personId) {
    RecordWriter w;
    w.addText(instance.uniqueId)
        .addInt(formVersion)
        .addText(formName)
        .addInt(formLinkId)
        .addInt(personId)
        .addReal(instance.latitude)
        .addReal(instance.longitude)
        .addInt(instance.originalFormId)
        .addInt(instance.localId)
        .addRaw(QStringLiteral("-1"))
        .addText(xml)
        .addBool(isMockLocation(instance.fromMockProvider), QStringLiteral("true"), QStringLiteral("false"))
        .addText(instance.providerLoc);
    return w.toString();
}

QCoro::Task<WebserviceResult> FormInstance::sendFormToServer(qint64 formVersion, QString formName,
                                                             qint64 formLinkId, QString xml, qint64 localId) {
    if (auto running = inFlight().value(localId)) {
        co_await running->done.lock();
        running->done.unlock();
        if (running->error)
            std::rethrow_exception(running->error);
        co_return *running->result;
    }
    const SendAttempts::Scope attempt;
    auto entry = std::make_shared<InFlight>();
    co_await entry->done.lock(); // free, so taken without a pause
    inFlight().insert(localId, entry);
    try {
        entry->result = co_await send(formVersion, formName, formLinkId, xml, localId);
        if (entry->result->success)
            acceptedNotDeleted().insert(localId);
    } catch (...) {
        entry->error = std::current_exception();
    }
    inFlight().remove(localId);
    entry->done.unlock();
    if (entry->error)
        std::rethrow_exception(entry->error);
    co_return *entry->result;
}

QCoro::Task<> FormInstance::deleteFormFromDevice(qint64 localId) {
    // A sent form leaves the queue here, after its upload has ended.
    const SendAttempts::Scope attempt;
    FormInstanceDatabaseHandler instances;
    co_await instances.remove(localId);
    acceptedNotDeleted().remove(localId);
    FormEngineHooks::deleteFieldsByFormInstanceId(localId);
    FormFieldDatabaseHandler fields;
    co_await fields.deleteAllForFormInstanceId(localId);
}

QCoro::Task<> FormInstance::sendPendingItemsToServer() {
    co_await Visit::syncAllPendingVisits();
    co_await sendQueuedForms();
}

namespace {
// A run asked for while another works through the queue: the running one goes through it once
// more at its end, so that a form whose visit took its id meanwhile is not left for a later run.
bool queueAgain = false;
} // namespace

QCoro::Task<> FormInstance::sendQueuedForms() {
    if (isSyncing) {
        queueAgain = true;
        co_return;
    }
    isSyncing = true;
    do {
        queueAgain = false;
        co_await workThroughQueue();
    } while (queueAgain && isSyncing);
}

QCoro::Task<> FormInstance::workThroughQueue() {
    try {
        FormInstanceDatabaseHandler handler;
        const QList<qint64> ids = co_await handler.getAllSendingOrPendingToSendIds();
        int sent = 0;
        bool allWell = true;
        QStringList problems; // one Spanish line per instance that did not go through
        for (const qint64 id : ids) {
            // An upload the form screen started is left to finish on its own.
            if (isUploading(id))
                continue;
            try {
                const auto instance = co_await FormInstanceDatabaseHandler::getByIdStrictly(id);
                if (!instance) {
                    problems << QStringLiteral("Formulario ID %1 no encontrado en base de datos").arg(id);
                    continue;
                }
                // Its visit goes first; the form follows in a later run, as the visit's changes do.
                const bool waits = co_await waitsForVisit(instance->visitId);
                if (waits) {
                    DebugLog::print(waitsForVisitText(instance->visitId));
                    continue;
                }
                FormDatabaseHandler forms;
                const auto form = co_await forms.getByOriginalFormId(instance->originalFormId);
                if (!form) {
                    problems << QStringLiteral("Configuración del formulario %1 no encontrada")
                                    .arg(instance->originalFormId);
                    continue;
                }
                const WebserviceResult result = co_await sendFormToServer(
                    form->formVersion, form->formName, instance->formLinkIdUsedToOpenTheForm,
                    instance->formXML, instance->localId);
                if (result.success) {
                    co_await deleteFormFromDevice(id);
                    ++sent;
                } else {
                    allWell = false;
                    problems << QStringLiteral("Error enviando formulario %1: %2")
                                    .arg(form->formName, result.details);
                }
            } catch (const MissingFormXMLException& e) {
                // Stays queued; the user learns why it does not go.
                DebugLog::print(QStringLiteral("Error processing form %1: %2").arg(id).arg(e.message()));
                allWell = false;
                const QString line =
                    QStringLiteral("Formulario %1 tiene datos incompletos").arg(e.originalFormId);
                problems << line;
                Notices::show(line, NoticeKind::Error);
            } catch (...) {
                const QString error = currentErrorText();
                DebugLog::print(QStringLiteral("Error processing form %1: %2").arg(id).arg(error));
                allWell = false;
                problems << QStringLiteral("Error procesando formulario %1: %2").arg(id).arg(error);
            }
        }
        for (const auto& line : problems)
            DebugLog::print(line);
        if (allWell && sent > 0) {
            Notices::show(sent == 1 ? QStringLiteral("Un formulario en cola fue enviado.")
                                    : QStringLiteral("%1 formularios en cola fueron enviados.").arg(sent),
                          NoticeKind::Success);
            Guarded::start(VisitChangeStatus::sendPendingToServer(),
                           QStringLiteral("visit status-change upload"));
        }
        if (!queueAgain)
            isSyncing = false;
    } catch (const FormSyncException&) {
        isSyncing = false;
        throw;
    } catch (...) {
        isSyncing = false;
        throw FormSyncException(syncErrorMessage(currentErrorText()));
    }
}
