// Rows the server planted under the program's next numbers and at the top of their ranges, over
// the real push link, and what an earlier version let into the store: the seller still creates a
// visit (the new activity screen), an independent form (the forms screen), a visit's form and a
// queued import, each landing once and reaching the stand-in once.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/notices.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_engine.h"
#include "records/form.h"
#include "records/form_instance.h"
#include "records/form_link.h"
#include "records/import_entity_queue.h"
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "screens/agenda/add_individual_visit_activity.h"
#include "screens/agenda/add_visit_activity.h"
#include "screens/forms/independent_forms.h"
#include "screens/shell/shell_routes.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/recording_opener.h"
#include "support/seller_rows.h"
#include "support/server_queries.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {
const QString S = QStringLiteral("!~]");
const QDate kToday(2024, 5, 13);

class PlantedNumbers : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        FormEngine::signOut();
        storeSellerRows(*db, {"visits", "visitCategories", "people", "pointsOfSales", "socialGroups",
                              "formFields", "forms", "formLinks", "formInstances", "importEntityQueue"});
        // A visit of the day, as the agenda's download stores it.
        Visit day;
        day.serverId = 9001;
        day.categoryId = 3;
        day.posId = 1001;
        day.description = QStringLiteral("Visita de pedido");
        runTask(VisitDatabaseHandler().add(day));
        addForm(1, QStringLiteral("Encuesta"), 10, 1);
        addForm(2, QStringLiteral("Pedido"), 20, 3);

        runTask(server.useForClient());
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        User::deviceId = QStringLiteral("device-1");
        User::personId = 101;
        User::canAddPastExtraroute = 1;
        User::companyLogin = QStringLiteral("demo");
        Notices::setSink([](const Notice&) {});
        runTask(SocketCommunication::connectToServerAsync());
        ASSERT_TRUE(
            waitUntil([&] { return server.pushStatus().value("registrations").toArray().size() == 1; }));
        Clock::setNow(QDateTime(kToday, QTime(9, 0)));
        FormScreenOpener::setInstance(std::make_unique<RecordingOpener>(&opened));
        window.pages()->open(new QWidget);
        window.show();
    }
    void TearDown() override {
        FormScreenOpener::setInstance(nullptr);
        Clock::setNow({});
        Notices::setSink({});
        SocketCommunication::resetForTesting();
        FormEngine::signOut();
    }

    // A published form and one link of it (`how` 1: independent, 3: in a visit).
    static void addForm(qint64 id, const QString& name, qint64 linkId, qint64 how) {
        Form f;
        f.serverId = id;
        f.originalFormId = id;
        f.formVersion = 4;
        f.formName = name;
        f.formXML = QStringLiteral("<form/>");
        f.published = 1;
        f.active = 1;
        FormDatabaseHandler forms;
        runTask(forms.add(f));
        FormLink link;
        link.serverId = linkId;
        link.originalFormId = id;
        link.whoCanSeeForm = 1;
        link.howToShowForm = how;
        link.active = 1;
        FormLinkDatabaseHandler links;
        runTask(links.add(link));
    }

    // The server's query over the push link; its answer after the query id.
    QString ask(const QString& statement) { return askOverPush(server, ++id, statement); }

    // A filled instance, queued and sent as the form screen's send button does.
    FormInstance sendFilled(FormInstance instance, const QString& value) {
        instance.pendingToSend = 1;
        instance.formXML = QStringLiteral("<form><v>%1</v></form>").arg(value);
        FormInstanceDatabaseHandler handler;
        runTask(handler.update(instance));
        runTask(FormInstance::sendPendingItemsToServer());
        return instance;
    }

    qint64 count(const QString& sql) { return db->query(sql).first().at(0).toLongLong(); }

    sql::Database* db = nullptr;
    StandinServer server;
    MainWindow window;
    QList<ShowFormArgs> opened;
    qint64 id = 8000;
};
} // namespace

