/*
 * Keeps filled forms as rows of formInstances and carries them along when their visit changes its
 * id. A new instance goes through the handler's queue to insertNumbered, which gives it a localId
 * and inserts it. Most reads of whole instances take the columns of kColumns first and formXML by
 * itself, then join both in a map for FormInstance::fromMap, which refuses a missing XML. The
 * visit id is held twice, in the visitId column and as the event id inside the XML, so code that
 * moves a form to another visit has to change both, the XML through withEventId.
 */
#include "records/form_instance.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/string_helper.h"
#include "records/record_values.h"
#include "records/table_handler.h"
#include "records/visit.h"
#include "records/visit_references.h"
#include "store/database_handler.h"
#include "store/program_numbers.h"

#include <QXmlStreamReader>

namespace {

const QString kTable = QStringLiteral("formInstances");

const ProgramNumbers::Counter& localIds() {
    static const ProgramNumbers::Counter counter{QStringLiteral("formInstanceLocalIdsGiven"), kTable,
                                                 QStringLiteral("localId"), 1};
    return counter;
}

// The number and the row in one commit: a row that fails gives its number back.
void insertNumbered(sql::Database& db, FormInstance& added) {
    ProgramNumbers::giveTo(db, localIds(), [&](qint64 n) {
        // Set on the caller's instance before toMap reads it, so the row and the instance handed
        // back carry the same number.
        added.localId = n;
        db.insert(kTable, added.toMap());
    });
}

// Every column but formXML, which is always read by itself.
const QString kColumns = QStringLiteral(
    "localId, originalFormId, formLinkId, subFormFieldId, row, pendingToSend, latitude, longitude, "
    "filledDate, "
    "isSending, uniqueId, visitId, customerPOSId, hasBeenSend, isEditedForm, editedFormInstanceId, "
    "fromMockProvider, providerLoc, formLinkIdUsedToOpenTheForm, delay");

// Reads the XML of one row ("" when NULL); raises on a database error.
QString readXmlOrThrow(sql::Database* db, qint64 localId) {
    const auto rows =
        db->query(QStringLiteral("SELECT formXML FROM formInstances WHERE localId = ?"), {localId});
    // A row that does not exist reads as an empty text too, so callers cannot tell it from a NULL
    // column.
    if (rows.isEmpty())
        return {};
    const QVariant xml = rows.first().at(0);
    return !xml.isValid() || xml.isNull() ? QString() : xml.toString();
}

// Turns rows selected with kColumns into instances, with one more query per row for its XML. The
// rows must hold localId, as that is what the XML is looked up by.
QList<FormInstance> instancesOf(sql::Database* db, const QList<sql::Row>& rows) {
    QList<FormInstance> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        QVariantMap map = r.toMap();
        const qint64 id = map.value(QStringLiteral("localId")).toLongLong();
        try {
            map.insert(QStringLiteral("formXML"), readXmlOrThrow(db, id));
        } catch (...) {
            DebugLog::print(QStringLiteral("Error reading XML in chunks for localId %1: %2")
                                .arg(id)
                                .arg(currentErrorText()));
            // The entry has to be there even after a failed read: the row was selected without
            // formXML, and fromMap raises MissingFormXMLException when the map lacks it.
            map.insert(QStringLiteral("formXML"), QString());
        }
        // Outside the try: an error that fromMap raises is not logged and skipped like a failed
        // XML read but ends the whole list.
        out << FormInstance::fromMap(map);
    }
    return out;
}

} // namespace

