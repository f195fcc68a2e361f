/*
 * Carries out the rules a form has for one event: executeMobileActions reads, filters and sorts
 * them, then awaits the method that fits each rule's type. Those methods replace the field
 * references in the rule's SQL or text, and pass the outcome on to the local store, a field, a
 * card, a table or the import queue. Failures leave the catch blocks as text and go to
 * reportError, which shows them only when the user displays formulas; what a method lets escape
 * ends in the debug log. Rules run one after another, so a later one can read what an earlier one
 * stored.
 */
#include "forms/mobile_action_executor.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/notices.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/formula_engine.h"
#include "net/soap_call.h"
#include "net/webservice_helper.h"
#include "records/import_entity_queue.h"
#include "records/mobile_action.h"
#include "store/server_sql.h"
#include "store/sqlite_db.h"
#include "store/user.h"

#include <algorithm>

namespace {

// An event named in neither list runs no rule, even one whose whenCondition matches it: a new
// event has to be added to one of them before its rules take effect.
const QStringList formEvents = {QStringLiteral("onFormShow"), QStringLiteral("onFormExit"),
                                QStringLiteral("onFormDelete"), QStringLiteral("onFormSubmit"),
                                QStringLiteral("onPropertyChange")};
const QStringList rowEvents = {QStringLiteral("onRowShow"), QStringLiteral("onRowExit"),
                               QStringLiteral("onRowDelete")};

// Error notices of the rules are for the people who write them: shown only with the formulas.
QCoro::Task<> reportError(QString title, QString details) {
    // The texts are parameters by value, so the coroutine's frame owns them while the preference
    // is awaited.
    const bool shown = co_await User::getShowFormulasInForms();
    if (shown)
        MobileActionExecutor::showErrorNotification(title, details);
}

// The statement with its references replaced; raises when a reference could not be resolved, so
// that a half-substituted statement never runs.
QCoro::Task<QString> substituted(QString text, QString rowNumber, qint64 formInstanceId, QString actionGuid,
                                 qint64 formLinkId, qint64 originalFormId, QString parentFieldId,
                                 qint64 visitId) {
    // Passed by address: the calculation clears it when a reference finds no field but still
    // returns a text, so the flag has to be tested before that text is used.
    bool complete = true;
    QString result = co_await BaseField::calculateFormulaForMobileActions(
        text, rowNumber, formInstanceId, actionGuid, formLinkId, originalFormId, parentFieldId, visitId,
        &complete);
    if (!complete)
        throw PelmoError(QStringLiteral("No se encontro un campo referido en: ") + text);
    co_return result;
}

// The substituted statement run on the local store.
QCoro::Task<QList<sql::Row>> runSubstituted(QString text, QString rowNumber, qint64 formInstanceId,
                                            QString actionGuid, qint64 formLinkId, qint64 originalFormId,
                                            QString parentFieldId, qint64 visitId) {
    // The moved strings are this coroutine's own copies; the caller's stay filled for its next
    // rule.
    const QString statement =
        co_await substituted(std::move(text), std::move(rowNumber), formInstanceId, std::move(actionGuid),
                             formLinkId, originalFormId, std::move(parentFieldId), visitId);
    co_return co_await ServerSql::run(statement);
}

// The replacement has to follow the escaping: done first, the ampersand of "&#39;" would itself be
// escaped and the receiver would read the reference as plain text.
QString escapedXml(const QString& value) {
    // The same escaping as a SOAP argument, with the apostrophe as a numeric reference.
    return soap::escapeXml(value).replace(QLatin1String("&apos;"), QLatin1String("&#39;"));
}

} // namespace

