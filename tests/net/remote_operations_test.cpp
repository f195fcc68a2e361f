// Every remote operation as the stand-in server receives it, and the operations with result
// handling of their own (time ranges, visit scheduling).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "net/soap_call.h"
#include "net/webservice_helper.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {

// "name=value" of each argument element, in order.
QStringList arguments(const QJsonObject& request) {
    // A request without a paramList reads as an empty array, so a missing list shows up as a
    // failed comparison and not as a crash.
    QStringList out;
    for (const auto& p : request.value("paramList").toArray())
        out << p.toObject().value("name").toString() + "=" + p.toObject().value("value").toString();
    return out;
}

// Google Test builds a new fixture for each test, so recorded requests, scripted misbehaviour and
// captured log lines start afresh. The log is declared before the server and is therefore
// destroyed after it.
class RemoteOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before any operation, since it directs the client to this server.
        runTask(server.useForClient());
        // Static state that supplies the imei for operations which take no device argument, such
        // as refreshVisits and scheduleVisit; those with one send "dev-1" in the table below, so
        // the two sources can be told apart.
        User::deviceId = QStringLiteral("dev-9");
    }
    // Needs at least one recorded request, as last() on an empty array is not allowed.
    QJsonObject last() { return server.requests().last().toObject(); }
    // Scripts the answer for a single call of the named operation, so it must be set again before
    // each call that depends on it.
    void reply(const QString& op, const QJsonObject& r) {
        server.misbehave(op, "reply", {{"reply", r}, {"times", 1}});
    }

    LogCapture log;
    StandinServer server;
};

} // namespace