OrderedJson::Object FormInstance::toMap() const {
    // The names here, in fromMap and in kColumns must stay in step: a new column goes into all
    // three, only formXML being left out of kColumns. An unset delay is stored as NULL, which
    // fromMap reads back through optionalInt.
    return {
        {QStringLiteral("localId"), localId},
        {QStringLiteral("originalFormId"), originalFormId},
        {QStringLiteral("formLinkId"), formLinkId},
        {QStringLiteral("subFormFieldId"), subFormFieldId},
        {QStringLiteral("row"), row},
        {QStringLiteral("formXML"), formXML},
        {QStringLiteral("pendingToSend"), pendingToSend},
        {QStringLiteral("latitude"), latitude},
        {QStringLiteral("longitude"), longitude},
        {QStringLiteral("filledDate"), filledDate},
        {QStringLiteral("isSending"), isSending},
        {QStringLiteral("uniqueId"), uniqueId},
        {QStringLiteral("visitId"), visitId},
        {QStringLiteral("customerPOSId"), customerPOSId},
        {QStringLiteral("hasBeenSend"), hasBeenSend},
        {QStringLiteral("isEditedForm"), isEditedForm},
        {QStringLiteral("editedFormInstanceId"), editedFormInstanceId},
        {QStringLiteral("fromMockProvider"), fromMockProvider},
        {QStringLiteral("providerLoc"), providerLoc},
        {QStringLiteral("formLinkIdUsedToOpenTheForm"), formLinkIdUsedToOpenTheForm},
        {QStringLiteral("delay"), delay ? QVariant(*delay) : QVariant()},
    };
}

FormInstance FormInstance::fromMap(const QVariantMap& m) {
    using namespace RecordValues;
    const QVariant xml = m.value(QStringLiteral("formXML"));
    // Checked before any other column, so a row without XML is reported as MissingFormXMLException
    // and not as a type error of some other member.
    if (!xml.isValid() || xml.isNull()) {
        const QVariant id = m.value(QStringLiteral("originalFormId"));
        // The form id is read leniently here, because it only serves the message: a map without it
        // still gets the exception about the XML, with Unknown in place of the number.
        const QString idText = !id.isValid() || id.isNull() ? QStringLiteral("Unknown") : id.toString();
        throw MissingFormXMLException(
            idText, QStringLiteral("formXML es vacio para el formulario originalFormId: ") + idText);
    }
    FormInstance f;
    f.localId = requireInt(m, QStringLiteral("localId"));
    f.originalFormId = requireInt(m, QStringLiteral("originalFormId"));
    f.formLinkId = requireInt(m, QStringLiteral("formLinkId"));
    f.subFormFieldId = requireText(m, QStringLiteral("subFormFieldId"));
    f.row = requireInt(m, QStringLiteral("row"));
    f.formXML = requireText(m, QStringLiteral("formXML"));
    f.pendingToSend = requireInt(m, QStringLiteral("pendingToSend"));
    f.latitude = requireDouble(m, QStringLiteral("latitude"));
    f.longitude = requireDouble(m, QStringLiteral("longitude"));
    f.filledDate = requireText(m, QStringLiteral("filledDate"));
    f.isSending = requireInt(m, QStringLiteral("isSending"));
    f.uniqueId = requireText(m, QStringLiteral("uniqueId"));
    f.visitId = requireInt(m, QStringLiteral("visitId"));
    f.customerPOSId = requireInt(m, QStringLiteral("customerPOSId"));
    f.hasBeenSend = requireInt(m, QStringLiteral("hasBeenSend"));
    f.isEditedForm = requireInt(m, QStringLiteral("isEditedForm"));
    f.editedFormInstanceId = requireInt(m, QStringLiteral("editedFormInstanceId"));
    f.fromMockProvider = requireText(m, QStringLiteral("fromMockProvider"));
    f.providerLoc = requireText(m, QStringLiteral("providerLoc"));
    f.formLinkIdUsedToOpenTheForm = requireInt(m, QStringLiteral("formLinkIdUsedToOpenTheForm"));
    f.delay = optionalInt(m, QStringLiteral("delay"));
    return f;
}

namespace {
// A new instance of the form, not yet stored.
FormInstance freshInstance(qint64 originalFormId, qint64 formLinkId, qint64 visitId) {
    FormInstance f;
    f.originalFormId = originalFormId;
    f.formLinkId = formLinkId;
    f.visitId = visitId;
    // The date and the uuid are taken when the instance is made, before its insert is queued, so
    // time spent waiting in the queue does not shift the date.
    f.filledDate = DateHelper::nowMMDDYYYYHHMM();
    f.uniqueId = StringHelper::generateUuid();
    return f;
}
} // namespace

