// People and social groups: their downloads from the stand-in company and their table handlers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/directory_path.h"
#include "records/person.h"
#include "records/social_group.h"
#include "store/database_handler.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
// A missing name becomes "<null>", so it cannot be mistaken for an empty one in the comparisons.
QStringList names(const QList<SocialGroup>& groups) {
    QStringList out;
    for (const auto& g : groups)
        out << g.name.value_or("<null>");
    return out;
}
} // namespace

TEST(People, DownloadFillsTheDirectoryInWireOrder) {
    LogCapture log;
    StandinServer server;
    runTask(server.useForClient());
    runTask(Person::getFromServer());

    PersonDatabaseHandler handler;
    const QList<Person> all = runTask(handler.getAll());
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(runTask(handler.getCount()), 5);
    // The local keys run from 1 in the order of the reply, apart from the server ids such as 101.
    // Everyone starts as no favorite.
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]._id, i + 1);
        EXPECT_EQ(all[i].favorite, 0);
    }
    const auto laura = runTask(handler.getById(101));
    ASSERT_TRUE(laura);
    EXPECT_EQ(laura->name, "Laura Gómez");
    EXPECT_EQ(laura->jobTitle, "Asesora comercial");
    EXPECT_EQ(laura->cellPhone, "+573001234567");
    EXPECT_EQ(laura->fixedPhone, "6017654321");
    EXPECT_EQ(laura->email, "demo@pelmo.co");
    EXPECT_EQ(laura->GCM_DeviceID, "");
    EXPECT_EQ(laura->personName, "EMP-0101");
    EXPECT_EQ(laura->imageURL, "http://127.0.0.1:8480/images/people/101.jpg");
    // An unknown id gives an empty result, not an error.
    EXPECT_FALSE(runTask(handler.getById(999)));

    // deleteAll() returns the number of rows it removed.
    EXPECT_EQ(runTask(handler.deleteAll()), 5);
    EXPECT_EQ(runTask(handler.getCount()), 0);
}

TEST(People, FromMapRaisesOnAValueOfAnotherKind) {
    auto* db = runTask(DatabaseHandler::database());
    // SQLite stores a text that is no number even in an integer column, so the wrong kind is
    // noticed only when the row is read.
    db->exec("INSERT INTO people (serverId, name) VALUES ('abc', 'Ana')");
    EXPECT_THROW(runTask(PersonDatabaseHandler().getAll()), PelmoError);
}

TEST(People, PersonFileNameMakesItsDirectory) {
    const QString dir = DirectoryPath::getApplicationDocumentsDirectoryPath() + "/pelmo/users";
    // The directory must be missing at first, or the last check would prove nothing.
    EXPECT_FALSE(QFileInfo::exists(dir));
    // Asking for the name is enough to create the directory; the picture itself need not exist.
    EXPECT_EQ(Person::personFileName(17), dir + "/user_17.jpg");
    EXPECT_TRUE(QFileInfo(dir).isDir());
}

TEST(SocialGroups, DownloadReadsOnlyExactTrueAsCompanyWide) {
    StandinServer server;
    runTask(server.useForClient());
    // The spellings "True", "true" and "TRUE" differ only in case. Just the first makes a group
    // company-wide, so Norte and Centro are stored with 0.
    server.setFixture("ListSocialGroups", "7!~]Toda la compañía!~]1!~]True!~]"
                                          "12!~]Norte!~]1!~]true!~]"
                                          "13!~]Bodega!~]0!~]False!~]"
                                          "15!~]Centro!~]1!~]TRUE!~]");
    runTask(SocialGroup::getFromServer());
    EXPECT_EQ(server.requests("ListSocialGroups")
                  .last()
                  .toObject()
                  .value("params")
                  .toObject()
                  .value("version")
                  .toString(),
              "2");

    SocialGroupsDatabaseHandler handler;
    const auto all = runTask(handler.getAll());
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0]._id, 1);
    EXPECT_EQ(all[0].includeAllUsersFromCompany, 1);
    EXPECT_EQ(all[1].includeAllUsersFromCompany, 0);
    EXPECT_EQ(all[2].belongsToGroup, 0);
    EXPECT_EQ(runTask(handler.getCount()), 4);
    // Lists the groups whose flag is 0, in the order they were stored.
    EXPECT_EQ(names(runTask(handler.getAllExcludingGroupsThatHaveAllUsers())),
              QStringList({"Norte", "Bodega", "Centro"}));
    // The company-wide group leads although its name sorts last; the others follow by name. Bodega
    // is listed too, so membership does not filter.
    EXPECT_EQ(names(runTask(handler.getAllIncludingSocialGroupsThatIncludeAllUsersFromCompany())),
              QStringList({"Toda la compañía", "Bodega", "Centro", "Norte"}));

    // A non-integer membership fails the download and keeps the groups.
    server.setFixture("ListSocialGroups", "20!~]Nuevo!~]si!~]False!~]");
    EXPECT_THROW(runTask(SocialGroup::getFromServer()), PelmoError);
    EXPECT_EQ(runTask(handler.getCount()), 4);
}

TEST(SocialGroups, ListsOfAnEmptyTableAndNullFlags) {
    SocialGroupsDatabaseHandler handler;
    EXPECT_TRUE(runTask(handler.getAll()).isEmpty());
    EXPECT_TRUE(runTask(handler.getAllExcludingGroupsThatHaveAllUsers()).isEmpty());
    EXPECT_TRUE(runTask(handler.getAllIncludingSocialGroupsThatIncludeAllUsersFromCompany()).isEmpty());
    EXPECT_EQ(runTask(handler.getCount()), 0);

    // The flag is left unset and is stored as null.
    SocialGroup g;
    g.serverId = 3;
    g.name = QStringLiteral("Sin marca");
    runTask(handler.bulkInsert({g}));
    const auto all = runTask(handler.getAll());
    ASSERT_EQ(all.size(), 1);
    EXPECT_FALSE(all[0].includeAllUsersFromCompany);
    // Null is not the same as 0: a group with an unknown flag is left out of this list, although
    // getAll() returns it.
    EXPECT_TRUE(runTask(handler.getAllExcludingGroupsThatHaveAllUsers()).isEmpty());
}