QCoro::Task<> MobileActionExecutor::executeMobileActions(QString actionGuid, qint64 formInstanceId,
                                                         qint64 formLinkId, qint64 originalFormId,
                                                         QString parentFieldId, QString rowNumber,
                                                         qint64 visitId, QString event) {
    QList<MobileAction> rules = co_await MobileActionDatabaseHandler::getByFormId(originalFormId);
    rules.erase(std::remove_if(rules.begin(), rules.end(),
                               [&](const MobileAction& a) { return a.whenCondition != event; }),
                rules.end());
    // Stable, so rules with the same orden keep the order they were read in: 2, 1, 2 runs the 1,
    // then the first 2, then the second.
    std::stable_sort(rules.begin(), rules.end(),
                     [](const MobileAction& a, const MobileAction& b) { return a.orden < b.orden; });
    for (const MobileAction& rule : rules) {
        // The event already matches here; this adds the table test for row events. A rule of
        // onRowExit with tableName "lines" runs when parentFieldId is "lines" and is passed over
        // when it is "payments", while a form event ignores tableName.
        const bool runs = formEvents.contains(rule.whenCondition) ||
                          (rowEvents.contains(rule.whenCondition) && rule.tableName == parentFieldId);
        if (!runs)
            continue;
        // One try for each rule, so a failing rule does not stop those after it. The methods
        // report most failures of their statements themselves; what arrives here is, for example,
        // a message whose formula raised or a refresh aimed at a field that is no table. A type
        // that matches no branch does nothing and leaves no trace in the log.
        try {
            if (rule.type == QLatin1String("localQuery"))
                co_await executeLocalQuery(rule, rowNumber, formInstanceId, actionGuid, formLinkId,
                                           originalFormId, parentFieldId, visitId);
            else if (rule.type == QLatin1String("assignValueToField"))
                co_await executeAssignValueToField(rule, rowNumber, formInstanceId, actionGuid, formLinkId,
                                                   originalFormId, parentFieldId, visitId);
            else if (rule.type == QLatin1String("showMessage"))
                co_await executeSendMessage(rule, rowNumber, formInstanceId, actionGuid, formLinkId,
                                            originalFormId, parentFieldId, visitId);
            else if (rule.type == QLatin1String("refreshTableDatasource"))
                co_await executeRefreshTableDatasource(rule, formInstanceId, actionGuid, formLinkId,
                                                       originalFormId, visitId);
            else if (rule.type == QLatin1String("importEntity"))
                co_await executeImportEntity(rule, rowNumber, formInstanceId, actionGuid, formLinkId,
                                             originalFormId, parentFieldId, visitId);
        } catch (...) {
            DebugLog::print(QStringLiteral("Error executing mobile action ") +
                            QString::number(rule.serverId) + QStringLiteral(": ") + currentErrorText());
        }
    }
}

QCoro::Task<> MobileActionExecutor::executeLocalQuery(MobileAction action, QString rowNumber,
                                                      qint64 formInstanceId, QString actionGuid,
                                                      qint64 formLinkId, qint64 originalFormId,
                                                      QString parentFieldId, qint64 visitId) {
    // The text is carried out of the handler because C++ forbids co_await inside a catch block,
    // and reportError has to be awaited. The other methods with an error string do the same for
    // that reason.
    QString error;
    try {
        // Its rows, if it has any, are not read: they stay in the statement runner.
        co_await ServerSql::execute(co_await substituted(action.sqlStatement, rowNumber, formInstanceId,
                                                         actionGuid, formLinkId, originalFormId,
                                                         parentFieldId, visitId));
    } catch (...) {
        error = currentErrorText();
    }
    // An empty text means success. The rule's own errorMessage is the title of the card and the
    // caught text its body.
    if (!error.isEmpty())
        co_await reportError(action.errorMessage, error);
}