// Stores a new instance without asking whether its visit is on the device, so it also serves forms
// that have no visit row; createForVisit is the one that checks.
QCoro::Task<FormInstance> FormInstance::createNewFormInstance(qint64 originalFormId, qint64 formLinkId,
                                                              qint64 visitId) {
    FormInstance f = freshInstance(originalFormId, formLinkId, visitId);
    // Only a placeholder: insertNumbered puts the real number in its place before the row is
    // written.
    f.localId = 0;
    // The handler and its queue live in this coroutine's frame, so the add has to be awaited here;
    // leaving earlier would destroy the queue under the work handed to it.
    FormInstanceDatabaseHandler handler;
    co_return co_await handler.add(f);
}

// Stores a new instance only if its visit still has a row in visits, and raises VisitNotOnDevice
// otherwise. The check sits inside the queued task, not before it, so that it tells the state at
// the time of the insert.
QCoro::Task<FormInstance> FormInstance::createForVisit(qint64 originalFormId, qint64 formLinkId,
                                                       qint64 visitId) {
    const FormInstance f = freshInstance(originalFormId, formLinkId, visitId);
    FormInstanceDatabaseHandler handler;
    auto task = [f]() -> QCoro::Task<FormInstance> {
        auto* db = co_await DatabaseHandler::database();
        FormInstance added = f;
        // Brought up to date before the check, which must look for the visit under the id it has
        // now. If the caller read -5 and the visit has since become 812, the query and the new row
        // both use 812.
        added.visitId = VisitReferences::current(added.visitId);
        // The check and the insert follow each other without a wait: no removal comes between.
        if (db->query(QStringLiteral("SELECT 1 FROM visits WHERE serverId = ?"), {added.visitId}).isEmpty())
            throw VisitNotOnDevice();
        // Reached only after the check has passed, so a visit that is gone costs no local number.
        insertNumbered(*db, added);
        co_return added;
    };
    co_return co_await handler.queue.enqueue(task);
}

namespace {
// Text and position are found together: eventIdOf needs only the text, while withEventId also
// needs the place to change in the document.
struct EventIdText {
    qsizetype start = -1; // where the element's text starts in the document
    QString text;
};

// The text of form/event/eventId. The event block comes before the fields, so only the text before
// them is read: a document with pictures is never walked through.
std::optional<EventIdText> findEventId(const QString& xml) {
    const qsizetype fields = xml.indexOf(QLatin1String("<fields"));
    // The shortened text lacks its closing form tag. The reader notices that only when it runs out
    // of input, after the event block, so an id found before is not affected; if none was found,
    // the error makes atEnd true and the loop ends.
    QXmlStreamReader r(fields < 0 ? xml : xml.left(fields));
    // Counts the open elements: 1 inside form, 2 inside one of its children, 3 inside a child of
    // that. An eventId counts only at depth 3 under event, so one nested elsewhere is passed over.
    int depth = 0;
    bool inEvent = false;
    while (!r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto name = r.name();
            if (depth == 1 && name != QLatin1String("form"))
                return std::nullopt;
            if (depth == 2) {
                if (name == QLatin1String("fields"))
                    return std::nullopt;
                // Set anew for each child of form, so an eventId below a sibling of event is not
                // taken.
                inEvent = name == QLatin1String("event");
            } else if (depth == 3 && inEvent && name == QLatin1String("eventId")) {
                EventIdText found;
                // Must be read before readElementText, which moves the reader past the closing
                // tag. In a document that begins directly with the tags form, event and eventId,
                // of 6, 7 and 9 characters, the id's text starts at 22.
                found.start = r.characterOffset();
                found.text = r.readElementText();
                // An element nested inside eventId, or a text cut off in the middle, makes
                // readElementText fail; such a document counts as having no event id.
                if (r.hasError())
                    return std::nullopt;
                return found;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Depth is still that of the element being closed, so 2 means a child of form ends
            // here.
            if (depth == 2)
                inEvent = false;
            --depth;
        }
    }
    return std::nullopt;
}
} // namespace

