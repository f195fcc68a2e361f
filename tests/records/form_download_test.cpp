#include <gtest/gtest.h>

#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "net/soap_call.h"
#include "records/catalogue_download.h"
#include "records/form.h"
#include "records/form_link.h"
#include "records/form_tables.h"
#include "store/user.h"
#include "support/standin_server.h"

namespace {

class FormDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        openFormTables();
        runTask(server.useForClient());
        User::deviceId = QStringLiteral("device-77");
    }
    QList<qint64> formServerIds() {
        QList<qint64> ids;
        for (const auto& r :
             DatabaseHandler::openDatabase()->query("SELECT serverId FROM forms ORDER BY _id"))
            ids << r.at(0).toLongLong();
        return ids;
    }
    StandinServer server;
};

} // namespace

TEST_F(FormDownloadTest, CataloguesReplaceTheirTables) {
    runTask(Form::getFromServer());
    runTask(FormLink::getFromServer());
    EXPECT_EQ(formServerIds(), QList<qint64>({501, 502, 503}));
    FormDatabaseHandler forms;
    const Form survey = *runTask(forms.getByOriginalFormId(70));
    EXPECT_EQ(survey._id, 1);
    EXPECT_EQ(survey.formName, QStringLiteral("Encuesta de satisfacción"));
    EXPECT_EQ(survey.canOpenMultipleIndependentForms, 1);
    EXPECT_EQ(survey.canShare, 0);
    EXPECT_EQ(runTask(forms.getByOriginalFormId(71))->canShare, 1);

    FormLinkDatabaseHandler links;
    EXPECT_EQ(runTask(links.getCount()), 5); // the download keeps links not in force too
    const auto action = runTask(links.getActionFormLinks(71));
    ASSERT_EQ(action.size(), 2);
    EXPECT_EQ(action.first().socialGroupId, 12);
    EXPECT_EQ(action.first().personId, -1); // empty on the wire

    // A definition that does not parse fails the whole download; a refusal raises its text.
    server.setFixtureRecords(
        "ListForms", {{"600", "1", "Rota", "", "<form><open></form>", "", "", "1", "1", "0", "", "80"}});
    EXPECT_THROW(runTask(Form::getFromServer()), PelmoError);
    server.misbehave("ListFormsLinks", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Dispositivo no autorizado"}}}});
    try {
        runTask(FormLink::getFromServer());
        FAIL();
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Dispositivo no autorizado"));
    }
    // A bad link record fails before the table is touched.
    server.clearMisbehaviour("ListFormsLinks");
    server.setFixtureRecords("ListFormsLinks", {{"1", "70", "x", "", "", "1", "", "", "", "0", "", "", "1"}});
    EXPECT_THROW(runTask(FormLink::getFromServer()), PelmoError);
    EXPECT_EQ(formServerIds(), QList<qint64>({501, 502, 503}));
    EXPECT_EQ(runTask(links.getCount()), 5);
}

TEST_F(FormDownloadTest, SingleRefreshesReplaceOrRemove) {
    // A single refresh carries the whole record in the reply's details, however long it is.
    const QString longSurvey = "<form id=\"70\"><allowSimultaneus>true</allowSimultaneus><fields/>" +
                               QString("<!-- relleno -->").repeated(400) + "</form>";
    server.setFixtureRecords(
        "ListForms",
        {{"501", "3", "Encuesta de satisfacción", "", longSurvey, "", "", "1", "1", "0", "", "70"},
         {"502", "1", "Pedido", "", "<form id=\"71\"><canShare>true</canShare><fields/></form>", "", "", "1",
          "1", "1", "", "71"},
         {"503", "2", "Auditoría de exhibición", "", "<form id=\"72\"><fields/></form>", "", "", "0", "1",
          "0", "", "72"}});
    runTask(Form::getFromServer());
    runTask(FormLink::getFromServer());
    // A second stored version of form 70: the refresh leaves one row, the new one, under a new key.
    FormDatabaseHandler forms;
    Form old = *runTask(forms.getByOriginalFormId(70));
    old.serverId = 499;
    runTask(forms.add(old));
    const Form refreshed = runTask(Form::refreshForm(501));
    EXPECT_EQ(refreshed.formLinkId, -1);
    EXPECT_EQ(refreshed.canOpenMultipleIndependentForms, 1);
    EXPECT_EQ(refreshed.formXML, longSurvey);
    EXPECT_EQ(formServerIds(), QList<qint64>({502, 503, 501}));
    EXPECT_EQ(runTask(forms.getByOriginalFormId(70))->_id, 4);   // one more than the largest left
    EXPECT_THROW(runTask(Form::refreshForm(12345)), PelmoError); // refused: nothing changes
    EXPECT_EQ(runTask(forms.getCount()), 3);

    FormLinkDatabaseHandler links;
    runTask(FormLink::refreshFormLink(904)); // not in force: removed, nothing added
    EXPECT_EQ(runTask(links.getCount()), 4);
    runTask(FormLink::refreshFormLink(902));
    EXPECT_EQ(runTask(links.getCount()), 4);
    const auto action = runTask(links.getActionFormLinks(71));
    ASSERT_EQ(action.size(), 2);
    EXPECT_EQ(action.last().serverId, 902);
    EXPECT_EQ(action.last()._id, 6); // one more than the largest left
}

// A form refreshed while a forms download is being written waits for that write before it lands.
// Signed out in that wait, the form is the ended session's: it lands nowhere, and the refresh says
// why.
TEST_F(FormDownloadTest, AFormRefreshedForASessionSignedOutMeanwhileIsNotStored) {
    std::atomic<bool> staging{false};
    std::atomic<bool> hold{true};
    catalogue::setStagingHookForTesting([&](sql::Database&, const QString&) {
        staging = true;
        while (hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    bool downloadDone = false;
    std::exception_ptr downloadError;
    auto download = detail::captureOutcome(Form::getFromServer(), downloadError, downloadDone);
    ASSERT_TRUE(waitUntil([&] { return staging.load(); }));

    std::atomic<bool> answered{false};
    soap::setReceiveObserverForTesting([&] { answered = true; });
    bool refreshDone = false;
    QString refreshFailure;
    auto refresh = [&]() -> QCoro::Task<> {
        try {
            co_await Form::refreshForm(501);
        } catch (...) {
            refreshFailure = currentErrorText();
        }
        refreshDone = true;
    };
    auto running = refresh();
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }));
    soap::setReceiveObserverForTesting({});
    // The answer read and waiting for the download's write.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(refreshDone);
    runTask(User::clearUserVariables()); // the sign-out's own step

    hold = false;
    ASSERT_TRUE(waitUntil([&] { return refreshDone && downloadDone; }));
    catalogue::setStagingHookForTesting({});
    EXPECT_EQ(refreshFailure, QStringLiteral("The session ended before the form was stored"));
    EXPECT_EQ(formServerIds(), QList<qint64>());
}
