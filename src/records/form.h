#pragma once
#include "core/ordered_json.h"
#include "records/table_handler.h"
#include "store/database_queue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

struct SocialGroup;

// One published version of a server-defined form.
class Form {
public:
    qint64 _id = 0;
    qint64 serverId = 0;
    qint64 formVersion = 0;
    QString formName;
    QString formDescription;
    QString formXML;
    qint64 published = 0;
    qint64 active = 0;
    qint64 hasTableField = 0;
    qint64 originalFormId = 0;
    qint64 canOpenMultipleIndependentForms = 0;
    qint64 canShare = 0;
    qint64 formLinkId = -1; // not stored: the link through which the form is offered

    // The twelve stored fields keyed by column name, in column order.
    OrderedJson::Object toMap() const;
    // Compact JSON of toMap: the parent form kept with every stored field state.
    QString toJson() const;
    static Form fromMap(const QVariantMap& map);
    static Form fromJson(const QString& json);

    // One "ListForms"/"GetForm" record of 12 items; parses the definition to set the two flags.
    static Form fromRecord(const QStringList& items, int offset = 0);
    // Whether the definition holds exactly one element of that name, at any depth, whose text is
    // exactly "true". Raises the parser's error for a definition that is not well-formed XML.
    static void readDefinitionFlags(const QString& xml, qint64& canOpenMultiple, qint64& canShare);

    // Catalogue download "ListForms" version 1: replaces the table. Read, parsed (each definition's
    // flags) and written off the window's thread, as every catalogue.
    static QCoro::Task<> getFromServer();
    static const catalogue::Catalogue& catalogue();
    // Downloads one form ("GetForm") and stores it in place of every stored version of it.
    static QCoro::Task<Form> refreshForm(qint64 formId);
};

class FormDatabaseHandler : public TableHandler<FormDatabaseHandler, Form> {
public:
    // The table; a failing insert of a batch is left out and the others are committed.
    static const TableDescription& description();
    QCoro::Task<qint64> add(Form form);
    using TableHandler::bulkInsert, TableHandler::deleteAll;
    QCoro::Task<int> deleteByOriginalFormId(qint64 originalFormId);
    QCoro::Task<std::optional<Form>> getByOriginalFormId(qint64 originalFormId);
    // Read apart from the window: definitions and names may run to megabytes.
    QCoro::Task<QList<Form>> getAllPublishedForms();
    // The published forms in name order with every text cut to its first `chars` characters, for a
    // list that shows them (never for opening or writing back: getPublishedById gives the whole).
    static QCoro::Task<QList<Form>> getPublishedHeads(qsizetype chars);
    // The whole published form of that row, read apart from the window; none once it is gone.
    static QCoro::Task<std::optional<Form>> getPublishedById(qint64 id);
    // The published forms that a state-machine action opens for this user, in name order, each
    // with formLinkId set to the link it is offered through.
    QCoro::Task<QList<Form>> findFormsLinkedToAction(QString actionGuid);
    // The server id of the first link of the form that the action opens for this user; -1 when none.
    QCoro::Task<qint64> mustBeTriggeredByFormLink(qint64 originalFormId, QString actionGuid,
                                                  QList<SocialGroup> groups);
    using TableHandler::getCount;
    // What a download does: every row deleted and the new ones inserted (bad rows left out), in
    // one transaction, so a failure leaves the table as it was.
    using TableHandler::replaceAll;
};