// Gives nothing both when the XML has no event id and when its text is not a whole number that
// fits qint64, so callers need not tell the two apart.
std::optional<qint64> FormInstance::eventIdOf(const QString& xml) {
    const auto found = findEventId(xml);
    if (!found)
        return std::nullopt;
    bool ok = false;
    const qint64 id = found->text.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

QString FormInstance::withEventId(const QString& xml, qint64 from, qint64 to) {
    const auto found = findEventId(xml);
    const QString fromText = QString::number(from);
    // Compared as text, so only the plain spelling of the number matches: with from = -7, a
    // document that says -07 comes back unchanged. Callers can compare the result with their input
    // to see whether anything was replaced.
    if (!found || found->text != fromText)
        return xml;
    // Only the very characters of the id change, and only where the document spells them plainly.
    if (QStringView(xml).mid(found->start, fromText.size()) != fromText ||
        !QStringView(xml).mid(found->start + fromText.size()).startsWith(QLatin1String("</eventId>")))
        return xml;
    // The two ids may differ in length, as only the old one's characters are cut out. Moving -5 to
    // 812 with the text at 22 replaces two characters by three, and the rest of the document
    // shifts by one.
    QString moved = xml;
    moved.replace(found->start, fromText.size(), QString::number(to));
    return moved;
}

// Gives the XML its visit's id where it still holds a negative one. With visitId 812, an event id
// of -7 becomes 812, while 300 or 0 stays; a visitId of 0 or less changes nothing, so one negative
// id is not swapped for another.
QString FormInstance::onVisit(const QString& xml, qint64 visitId) {
    if (visitId <= 0)
        return xml;
    const auto eventId = eventIdOf(xml);
    if (!eventId || *eventId >= 0 || *eventId == visitId)
        return xml;
    return withEventId(xml, *eventId, visitId);
}

// --- FormInstanceDatabaseHandler ---

QCoro::Task<FormInstance> FormInstanceDatabaseHandler::add(FormInstance instance) {
    // The task holds its own copy of the instance, so what the caller does with its object while
    // the add waits does not reach the row.
    auto task = [instance]() -> QCoro::Task<FormInstance> {
        auto* db = co_await DatabaseHandler::database();
        // Numbered and inserted without a wait in between, so adds from different handlers cannot
        // take the same key.
        FormInstance added = instance;
        // A caller that read its visit before the visit took its server id gets the id of now.
        added.visitId = VisitReferences::current(added.visitId);
        insertNumbered(*db, added);
        // This copy is the one to go on with: its localId, and perhaps its visitId, differ from
        // those of the instance passed in, which is left as it was.
        co_return added;
    };
    return queue.enqueue(task);
}

// Overwrites every column that toMap names, formXML and visitId included, on the row with the
// instance's localId. The instance must therefore be complete: one whose XML was left empty would
// put that empty text over the stored one.
QCoro::Task<int> FormInstanceDatabaseHandler::update(FormInstance instance) {
    auto task = [instance]() -> QCoro::Task<int> {
        auto* db = co_await DatabaseHandler::database();
        co_return db->update(kTable, instance.toMap(), QStringLiteral("localId = ?"), {instance.localId});
    };
    return queue.enqueue(task);
}

QCoro::Task<> FormInstanceDatabaseHandler::updateVisitId(qint64 oldVisitId, qint64 newVisitId) {
    auto task = [oldVisitId, newVisitId]() -> QCoro::Task<> {
        try {
            auto* db = co_await DatabaseHandler::database();
            // One transaction for the XML texts and the column: if any row fails, none is moved,
            // and a form cannot end with one visit id in its column and another in its XML.
            db->transaction([&] { moveToVisit(*db, oldVisitId, newVisitId); });
        } catch (...) {
            // The error stops here and goes to the log, so a caller that awaits this learns
            // nothing of a failed move. One that must know has to call moveToVisit in a
            // transaction of its own.
            DebugLog::print(QStringLiteral("Error updating form instance visit IDs: ") + currentErrorText());
        }
    };
    return queue.enqueue(task);
}

// Opens no transaction, so that a caller can make the move part of a larger one; it must run
// inside one, as it writes row by row and raises on a database error.
void FormInstanceDatabaseHandler::moveToVisit(sql::Database& db, qint64 oldVisitId, qint64 newVisitId) {
    // A submitted form carries its visit's id in its XML too: the server must get the one the
    // visit has now.
    const QString oldEventId =
        QStringLiteral("<eventId>") + QString::number(oldVisitId) + QStringLiteral("</eventId>");
    // SQLite searches the texts, so only documents that mention the old id are loaded. The match
    // may lie anywhere in the XML, which is why withEventId still decides whether the event's own
    // id is meant.
    const auto rows = db.query(
        QStringLiteral("SELECT localId FROM formInstances WHERE visitId = ? AND instr(formXML, ?) > 0"),
        {oldVisitId, oldEventId});
    for (const auto& row : rows) {
        const qint64 localId = row.at(0).toLongLong();
        const QString xml = readXmlOrThrow(&db, localId);
        const QString moved = FormInstance::withEventId(xml, oldVisitId, newVisitId);
        if (moved != xml)
            db.execute(QStringLiteral("UPDATE formInstances SET formXML = ? WHERE localId = ?"),
                       {moved, localId});
    }
    // Comes last because the search above finds its rows by the old visitId. It takes every row of
    // the visit, also those whose XML does not hold the id.
    db.execute(QStringLiteral("UPDATE formInstances SET visitId = ? WHERE visitId = ?"),
               {newVisitId, oldVisitId});
}

// Fills in the XML of a row that has none yet. The visit is read from the row inside the queued
// task, so the text gets the id the row has at that time, not the one the caller's XML was built
// with.
QCoro::Task<> FormInstanceDatabaseHandler::storeXmlIfEmpty(qint64 localId, QString xml) {
    auto task = [localId, xml]() -> QCoro::Task<> {
        auto* db = co_await DatabaseHandler::database();
        const auto rows =
            db->query(QStringLiteral("SELECT visitId FROM formInstances WHERE localId = ?"), {localId});
        // The instance was removed in the meantime: nothing is stored and no error is raised.
        if (rows.isEmpty())
            co_return;
        const QString stored =
            rows.first().at(0).isNull() ? xml : FormInstance::onVisit(xml, rows.first().at(0).toLongLong());
        // Emptiness is tested by the same statement that writes, so an XML that is already there
        // is never replaced, and a second call after a successful one leaves the first text in
        // place.
        db->execute(QStringLiteral("UPDATE formInstances SET formXML = ? WHERE localId = ? AND "
                                   "(formXML IS NULL OR formXML = '')"),
                    {stored, localId});
    };
    co_await queue.enqueue(task);
}

// Gives none both for an unknown localId and for a row whose visitId is NULL. It reads directly,
// without waiting for work in the handler's queue.
QCoro::Task<std::optional<qint64>> FormInstanceDatabaseHandler::visitIdOf(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows =
        db->query(QStringLiteral("SELECT visitId FROM formInstances WHERE localId = ?"), {localId});
    if (rows.isEmpty() || rows.first().at(0).isNull())
        co_return std::nullopt;
    co_return rows.first().at(0).toLongLong();
}

// Runs directly on the connection and not through the queue, so it does not wait for adds or
// updates that are still queued.
QCoro::Task<int> FormInstanceDatabaseHandler::remove(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    co_return db->execute(QStringLiteral("DELETE FROM formInstances WHERE localId = ?"), {localId});
}

// The lenient read: a database error is logged and gives an empty text, the same result as a
// missing row or a NULL column. Callers that must not mistake an error for an empty form use
// readXmlStrictly.
QCoro::Task<QString> FormInstanceDatabaseHandler::readXml(qint64 localId) {
    try {
        auto* db = co_await DatabaseHandler::database();
        co_return readXmlOrThrow(db, localId);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error reading XML in chunks for localId %1: %2")
                            .arg(localId)
                            .arg(currentErrorText()));
        co_return QString();
    }
}