// Each row makes one call and compares path, operation name and the full argument list, so a
// missing, extra or reordered element fails. Operations under the command path carry the "web:"
// prefix on their arguments; those under the init path have none.
TEST_F(RemoteOperationsTest, EachOperationSendsItsElementsInOrder) {
    struct Case {
        std::function<void()> call;
        QString path;
        QString method;
        QStringList args;
    };
    const QString cmd = "/webservices/SecureMobileCommandsManagement.asmx";
    const QString init = "/init/mobile.asmx";
    // The first row pins the month-first, twelve-hour form: 5 March 2024 at 14:30 goes out as
    // 03/05/2024 02:30 PM. The text dates in the last two rows are day-first, so 05/03/2024 gives
    // day 05 and month 03, with leading zeros kept.
    const QList<Case> cases{
        {[] { runTask(WebServiceHelper::refreshVisits(QDateTime(QDate(2024, 3, 5), QTime(14, 30)))); },
         cmd,
         "ListVisitsWithFillInfoV3",
         {"web:imei=dev-9", "web:selectedDate=03/05/2024 02:30 PM", "web:daysToLook=0",
          "web:separatorString=!~]", "web:pageToFetch=0", "web:rowsPerPage=200"}},
        {[] { runTask(WebServiceHelper::refreshExecutedActionsForVisit("dev-1", 77)); },
         init,
         "ListExecutedActionsForVisit",
         {"imei=dev-1", "visitId=77", "separatorString=!~]"}},
        {[] { runTask(WebServiceHelper::getSuggestedOrder("DEMO & Cía", 501)); },
         init,
         "GetSuggestedOrder",
         {"companyName=DEMO & Cía", "customerPOSId=501"}},
        {[] { runTask(WebServiceHelper::checkOrderFormHasConfiguration(31)); },
         init,
         "CheckOrderFormHasConfiguration",
         {"formId=31"}},
        {[] { runTask(WebServiceHelper::refreshForm("dev-1", 12)); },
         cmd,
         "GetForm",
         {"web:imei=dev-1", "web:formId=12", "web:separatorString=!~]"}},
        {[] { runTask(WebServiceHelper::refreshFormLink("dev-1", 13)); },
         cmd,
         "GetFormLink",
         {"web:imei=dev-1", "web:formLinkId=13", "web:separatorString=!~]"}},
        {[] { runTask(WebServiceHelper::retrieveFromServer("GetMobileActions", "dev-1", 3)); },
         init,
         "GetMobileActions",
         {"imei=dev-1", "version=3"}},
        {[] {
             // With no reply scripted, the answer makes getTimeRanges raise. The request has been
             // recorded by then, and that is all this row compares.
             EXPECT_THROW(runTask(WebServiceHelper::getTimeRanges("05/03/2024", "G1", "60")),
                          RemoteException);
         },
         cmd,
         "GetAvailableTimeRanges",
         {"web:imei=dev-9", "web:day=05", "web:month=03", "web:year=2024", "web:group=G1",
          "web:duration=60"}},
        {[] {
             // The time after the date is dropped, and the start time loses its seconds: 14:30:00
             // is sent as 14:30.
             runTask(WebServiceHelper::scheduleVisit("05/03/2024 14:30", "G1", "60", "14:30:00", "501",
                                                     "Revisión & góndola", "4"));
         },
         cmd,
         "ScheduleVisit",
         {"web:imei=dev-9", "web:day=05", "web:month=03", "web:year=2024", "web:group=G1", "web:duration=60",
          "web:startTime=14:30", "web:posId=501", "web:description=Revisión & góndola", "web:categoryId=4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        c.call();
        // Read right after the call, so the operation under test has to be the newest request.
        const QJsonObject req = last();
        EXPECT_EQ(req.value("path").toString(), c.path);
        EXPECT_EQ(req.value("operation").toString(), c.method);
        EXPECT_EQ(arguments(req), c.args);
    }
    // The argument list above holds decoded values, so it cannot show escaping. The raw body can:
    // the ampersand must be written as &amp; for the XML to be well formed.
    EXPECT_TRUE(server.requests("ScheduleVisit")
                    .last()
                    .toObject()
                    .value("body")
                    .toString()
                    .contains("<web:description>Revisión &amp; góndola</web:description>"));
}

// Covers both accepted date forms and the splitting of the comma-separated reply into ranges.
TEST_F(RemoteOperationsTest, TimeRangesDateWithOrWithoutTime) {
    reply("GetAvailableTimeRanges", {{"success", true}, {"objects", "08:00-09:00,09:00-10:00"}});
    EXPECT_EQ(runTask(WebServiceHelper::getTimeRanges("05/03/2024 14:30", "G1", "60")),
              QStringList({"08:00-09:00", "09:00-10:00"}));
    EXPECT_TRUE(arguments(last()).contains("web:day=05"));
    // Splitting an empty string in Qt normally yields one empty entry, so "no ranges" has to be
    // handled apart to give an empty list.
    reply("GetAvailableTimeRanges", {{"success", true}, {"objects", ""}});
    EXPECT_TRUE(runTask(WebServiceHelper::getTimeRanges("05/03/2024", "G1", "60")).isEmpty());

    // A date that reads neither way raises before anything is sent.
    const qsizetype before = server.requests().size();
    EXPECT_THROW(runTask(WebServiceHelper::getTimeRanges("2024-03-05", "G1", "60")), PelmoError);
    EXPECT_EQ(server.requests().size(), before);
}

// Status failures and refusals by the service share the prefix "Exception: Error: Exception: ",
// followed by the code or the details; a lost connection reads "Exception: Error de red: "
// instead.
TEST_F(RemoteOperationsTest, TimeRangesRaiseTheirFailures) {
    // Turns the exception into its text so that one comparison checks both that it was raised and
    // how it reads. An exception of another type is not caught here and fails the test.
    auto raised = [](const char* date = "05/03/2024") {
        try {
            runTask(WebServiceHelper::getTimeRanges(date, "G1", "60"));
        } catch (const RemoteException& e) {
            return e.toString();
        }
        return QStringLiteral("<nothing raised>");
    };
    server.misbehave("GetAvailableTimeRanges", "status",
                     {{"status", 500}, {"body", "<html>caido</html>"}, {"times", 1}});
    EXPECT_EQ(raised(), "Exception: Error: Exception: 500");
    EXPECT_TRUE(log.contains("<html>caido</html>")); // the body of a status failure is logged
    reply("GetAvailableTimeRanges", {{"success", false}, {"details", "Sin cupo"}});
    EXPECT_EQ(raised(), "Exception: Error: Exception: Sin cupo");
    // Comes last because no scripted reply can be delivered once the server is down.
    server.stop();
    EXPECT_EQ(raised(), "Exception: Error de red: Connection refused");
}

// Unlike getTimeRanges, a failure on the server or the network comes back as a result with a
// message. Only input that cannot be read raises.
TEST_F(RemoteOperationsTest, ScheduleVisitAnswersWithAMap) {
    auto schedule = [] {
        return runTask(
            WebServiceHelper::scheduleVisit("05/03/2024", "G1", "60", "14:30:00", "501", "x", "4"));
    };
    reply("ScheduleVisit", {{"success", true}, {"objects", "Visita 9001 creada"}});
    auto r = schedule();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "Visita 9001 creada");
    // Empty details must leave the message unset, not set to an empty string, so callers can tell
    // that no reason was given.
    reply("ScheduleVisit", {{"success", false}, {"details", ""}});
    r = schedule();
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.message.has_value());
    reply("ScheduleVisit", {{"success", false}, {"details", "Horario ocupado"}});
    EXPECT_EQ(schedule().message, "Horario ocupado");
    server.misbehave("ScheduleVisit", "status", {{"status", 503}, {"times", 1}});
    EXPECT_EQ(schedule().message, "Error: 503");
    server.misbehave("ScheduleVisit", "malformed", {{"times", 1}});
    // Dereferences the optional, so this case relies on a malformed answer producing a message.
    // Only the start is compared, leaving the parser's own wording open.
    EXPECT_TRUE(schedule().message->startsWith("Error: XML error"));

    // A start time that does not read as HH:mm:ss raises before anything is sent.
    const qsizetype before = server.requests().size();
    // The date is valid here, so the start time alone causes the exception.
    EXPECT_THROW(
        runTask(WebServiceHelper::scheduleVisit("05/03/2024", "G1", "60", "dos pm", "501", "x", "4")),
        PelmoError);
    EXPECT_EQ(server.requests().size(), before);

    server.stop();
    EXPECT_EQ(schedule().message, "Error de red: Connection refused");
}

// Both replies succeed and carry distinct marker texts, because one log capture serves the whole
// test. The body of GetForm must stay out of the log, while that of CheckOrderFormHasConfiguration
// must appear.
TEST_F(RemoteOperationsTest, ResponseBodiesAreLoggedOnlyWhereTheOperationSaysSo) {
    reply("GetForm", {{"success", true}, {"objects", "forma-no-se-registra"}});
    runTask(WebServiceHelper::refreshForm("dev-1", 1));
    EXPECT_FALSE(log.contains("forma-no-se-registra"));
    reply("CheckOrderFormHasConfiguration", {{"success", true}, {"objects", "config-se-registra"}});
    runTask(WebServiceHelper::checkOrderFormHasConfiguration(1));
    EXPECT_TRUE(log.contains("config-se-registra"));
}