QCoro::Task<> MobileActionExecutor::executeAssignValueToField(MobileAction action, QString rowNumber,
                                                              qint64 formInstanceId, QString actionGuid,
                                                              qint64 formLinkId, qint64 originalFormId,
                                                              QString parentFieldId, qint64 visitId) {
    QString error;
    try {
        const QString query = co_await BaseField::calculateFormulaForMobileActions(
            action.sqlStatement, rowNumber, formInstanceId, actionGuid, formLinkId, originalFormId,
            parentFieldId, visitId);
        const QList<sql::Row> rows = co_await ServerSql::run(query);
        // Only the first column of the first row is used. A query without rows leaves the field as
        // it was and shows no notice: it is not an error.
        if (rows.isEmpty() || rows.first().size() == 0)
            co_return;
        const QString value = FormulaText::valueText(rows.first().at(0));

        // Only the first reference in propertyToUpdate names the target; further ones are ignored.
        const auto refs = FormulaText::references(action.propertyToUpdate);
        if (refs.isEmpty())
            throw PelmoError(QStringLiteral("Bad state: no field reference in ") + action.propertyToUpdate);
        // Two parts are field and property, three have a leading part that is skipped:
        // "total.value" and "lines.total.value" both give field "total" and property "value".
        // Parts after the third are ignored.
        const QStringList parts = refs.first().inner.split(QLatin1Char('.'));
        if (parts.size() < 2)
            throw PelmoError(QStringLiteral("RangeError: the reference %1 names no property")
                                 .arg(action.propertyToUpdate));
        const QString fieldId = parts.size() == 2 ? parts.at(0) : parts.at(1);
        const QString property = parts.size() == 2 ? parts.at(1) : parts.at(2);
        // Parent and row come from the call, not from the reference, so a row event writes to the
        // field in its own row and cannot reach another row.
        const FieldKey key{fieldId,   originalFormId, formInstanceId, parentFieldId,
                           rowNumber, formLinkId,     actionGuid,     visitId};
        // A shared pointer is held for the rest of the block, so the field outlives the awaits
        // below even if it leaves the registry meanwhile.
        const auto target = BaseField::formFields.value(key);
        if (!target) {
            error = QStringLiteral("No se encontro el campo ") + action.propertyToUpdate;
        } else if (action.whenUpdate == QLatin1String("alwaysUpdate")) {
            // The await covers the whole of setProperty, so the rule counts as finished, and the
            // next one starts, only after it returns.
            co_await target->setProperty(property, value);
        } else if (action.whenUpdate == QLatin1String("updateIfEmpty")) {
            // A property that is absent reads as empty and is filled; a text such as "0" is not
            // empty and is kept. Any other whenUpdate changes nothing and raises nothing.
            if (target->calculatedProperties.value(property).isEmpty())
                co_await target->setProperty(property, value);
        }
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty())
        co_await reportError(action.errorMessage, error);
}

QCoro::Task<> MobileActionExecutor::executeSendMessage(MobileAction action, QString rowNumber,
                                                       qint64 formInstanceId, QString actionGuid,
                                                       qint64 formLinkId, qint64 originalFormId,
                                                       QString parentFieldId, qint64 visitId) {
    // There is no try here: a formula that raises goes to the catch in executeMobileActions, so it
    // is logged and no card appears. The message itself is for the user and does not depend on the
    // formulas preference.
    const QString message = co_await BaseField::calculateFormulaForMobileActions(
        action.showMessage, rowNumber, formInstanceId, actionGuid, formLinkId, originalFormId, parentFieldId,
        visitId);
    showMessageNotification(message);
}

QCoro::Task<> MobileActionExecutor::executeRefreshTableDatasource(MobileAction action, qint64 formInstanceId,
                                                                  QString actionGuid, qint64 formLinkId,
                                                                  qint64 originalFormId, qint64 visitId) {
    // Looks for a table registered with "null" as parent and "-1" as row, whichever row raised the
    // event. That is why this method takes neither parentFieldId nor rowNumber.
    const FieldKey key{action.tableNameToRefresh, originalFormId, formInstanceId, QStringLiteral("null"),
                       QStringLiteral("-1"),      formLinkId,     actionGuid,     visitId};
    const auto field = BaseField::formFields.value(key);
    // A table that is not registered has nothing to reload, so the rule ends quietly.
    if (!field)
        co_return;
    // A field of another class is a mistake in the rule. This raise is outside the try below, so
    // it reaches the log and not a card.
    const auto table = std::dynamic_pointer_cast<PelmoTableField>(field);
    if (!table)
        throw PelmoError(
            QStringLiteral("type '%1' is not a subtype of type 'PelmoTableField'").arg(field->className()));
    QString error;
    try {
        co_await table->updateDatasource();
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty())
        co_await reportError(action.errorMessage, error);
}