// Differs from readXml only when the read fails: the error becomes a MissingFormXMLException. A
// missing row or a NULL column still gives an empty text here. The originalFormId is used for the
// exception alone, not for the query.
QCoro::Task<QString> FormInstanceDatabaseHandler::readXmlStrictly(qint64 localId, qint64 originalFormId) {
    try {
        auto* db = co_await DatabaseHandler::database();
        co_return readXmlOrThrow(db, localId);
    } catch (...) {
        // Taken while the original exception is being handled, since the one thrown below names
        // only the form; the cause is found in the log.
        const QString error = currentErrorText();
        DebugLog::print(
            QStringLiteral("Error reading XML in chunks for localId %1: %2").arg(localId).arg(error));
        const QString id = QString::number(originalFormId);
        throw MissingFormXMLException(
            id, QStringLiteral("formXML es vacio para el formulario originalFormId: ") + id);
    }
}

QCoro::Task<std::optional<FormInstance>> FormInstanceDatabaseHandler::getById(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows =
        db->query(QStringLiteral("SELECT %1 FROM formInstances WHERE localId = ?").arg(kColumns), {localId});
    if (rows.isEmpty())
        co_return std::nullopt;
    QVariantMap map = rows.first().toMap();
    // A failed read of the XML does not fail the whole look-up: readXml has logged it, and the map
    // gets an empty text.
    const QString xml = co_await readXml(localId);
    map.insert(QStringLiteral("formXML"), xml);
    co_return FormInstance::fromMap(map);
}

