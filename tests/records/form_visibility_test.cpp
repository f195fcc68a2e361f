/*
 * Checks who may see a form link, first by asking links directly with a group list held in memory,
 * then by searching stored forms, links and groups for an action. Both tests set User::personId
 * before asking, because links meant for one person are matched against that static value.
 */
#include <gtest/gtest.h>

#include "records/form.h"
#include "records/form_link.h"
#include "records/form_tables.h"
#include "records/social_group.h"
#include "store/user.h"

namespace {
SocialGroup group(qint64 serverId, qint64 belongs) {
    SocialGroup g;
    g.serverId = serverId;
    g.belongsToGroup = belongs;
    g.includeAllUsersFromCompany = 0;
    return g;
}
// The -1 defaults stand for no group and no person, so each case gives just the id its audience
// needs.
FormLink link(qint64 serverId, qint64 form, qint64 who, qint64 group = -1, qint64 person = -1,
              const QString& guid = {}) {
    FormLink l;
    l.serverId = serverId;
    l.originalFormId = form;
    l.whoCanSeeForm = who;
    l.socialGroupId = group;
    l.personId = person;
    l.howToShowForm = 3;
    l.actionGUID = guid;
    l.active = 1;
    return l;
}
} // namespace

// Audience 1 admits everyone, 2 needs a listed group whose belongsToGroup is 1, and 3 needs the
// link's personId to equal the user's, here 101. An id that matches nothing hides the link.
TEST(FormLinkVisibility, EachAudienceSeesItsOwnLinks) {
    User::personId = 101;
    const QList<SocialGroup> groups{group(12, 1), group(13, 0)};
    struct Case {
        FormLink link;
        bool visible;
    };
    const Case cases[] = {
        {link(1, 70, 1), true},          {link(2, 70, 2, 12), true},
        {link(3, 70, 2, 13), false}, // the user's copy of the group says not a member
        {link(4, 70, 2, 15), false}, // a group not in the list (company-wide ones are left out)
        {link(5, 70, 3, -1, 101), true}, {link(6, 70, 3, -1, 102), false},
        {link(7, 70, -1), false}, // empty on the wire: nobody
    };
    for (const auto& c : cases)
        EXPECT_EQ(runTask(c.link.canSeeForm(groups)), c.visible) << c.link.serverId;
}

TEST(FormLinkVisibility, ActionFindsItsFormsInNameOrder) {
    openFormTables();
    User::personId = 101;
    auto* db = DatabaseHandler::openDatabase();
    // Both groups count the user as a member, so it is includeAllUsersFromCompany that hides link
    // 904, which points to group 7.
    db->exec("INSERT INTO socialGroups (serverId, name, belongsToGroup, includeAllUsersFromCompany) VALUES "
             "(12, 'Ventas', 1, 0), (7, 'Todos', 1, 1)");
    FormDatabaseHandler forms;
    for (auto [id, name] : {std::pair{70, "Zeta"}, {71, "Alfa"}, {72, "Media"}, {73, "Oculta"}}) {
        Form f;
        // Server ids run from 470 to 473, apart from form ids 70 to 73, so matching links on the
        // wrong id would find nothing.
        f.serverId = id + 400;
        f.originalFormId = id;
        f.formName = QString::fromUtf8(name);
        f.published = 1;
        runTask(forms.add(f));
    }
    FormLinkDatabaseHandler links;
    runTask(links.add(link(901, 70, 1, -1, -1, "AB-cd")));
    runTask(links.add(link(902, 71, 2, 12, -1, "ab-CD")));
    runTask(links.add(link(903, 72, 3, -1, 102, "ab-cd"))); // another person's
    runTask(links.add(link(904, 73, 2, 7, -1, "ab-cd")));   // a company-wide group: never shown
    runTask(links.add(link(905, 72, 1, -1, -1, "other")));

    // The GUIDs of links 901 and 902 differ from the argument in letter case only and still match.
    const auto found = runTask(forms.findFormsLinkedToAction("ab-cd"));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].formName, QStringLiteral("Alfa"));
    // The search fills formLinkId with the server id of the link that led to the form.
    EXPECT_EQ(found[0].formLinkId, 902);
    EXPECT_EQ(found[1].formName, QStringLiteral("Zeta"));
    EXPECT_EQ(found[1].formLinkId, 901);
    EXPECT_TRUE(runTask(forms.findFormsLinkedToAction(QString())).isEmpty());
}
