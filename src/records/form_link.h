#pragma once
#include "core/ordered_json.h"
#include "records/table_handler.h"
#include "store/database_queue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

struct SocialGroup;

// Where and for whom a form is offered: as an independent form (howToShowForm 1) or through a
// visit's state-machine action (howToShowForm 3), to everyone, one social group or one person.
class FormLink {
public:
    qint64 _id = 0;
    qint64 serverId = 0; // the form link id that form instances and field keys carry
    qint64 originalFormId = 0;
    qint64 whoCanSeeForm = -1; // 1 everyone, 2 one social group, 3 one person; else nobody
    qint64 socialGroupId = -1;
    qint64 personId = -1;
    qint64 howToShowForm = 0;
    qint64 attendanceStatusId = -1;
    qint64 visitCategoryId = -1;
    QString actionGUID;
    qint64 customerVisibility = 0;
    qint64 customerPOSTypeId = -1;
    qint64 customerPOSId = -1;
    qint64 active = 0;

    OrderedJson::Object toMap() const;
    static FormLink fromMap(const QVariantMap& map);
    // One "ListFormsLinks"/"GetFormLink" record of 13 items.
    static FormLink fromRecord(const QStringList& items, int offset = 0);

    // Whether the logged-in user may see the form through this link. groups: the list of
    // SocialGroupsDatabaseHandler::getAllExcludingGroupsThatHaveAllUsers.
    QCoro::Task<bool> canSeeForm(QList<SocialGroup> groups) const;

    // Catalogue download "ListFormsLinks" version 1: replaces the table.
    static QCoro::Task<> getFromServer();
    // Downloads one link ("GetFormLink"), removes the stored copy and stores it again when active.
    static QCoro::Task<> refreshFormLink(qint64 formLinkId);
};

class FormLinkDatabaseHandler : public TableHandler<FormLinkDatabaseHandler, FormLink> {
public:
    // The table; the first failing insert fails its batch whole.
    static const TableDescription& description();
    QCoro::Task<qint64> add(FormLink link);
    using TableHandler::bulkInsert, TableHandler::deleteAll;
    QCoro::Task<int> deleteByServerId(qint64 serverId);
    QCoro::Task<QList<FormLink>> getIndependentFormLink(qint64 originalFormId);
    QCoro::Task<QList<FormLink>> getActionFormLinks(qint64 originalFormId);
    using TableHandler::getCount;
    // What a download does: every row deleted and the new ones inserted, in one transaction; a
    // failing insert fails it whole and the table stays as it was.
    using TableHandler::replaceAll;
};
