// Which forms a user may see, and through which link.
#include "core/text_clip.h"
#include "records/form.h"
#include "records/form_link.h"
#include "records/social_group.h"
#include "store/user.h"

// Decides from the link, the given groups and User::personId alone, without a database query.
// Values other than 1, 2 and 3 hide the form.
QCoro::Task<bool> FormLink::canSeeForm(QList<SocialGroup> groups) const {
    switch (whoCanSeeForm) {
    case 1:
        co_return true;
    case 2:
        // Being listed is not enough: the matching group must also have belongsToGroup 1.
        for (const auto& g : groups)
            if (g.serverId == socialGroupId && g.belongsToGroup == 1)
                co_return true;
        co_return false;
    case 3:
        // With no person id known the link stays hidden; has_value must come first, since an empty
        // optional may not be dereferenced.
        co_return User::personId.has_value() && *User::personId == personId;
    default:
        co_return false;
    }
}

QCoro::Task<qint64> FormDatabaseHandler::mustBeTriggeredByFormLink(qint64 originalFormId, QString actionGuid,
                                                                   QList<SocialGroup> groups) {
    FormLinkDatabaseHandler linkHandler;
    const QList<FormLink> links = co_await linkHandler.getActionFormLinks(originalFormId);
    // Both sides are lowered, so "AB-1" matches "ab-1".
    const QString wanted = actionGuid.toLower();
    for (const auto& link : links) {
        const bool visible = co_await link.canSeeForm(groups);
        if (visible && link.actionGUID.toLower() == wanted)
            co_return link.serverId;
    }
    // Means that no visible link matched; findFormsLinkedToAction relies on this value.
    co_return -1;
}

QCoro::Task<QList<Form>> FormDatabaseHandler::findFormsLinkedToAction(QString actionGuid) {
    const QList<Form> published = co_await getAllPublishedForms();
    SocialGroupsDatabaseHandler groupHandler;
    // Loaded once and reused for each form.
    const QList<SocialGroup> groups = co_await groupHandler.getHeads(false, TextClip::rowHead); // by id only
    QList<Form> found;
    for (const auto& form : published) {
        const qint64 linkId = co_await mustBeTriggeredByFormLink(form.originalFormId, actionGuid, groups);
        if (linkId != -1) {
            // The copy records which link offered the form.
            Form offered = form;
            offered.formLinkId = linkId;
            found << offered;
        }
    }
    co_return found;
}