// Needs values to be parallel to columns, with at least as many entries. With "id=[code];" and
// "A&B" for code, the reference starts at 3 and is 6 long: "id=" is copied, then "A&amp;B", pos
// becomes 9 and the tail adds ";".
QString MobileActionExecutor::fillTemplate(const QString& xmlTemplate, const QStringList& columns,
                                           const QStringList& values) {
    // One pass over the template: a value that holds "[another column]" stays as it is.
    QString out;
    qsizetype pos = 0;
    for (const auto& ref : FormulaText::references(xmlTemplate)) {
        const qsizetype column = columns.indexOf(ref.inner);
        // pos stays where it is, so a reference that names no column is copied unchanged with the
        // next stretch of text. The match is case-sensitive, and of two columns with one name the
        // first is taken.
        if (column < 0)
            continue;
        out += QStringView(xmlTemplate).mid(pos, ref.start - pos);
        out += escapedXml(values.at(column));
        pos = ref.start + ref.length;
    }
    out += QStringView(xmlTemplate).mid(pos);
    return out;
}

QCoro::Task<> MobileActionExecutor::executeImportEntity(MobileAction action, QString rowNumber,
                                                        qint64 formInstanceId, QString actionGuid,
                                                        qint64 formLinkId, qint64 originalFormId,
                                                        QString parentFieldId, qint64 visitId) {
    QString error;
    try {
        // Raises on an unresolved reference, before anything is queued.
        const QList<sql::Row> rows =
            co_await runSubstituted(action.sqlStatement, rowNumber, formInstanceId, actionGuid, formLinkId,
                                    originalFormId, parentFieldId, visitId);
        QStringList xmls;
        // Each row makes one record. The values are gathered in the order of row.columns(), as
        // fillTemplate pairs them by index.
        for (const sql::Row& row : rows) {
            QStringList values;
            for (const QVariant& v : row.values())
                values << FormulaText::valueText(v);
            xmls << fillTemplate(action.xml, row.columns(), values);
        }
        // Kept before they go: a record the connection cannot carry now waits with the other
        // pending work and goes with its next resend. The server's refusals are shown, each cause
        // once, whatever the preference.
        const QList<qint64> ids = co_await ImportEntityQueue::add(action.token, action.errorMessage, xmls);
        const ImportEntityQueue::Refusal refused = &MobileActionExecutor::showErrorNotification;
        // Sends the records just added, by their ids. A failure raised here goes to the catch and
        // so through the preference, unlike the refusals given to the callback.
        co_await ImportEntityQueue::send(ids, refused);
    } catch (...) {
        error = currentErrorText();
    }
    if (!error.isEmpty())
        co_await reportError(action.errorMessage, error);
}

// Uploads one record directly, without ImportEntityQueue: nothing is stored for a later resend,
// and judging the result is left to the caller.
QCoro::Task<WebserviceResult> MobileActionExecutor::sendImportEntity(QString token, QString xml) {
    WebserviceResult result = co_await WebServiceHelper::uploadImportEntity(token, xml);
    co_return result;
}

namespace {
// The card the urgent messages use: header with the icon, the title and the close button, the text
// in a body a third of the window high; it stays until closed.
Notice actionCard(NoticeKind kind, const QString& icon, const QString& title, const QString& text) {
    Notice card;
    card.text = text;
    card.kind = kind;
    card.place = NoticePlace::Top;
    card.durationMs = 0;
    card.icon = icon;
    card.style = NoticeStyle::Card;
    card.title = title;
    card.titleSize = 13;
    card.textSize = 16;
    return card;
}
} // namespace

namespace {
// A record that the server refuses in a later resend is shown as the rule's own refusals are.
[[maybe_unused]] const bool resendRefusalsShown =
    (ImportEntityQueue::setRefusalHook(&MobileActionExecutor::showErrorNotification), true);
} // namespace

// Does not look at the preference: reportError does so before calling, while the queue calls this
// directly for refusals. It is also passed as a function pointer, so its signature has to keep
// fitting the queue's callback types.
void MobileActionExecutor::showErrorNotification(const QString& title, const QString& details) {
    Notices::show(actionCard(NoticeKind::Error, QStringLiteral("error_red"), title, details));
}

void MobileActionExecutor::showMessageNotification(const QString& text) {
    Notices::show(
        actionCard(NoticeKind::Info, QStringLiteral("error_blue"), QStringLiteral("Mensaje"), text));
}