TEST_F(PlantedNumbers, TheSellerCreatesAVisitFormsAndAnImportOverRowsPlantedUnderItsNumbers) {
    // The next visit number, with its placeholder and the next one's taken; a visit at the top of
    // the range. SQLite's counters of the program's tables are not the server's to move.
    const qint64 next =
        count("SELECT max(coalesce((SELECT max(localId) FROM visits), -1), coalesce((SELECT CAST(value AS "
              "INTEGER) FROM pelmo_own_settings WHERE key = 'visitLocalIdsGiven'), -1)) + 1");
    const auto placeholder = [](qint64 n) { return QString::number(-1'000'000'000 - n); };
    struct Plant {
        QString statement;
        QString answer; // its start
    };
    const QList<Plant> plants{
        {QStringLiteral("INSERT INTO visits (localId, serverId) VALUES (%1, %2)")
             .arg(next)
             .arg(placeholder(next + 1)),
         "SUCCESS" + S},
        {"INSERT INTO visits (localId, serverId) VALUES (NULL, " + placeholder(next) + ")", "SUCCESS" + S},
        {"INSERT INTO visits (localId, serverId) VALUES (9223372036854775807, 77)", "SUCCESS" + S},
        {"INSERT INTO formInstances (localId, visitId) VALUES (9223372036854775807, -8)",
         "ERROR" + S +
             "Exception: SQL Error: not authorized: the counter of formInstances is the program's own"},
        {"INSERT INTO importEntityQueue (_id, token, xml) VALUES (9223372036854775807, 't', '<x/>')",
         "ERROR" + S +
             "Exception: SQL Error: not authorized: the counter of importEntityQueue is the program's "
             "own"},
        {"DELETE FROM importEntityQueue", "SUCCESS" + S},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.statement.toStdString());
        const QString answer = ask(p.statement);
        EXPECT_TRUE(answer.startsWith(p.answer)) << answer.toStdString();
    }
    EXPECT_EQ(count("SELECT count(*) FROM visits WHERE serverId <> 9001"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM formInstances"), 0);
    // What an earlier version let in: a form at the top of the range, the queue's counter at its
    // maximum.
    sql::Database older(DatabaseHandler::databasePath());
    older.exec("INSERT INTO formInstances (localId, visitId) VALUES (9223372036854775807, -8)");
    older.exec("INSERT INTO importEntityQueue (_id, token, xml) VALUES (9223372036854775807, 't', '<x/>')");
    older.exec("DELETE FROM importEntityQueue");

    // A visit, through the new activity screen.
    const qint64 localId = runTask(AddVisitActivity::storePlaceholder(QDateTime(kToday, QTime(9, 0))));
    ASSERT_EQ(localId, next + 2); // past both planted numbers
    QPointer<AddVisitActivity> screen = new AddVisitActivity(localId, [] {});
    window.pages()->open(screen);
    auto* tab = qobject_cast<AddIndividualVisitActivity*>(screen->currentTabWidget());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tab->setupsFinished() >= 1; }));
    runTask(tab->descriptionField->setProperty(QStringLiteral("value"), QStringLiteral("Visita sembrada")));
    EXPECT_TRUE(runTask(screen->addVisit()));
    const QStringList visits = server.uploads(QStringLiteral("addVisitV2"));
    ASSERT_EQ(visits.size(), 1);
    EXPECT_TRUE(visits.first().contains("Visita sembrada")) << visits.first().toStdString();

    // An independent form, through the forms screen.
    auto* forms = qobject_cast<IndependentForms*>(ShellRoutes::independentForms());
    ASSERT_NE(forms, nullptr);
    window.pages()->open(forms);
    ASSERT_TRUE(waitUntil([forms] { return !forms->isLoading(); }));
    ASSERT_NE(forms->row(QStringLiteral("Encuesta")), nullptr);
    forms->row(QStringLiteral("Encuesta"))->tap();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    FormInstanceDatabaseHandler instances;
    const auto independent = runTask(instances.getById(opened.first().localId));
    ASSERT_TRUE(independent);
    const FormInstance sentIndependent = sendFilled(*independent, QStringLiteral("independiente"));

    // A form of the day's visit, as its action opens it.
    const FormInstance inVisit = runTask(FormInstance::createForVisit(2, 20, 9001));
    ASSERT_GT(inVisit.localId, 0);
    const FormInstance sentInVisit = sendFilled(inVisit, QStringLiteral("en visita"));

    // A queued import, sent once the server answers.
    const QList<qint64> queued =
        runTask(ImportEntityQueue::add(QStringLiteral("tok-805"), QStringLiteral("Error al enviar"),
                                       {QStringLiteral("<producto>P1</producto>")}));
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(count("SELECT count(*) FROM importEntityQueue"), 1);
    runTask(ImportEntityQueue::sendPendingToServer());

    // Each landed once, under a number of its own, and reached the server once.
    EXPECT_NE(sentIndependent.localId, sentInVisit.localId);
    for (qint64 n : {sentIndependent.localId, sentInVisit.localId})
        EXPECT_TRUE(n > 0 && n < 9223372036854775807) << n;
    // Sent, they left the device.
    EXPECT_EQ(count("SELECT count(*) FROM formInstances WHERE localId <> 9223372036854775807"), 0);
    const QJsonArray receipts = server.control("formInstances").toObject().value("receipts").toArray();
    QStringList received;
    for (const auto& r : receipts)
        received << r.toObject().value("uniqueId").toString();
    received.sort();
    QStringList sent{sentIndependent.uniqueId, sentInVisit.uniqueId};
    sent.sort();
    EXPECT_EQ(received, sent);
    const QJsonArray imports = server.control("importEntities").toObject().value("imports").toArray();
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports.first().toObject().value("xml").toString(), "<producto>P1</producto>");
    EXPECT_EQ(count("SELECT count(*) FROM importEntityQueue"), 0);
    EXPECT_EQ(server.uploads(QStringLiteral("addVisitV2")).size(), 1);
}