QCoro::Task<std::optional<FormInstance>> FormInstanceDatabaseHandler::getByIdStrictly(qint64 localId) {
    auto* db = co_await DatabaseHandler::database();
    const auto rows =
        db->query(QStringLiteral("SELECT %1 FROM formInstances WHERE localId = ?").arg(kColumns), {localId});
    if (rows.isEmpty())
        co_return std::nullopt;
    QVariantMap map = rows.first().toMap();
    // Taken from the first read, so that the exception can name the form even though the XML
    // itself could not be read.
    const qint64 originalFormId = map.value(QStringLiteral("originalFormId")).toLongLong();
    const QString xml = co_await readXmlStrictly(localId, originalFormId);
    map.insert(QStringLiteral("formXML"), xml);
    co_return FormInstance::fromMap(map);
}

// Pending here means not yet marked for sending (pendingToSend = 0), the opposite of what
// queuedIdsByVisitId selects. Sub forms, whose subFormFieldId is not empty, and rows being sent
// are left out.
QCoro::Task<QList<FormInstance>> FormInstanceDatabaseHandler::getPendingIndependentForm(qint64 formLinkId) {
    auto* db = co_await DatabaseHandler::database();
    co_return instancesOf(
        db, db->query(QStringLiteral("SELECT %1 FROM formInstances WHERE formLinkId = ? AND "
                                     "pendingToSend = 0 AND subFormFieldId = '' AND isSending = 0")
                          .arg(kColumns),
                      {formLinkId}));
}

// Wider than getPendingIndependentForm: it tests neither subFormFieldId nor isSending, so a
// visit's sub forms and rows being sent are returned too.
QCoro::Task<QList<FormInstance>> FormInstanceDatabaseHandler::getPendingByVisitId(qint64 formLinkId,
                                                                                  qint64 visitId) {
    auto* db = co_await DatabaseHandler::database();
    co_return instancesOf(
        db, db->query(
                QStringLiteral(
                    "SELECT %1 FROM formInstances WHERE formLinkId = ? AND visitId = ? AND pendingToSend = 0")
                    .arg(kColumns),
                {formLinkId, visitId}));
}

QCoro::Task<QList<FormInstance>> FormInstanceDatabaseHandler::getAllByOriginalFormId(qint64 originalFormId) {
    auto* db = co_await DatabaseHandler::database();
    co_return instancesOf(
        db, db->query(QStringLiteral("SELECT %1 FROM formInstances WHERE originalFormId = ?").arg(kColumns),
                      {originalFormId}));
}

QCoro::Task<QList<qint64>> FormInstanceDatabaseHandler::getAllSendingOrPendingToSendIds() {
    auto* db = co_await DatabaseHandler::database();
    // The isSending flag is not tested, so a row being sent is included as long as hasBeenSend is
    // 0. Sub forms are left out and do not appear under ids of their own.
    const auto rows = db->query(QStringLiteral("SELECT localId FROM formInstances WHERE hasBeenSend = 0 AND "
                                               "pendingToSend = 1 AND subFormFieldId = ''"));
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const auto& r : rows)
        ids << r.at(0).toLongLong();
    co_return ids;
}

// True only for forms marked for sending; a form still being filled in does not count here, though
// it does for refersToVisit.
QCoro::Task<bool> FormInstanceDatabaseHandler::hasFormsByVisitId(qint64 visitId) {
    const QList<qint64> ids = co_await queuedIdsByVisitId(visitId);
    co_return !ids.isEmpty();
}

// Asks whether any main form, in whatever state, belongs to the visit. Rows that are sub forms do
// not count by themselves.
QCoro::Task<bool> FormInstanceDatabaseHandler::refersToVisit(qint64 visitId) {
    auto* db = co_await DatabaseHandler::database();
    co_return !db
        ->query(
            QStringLiteral("SELECT 1 FROM formInstances WHERE visitId = ? AND subFormFieldId = '' LIMIT 1"),
            {visitId})
        .isEmpty();
}

QCoro::Task<QList<qint64>> FormInstanceDatabaseHandler::queuedIdsByVisitId(qint64 visitId) {
    auto* db = co_await DatabaseHandler::database();
    // Unlike getAllSendingOrPendingToSendIds, this does not look at hasBeenSend: a row with
    // pendingToSend = 1 is listed whether or not it was sent.
    const auto rows = db->query(QStringLiteral("SELECT localId FROM formInstances WHERE visitId = ? AND "
                                               "pendingToSend = 1 AND subFormFieldId = ''"),
                                {visitId});
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const auto& r : rows)
        ids << r.at(0).toLongLong();
    co_return ids;
}

// Looks at negative ids only, in both tables: with instances on -3 and 12 and a visit on -8, the
// result is -8.
QCoro::Task<std::optional<qint64>> FormInstanceDatabaseHandler::getMinVisitId() {
    auto* db = co_await DatabaseHandler::database();
    // Visits made offline hold negative ids too: a new independent form must stay below them.
    const auto rows = db->query(
        QStringLiteral("SELECT MIN(id) FROM (SELECT visitId AS id FROM formInstances WHERE visitId < 0 "
                       "UNION ALL SELECT serverId FROM visits WHERE serverId < 0)"));
    if (rows.isEmpty() || !rows.first().at(0).isValid())
        co_return std::nullopt;
    co_return rows.first().at(0).toLongLong();
}

// Picks an unused negative visit id one below the lowest in use. Nothing is reserved: until a row
// with the id is stored, a further call returns the same one.
QCoro::Task<qint64> FormInstanceDatabaseHandler::nextIndependentVisitId() {
    auto* db = co_await DatabaseHandler::database();
    // Visits made offline in older versions hold ids of this range too: the form stays below them.
    const auto rows =
        db->query(QStringLiteral(
                      "SELECT MIN(id) FROM (SELECT visitId AS id FROM formInstances "
                      "UNION ALL SELECT serverId FROM visits UNION ALL SELECT visitId FROM visitChangeStatus "
                      "UNION ALL SELECT visitId FROM executedActions) WHERE id < 0 AND id > ?"),
                  {-VisitDatabaseHandler::placeholderBase});
    // Starting at -1 makes the first id handed out -2. With -2 and -5 in use the lowest is -5 and
    // the result -6. Ids at or below -placeholderBase are left out by the query, so they do not
    // pull the result down into their range.
    qint64 lowest = -1;
    // MIN over no rows still returns one row, holding NULL; it is skipped so that it does not
    // count as an id of 0.
    if (!rows.isEmpty() && !rows.first().at(0).isNull())
        lowest = std::min(lowest, rows.first().at(0).toLongLong());
    co_return lowest - 1;
}

QCoro::Task<int> FormInstanceDatabaseHandler::getCount() {
    return TableRows::count(QStringLiteral("formInstances"));
}
