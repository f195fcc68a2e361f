// Downloads of the master-data catalogues from the stand-in company server.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "records/attendance_status.h"
#include "records/invoice.h"
#include "records/mobile_action.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/state_machine.h"
#include "records/visit_category.h"
#include "records/warehouse.h"
#include "screens/shell/login_page.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/masterdata_tables.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"

namespace {

using Download = std::function<QCoro::Task<>()>;

// Gives the first column of the first row as text, so any check can be compared with one string.
// The two markers keep apart cases that would otherwise look alike: a query without rows gives
// "<no row>", a null value gives "NULL".
QString one(sql::Database* db, const QString& sqlText) {
    const auto rows = db->query(sqlText);
    // Must come before first(), which may not be called on an empty list.
    if (rows.isEmpty())
        return QStringLiteral("<no row>");
    const QVariant v = rows.first().at(0);
    // An invalid QVariant would turn into an empty string, and a null column could then pass for
    // an empty text.
    return v.isValid() ? v.toString() : QStringLiteral("NULL");
}

class CatalogueDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        db = openMasterDataDatabase();
        runTask(server.useForClient());
        // The product request is later expected to carry this very text as its imei parameter.
        User::deviceId = QStringLiteral("dev-md-1");
    }
    StandinServer server;
    sql::Database* db = nullptr;
};

// Runs every catalogue through the same steps: empty the table, download, count the rows, then ask
// one query whose answer depends on how the fields were converted. A catalogue with several
// conversion rules appears in several cases.
TEST_F(CatalogueDownloads, EveryCatalogueFillsItsTableWithTheKindsOfItsFields) {
    // The check folds several facts into one string. typeof() shows the stored kind beside the
    // value, so "real 0.0" fails for a text "0.0". group_concat over an ordered subquery lists a
    // flag row by row: "11100" means that the first three of five categories are active. A null
    // operand makes a whole || expression null, hence the ifnull around columns that may be null.
    struct Case {
        const char* what;
        Download download;
        const char* table;
        int rows;
        // A query on the table and the answer the field kinds give.
        const char* check;
        const char* expected;
    } cases[] = {
        {"categories: flag true in any case", [] { return VisitCategory::getFromServer(); },
         "visitCategories", 5,
         "SELECT group_concat(active, '') FROM (SELECT active FROM visitCategories ORDER BY _id)", "11100"},
        {"nodes, keys in wire order", [] { return StateMachineNode::getFromServer(); }, "stateMachineNodes",
         11,
         "SELECT group_concat(_id || ':' || serverId, ' ') FROM (SELECT * FROM stateMachineNodes ORDER BY "
         "_id LIMIT 3)",
         "1:1 2:2 3:3"},
        {"links: only exactly False is 0", [] { return StateMachineLink::getFromServer(); },
         "stateMachineLinks", 19,
         "SELECT group_concat(mustBeNearCustomer, '') FROM (SELECT * FROM stateMachineLinks ORDER BY _id "
         "LIMIT 4)",
         "1010"},
        {"links: empty distance -1, empty position 0", [] { return StateMachineLink::getFromServer(); },
         "stateMachineLinks", 19,
         "SELECT maxDistanceFromCustomer || ' ' || typeof(maxLatitude) || ' ' || maxLatitude FROM "
         "stateMachineLinks "
         "WHERE serverId = 102",
         "-1 real 0.0"},
        {"links: a real position", [] { return StateMachineLink::getFromServer(); }, "stateMachineLinks", 19,
         "SELECT maxDistanceFromCustomer || ' ' || maxLatitude FROM stateMachineLinks WHERE serverId = 101",
         "150 4.6097102"},
        {"prerequisites", [] { return LinkPrerequisite::getFromServer(); }, "prerequisiteLinks", 6,
         "SELECT count(*) FROM prerequisiteLinks WHERE localId = serverId", "6"},
        {"points of sale: no bar in addresses", [] { return PointOfSale::getFromServer(); }, "pointsOfSales",
         40, "SELECT Address FROM pointsOfSales WHERE serverId = 1003", "Carrera 10  Local 3"},
        {"points of sale: bonifica flag true in any case", [] { return PointOfSale::getFromServer(); },
         "pointsOfSales", 40,
         "SELECT group_concat(bonifica, '') FROM (SELECT bonifica FROM pointsOfSales ORDER BY _id LIMIT 5)",
         "10011"},
        {"products: server id int or none", [] { return Product::getFromServer(); }, "products", 300,
         "SELECT count(*) FROM products WHERE serverId IS NULL AND Code = 'P00250'", "1"},
        {"products: a decimal comma gives tax 0", [] { return Product::getFromServer(); }, "products", 300,
         "SELECT typeof(tax) || ' ' || tax FROM products WHERE serverId = 5017", "real 0.0"},
        {"products: int or 0, int or none", [] { return Product::getFromServer(); }, "products", 300,
         "SELECT MustBeCheckedInExhibition || ' ' || ifnull(CompetitionCompanyId, 'NULL') || ' ' || "
         "ifnull(productCategoryId, 'NULL') FROM products WHERE serverId = 5033",
         "0 NULL 3"},
        {"prices: the real kept as text", [] { return Price::getFromServer(); }, "prices", 600,
         "SELECT typeof(price) || ' ' || price || ' ' || typeof(minPrice) FROM prices WHERE localId = 1",
         "text 900.0 real"},
        {"product units", [] { return ProductUnit::getFromServer(); }, "productUnits", 430,
         "SELECT priceConversion FROM productUnits WHERE unitName = 'Caja x 12' LIMIT 1", "11.5"},
        {"warehouses: only exact True is default", [] { return Warehouse::getFromServer(); }, "warehouses", 5,
         "SELECT group_concat(isDefault, '') FROM (SELECT isDefault FROM warehouses ORDER BY localId)",
         "01000"},
        {"money units: only exact True is default", [] { return MoneyUnit::getFromServer(); }, "moneyunits",
         3, "SELECT group_concat(isDefault, '') FROM (SELECT isDefault FROM moneyunits ORDER BY localId)",
         "100"},
        {"banks", [] { return Bank::getFromServer(); }, "banks", 8,
         "SELECT name FROM banks WHERE localId = 8", "Scotiabank Colpatria"},
        {"payment channels: flag true in any case", [] { return PaymentChannel::getFromServer(); },
         "paymentChannels", 5,
         "SELECT requiresBankName || requiresAccountNumber || requiresDocumentDate || requiresDocumentNumber "
         "FROM "
         "paymentChannels WHERE serverId = 4",
         "1010"},
        {"invoice headers: reals and kept texts", [] { return InvoiceHeader::getFromServer(); },
         "invoiceHeaders", 60,
         "SELECT typeof(subTotal) || ' ' || number || ' ' || ifnull(cancelled, 'NULL') FROM invoiceHeaders "
         "WHERE "
         "invoiceHeaderId = 8015",
         "real FE-120015 1"},
        {"invoice lines", [] { return InvoiceDetail::getFromServer(); }, "invoiceDetails", 150,
         "SELECT typeof(quantity) || ' ' || typeof(price) FROM invoiceDetails WHERE localId = 1",
         "integer real"},
        {"receivables", [] { return AccountsReceivable::getFromServer(); }, "accountsReceivable", 45,
         "SELECT invoiceCod FROM accountsReceivable WHERE localId = 1", "FE-120001"},
        {"attendance statuses: only exact True", [] { return AttendanceStatus::getFromServer(); },
         "attendanceStatus", 5,
         "SELECT group_concat(available || defaultStatus, ' ') FROM (SELECT * FROM attendanceStatus ORDER BY "
         "localId)",
         "11 00 10 00 00"},
        {"attendance state machine", [] { return AttendanceStateMachine::getFromServer(); },
         "attendanceStateMachine", 9,
         "SELECT nextattendancestatus || ' ' || fromIdAttendanceStatusId FROM attendanceStateMachine WHERE "
         "localId = 5",
         "3 2"},
        {"mobile actions: wire order to columns", [] { return MobileAction::getFromServer(); },
         "mobileActions", 6,
         "SELECT localId || ' ' || description || ' ' || orden || ' ' || whenUpdate FROM mobileActions WHERE "
         "serverId = "
         "801",
         "1 Nombre del cliente 1 alwaysUpdate"},
    };
    // The cases run in order on one database, and the checks on the request log after the loop
    // rely on all of these downloads having been made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, rows left by an earlier case on the same table could hide a download that
        // stores nothing; the link cases, for example, each expect the same 19 rows.
        db->execute(QStringLiteral("DELETE FROM ") + c.table);
        runTask(c.download());
        EXPECT_EQ(one(db, QStringLiteral("SELECT count(*) FROM ") + c.table), QString::number(c.rows));
        // For example, "1010" for the first four links means that the second and fourth came with
        // exactly "False", while any other text counts as 1. Warehouses go the other way: "01000"
        // means that only the second came with exactly "True".
        EXPECT_EQ(one(db, c.check), c.expected);
    }
    // Each catalogue asked with the session's device id and its version.
    EXPECT_EQ(server.requests("GetProducts").last().toObject()["params"].toObject()["imei"].toString(),
              "dev-md-1");
    // toString() gives an empty string for a JSON number, so this also shows that the version
    // travels as text.
    EXPECT_EQ(
        server.requests("ListStateMachineLink").last().toObject()["params"].toObject()["version"].toString(),
        "3");
    EXPECT_EQ(
        server.requests("GetMobileActions").last().toObject()["params"].toObject()["version"].toString(),
        "3");
    // The versions belong to the methods, not to the session: this one asks for 2 where the links
    // and the mobile actions ask for 3.
    EXPECT_EQ(server.requests("ListAttendanceStatusStateMachine")
                  .last()
                  .toObject()["params"]
                  .toObject()["version"]
                  .toString(),
              "2");
    // The index of points of sale is back after the load.
    EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_master WHERE tbl_name = 'pointsOfSales' AND name IN "
                      "('pointsOfSales_index', 'pelmo_swap_pointsOfSales_index')"),
              "1");
}

// Loads the catalogues that depend on each other and then asks the handlers what the screens would
// ask: the links leaving a node, the active categories, prerequisites, default records and next
// statuses. Lists are compared whole, so order counts as much as content.
TEST_F(CatalogueDownloads, DownloadedCataloguesAnswerTheirQueries) {
    // Each lambda has a type of its own; naming Download as the element type lets them share one
    // list. runTask finishes one download before the next begins.
    for (const Download& d : std::initializer_list<Download>{
             [] { return VisitCategory::getFromServer(); }, [] { return StateMachineNode::getFromServer(); },
             [] { return StateMachineLink::getFromServer(); },
             [] { return LinkPrerequisite::getFromServer(); }, [] { return Warehouse::getFromServer(); },
             [] { return MoneyUnit::getFromServer(); },
             [] { return AttendanceStateMachine::getFromServer(); },
             [] { return MobileAction::getFromServer(); }})
        runTask(d());

    // Gives the names of the links offered at a node for a category, in the handler's order. A
    // link without a name shows up as an empty entry instead of being dropped, so it would still
    // break the comparison.
    auto linkNames = [](qint64 category, const QString& node) {
        QStringList out;
        for (const auto& l :
             runTask(StateMachineLinkDatabaseHandler::getAllByCategoryIdAndNodeGUID(category, node)))
            out << l.name.value_or(QString());
        return out;
    };
    // Takes the GUID from the stored row, not from the literal, so the node lookup is tested on
    // the way to the link query.
    const QString atThePoint =
        runTask(StateMachineNodeDatabaseHandler::getByGUID("7d3e0001-0001-4a1b-9c2d-5e1a00000001"))->nodeGUID;
    const QString orderTaken = "7d3e0001-0002-4a1b-9c2d-5e1a00000002";
    const QString finished = "7d3e0001-0003-4a1b-9c2d-5e1a00000003";

    // The queries run while this array is being filled; the loop below only compares their
    // results.
    struct Case {
        const char* what;
        QStringList actual;
        QStringList expected;
    } cases[] = {
        {"entry actions by name", linkNames(1, ""), {"Llegar al punto", "Reportar no atención"}},
        {"actions of a node in name order",
         linkNames(1, atThePoint),
         {"Abrir catálogo web", "Cómo llegar", "Encuesta de satisfacción", "Registrar comentario",
          "Tomar pedido"}},
        {"links and self links", linkNames(1, orderTaken), {"Cerrar visita", "Consultar precios"}},
        {"a final node", linkNames(1, finished), {}},
        {"an inactive category still has its machine", linkNames(4, ""), {"Salir a ruta"}},
    };
    // The expected names are in alphabetical order, with accented letters in their places. A final
    // node must give an empty list, not an error.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;

    QStringList categories;
    for (const auto& c : runTask(VisitCategoryDatabaseHandler::getAllActive()))
        categories << c.name;
    // Three names out of five categories, matching the flags "11100" of the same catalogue.
    // Category 4 is missing here although its link was found above, because only this query looks
    // at the active flag.
    EXPECT_EQ(categories, QStringList({"Auditoría de exhibición", "Cobranza", "Visita comercial"}));

    const auto prerequisites = runTask(
        LinkPrerequisiteDatabaseHandler::getAllPrerequisitesOfLink("7d3e0002-006b-4a1b-9c2d-5e1a0000006b"));
    // Stops the test here if the list is empty, as the next line reads its first element.
    ASSERT_EQ(prerequisites.size(), 1); // closing the visit needs the order
    EXPECT_EQ(prerequisites[0].prerequisiteLinkGUID, "7d3e0002-0067-4a1b-9c2d-5e1a00000067");

    EXPECT_EQ(runTask(WarehouseDatabaseHandler::getAll()).first().name, "Bodega Principal");
    EXPECT_EQ(runTask(MoneyUnitDatabaseHandler::getAll()).first().name, "Peso colombiano");

    QStringList defaults;
    for (const auto& s : runTask(AttendanceStateMachineDatabaseHandler::getDefaultStatus()))
        defaults << s.name;
    EXPECT_EQ(defaults, QStringList({"Inicio de jornada"}));
    QStringList next;
    for (const auto& s : runTask(AttendanceStateMachineDatabaseHandler::getAllNextEstatus(1)))
        next << s.name;
    // Status 1 has three successors, and they are expected by name, not by key.
    EXPECT_EQ(next, QStringList({"Almuerzo", "Fin de jornada", "Reunión externa"}));

    QList<qint64> rules;
    for (const auto& a : runTask(MobileActionDatabaseHandler::getByFormId(71)))
        rules << a.serverId;
    // getByFormId sorts by orden, so 803 comes before 802; sorting by server id would fail here.
    EXPECT_EQ(rules, QList<qint64>({801, 803, 802, 804}));
}

// Fills four tables, then makes a download of each fail in its own way. The error must reach the
// caller with a telling text, and the table must still hold the rows of the good download, so a
// failed one may not leave it emptied or half filled.
TEST_F(CatalogueDownloads, AFailedDownloadKeepsTheRows) {
    runTask(StateMachineLink::getFromServer());
    runTask(Bank::getFromServer());
    runTask(Price::getFromServer());
    runTask(MobileAction::getFromServer());

    // arrange is kept as a function and called only in the loop. Run while the array is built, all
    // the faults would be in place at once and the two bank cases would overwrite each other.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Download download;
        const char* table;
        int rows;
        const char* error; // part of the raised text
    } cases[] = {
        {"a position that is no number",
         [&] {
             // The position has to be a text such as "abc" to fail: an empty one is a legal value
             // and is stored as 0.0.
             server.setFixture(
                 "ListStateMachineLink",
                 "1!~]1!~]Link!~]A!~]!~]N1!~]N2!~]L1!~]form!~]False!~]!~]abc!~]!~]!~]!~]!~]!~]!~]");
         },
         [] { return StateMachineLink::getFromServer(); }, "stateMachineLinks", 19, "Invalid double"},
        {"a refused reply",
         [&] {
             // Only one request is refused. If the bank download tried again it would succeed and
             // the case would end in "no error", so this also shows that banks, unlike points of
             // sale, give up at the first refusal.
             server.misbehave(
                 "ListBanks", "reply",
                 {{"reply", QJsonObject{{"success", false}, {"details", "Sin permiso"}}}, {"times", 1}});
         },
         [] { return Bank::getFromServer(); }, "banks", 8, "Sin permiso"},
        {"an empty objects text where it is not allowed",
         [&] {
             // Payment channels and invoice headers take the same reply as an empty list. Banks
             // hand the empty text to the decompression, whose error is the one expected.
             server.misbehave("ListBanks", "reply",
                              {{"reply", QJsonObject{{"success", true}, {"objects", ""}}}, {"times", 1}});
         },
         [] { return Bank::getFromServer(); }, "banks", 8, "An error occurred during decompression: "},
        {"a price that is no number",
         [&] {
             // A price with a decimal comma raises an error that quotes the text, whereas a
             // product's tax written that way is quietly stored as 0.
             server.setFixture("GetPrices",
                               "1!~]L!~]a!~]b!~]1!~]1!~]5001!~]1.500,00!~]P!~]1!~]2!~]3!~]LP!~]");
         },
         [] { return Price::getFromServer(); }, "prices", 600, "1.500,00"},
        {"a rule cut short", [&] { server.setFixture("GetMobileActions", "900!~]10!~]onFormShow!~]1!~]"); },
         [] { return MobileAction::getFromServer(); }, "mobileActions", 6, "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // The message has to be read, which EXPECT_THROW does not allow.
        try {
            runTask(c.download());
            // Reached only when the download returns normally. The failure is not fatal, so the
            // row count below is still checked.
            ADD_FAILURE() << "no error";
        } catch (const PelmoError& e) {
            EXPECT_TRUE(e.message().contains(c.error)) << e.message().toStdString();
        }
        // The count is the one the good download at the top of the test left behind.
        EXPECT_EQ(one(db, QStringLiteral("SELECT count(*) FROM ") + c.table), QString::number(c.rows));
    }
}

// An empty list is a valid answer and differs from a failure: it replaces the stored rows with
// none.
TEST_F(CatalogueDownloads, EmptyListsEmptyTheTable) {
    runTask(PaymentChannel::getFromServer());
    runTask(InvoiceHeader::getFromServer());
    // No "times" is given, so the reply stays in force for the downloads below. The tables were
    // filled before it, so a count of 0 can only come from rows being removed.
    for (const char* method : {"ListPaymentChannels", "ListInvoiceHeadersOfCustomersInAgenda"})
        server.misbehave(method, "reply", {{"reply", QJsonObject{{"success", true}, {"objects", ""}}}});
    runTask(PaymentChannel::getFromServer());
    runTask(InvoiceHeader::getFromServer());
    EXPECT_EQ(runTask(PaymentChannelDatabaseHandler::getCount()), 0);
    EXPECT_EQ(runTask(InvoiceHeaderDatabaseHandler::getCount()), 0);

    // A payload that decompresses to an empty text is an empty list for every catalogue.
    runTask(MobileAction::getFromServer());
    server.setFixture("GetMobileActions", "");
    runTask(MobileAction::getFromServer());
    // The first download of the actions had stored rows, so 0 shows that the second one cleared
    // them.
    EXPECT_EQ(runTask(MobileActionDatabaseHandler::getCount()), 0);
}

// A refused request for points of sale is repeated, up to five requests in all. The first half
// succeeds on the last attempt, the second half uses them all up.
TEST_F(CatalogueDownloads, PointsOfSaleTryFiveTimes) {
    server.misbehave("GetPointOfSales", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Ocupado"}}}, {"times", 4}});
    runTask(PointOfSale::getFromServer());
    // Four refusals and the one good answer. A limit of four attempts would have raised the error
    // instead.
    EXPECT_EQ(server.requests("GetPointOfSales").size(), 5);
    EXPECT_EQ(runTask(PointOfSaleDatabaseHandler::getCount()), 40);

    // Starts the request log afresh; otherwise the count below would be 10, not 5.
    server.reset();
    // Without "times" every attempt is refused, so the download must stop by itself and raise the
    // server's own text.
    server.misbehave("GetPointOfSales", "reply",
                     {{"reply", QJsonObject{{"success", false}, {"details", "Ocupado"}}}});
    try {
        runTask(PointOfSale::getFromServer());
        ADD_FAILURE() << "no error";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), "Ocupado");
    }
    EXPECT_EQ(server.requests("GetPointOfSales").size(), 5);
    // These are the rows of the first half: running out of attempts leaves them in place.
    EXPECT_EQ(runTask(PointOfSaleDatabaseHandler::getCount()), 40);
    // The index must also survive the failed download. Either name will do, but exactly one may
    // exist, so it is neither lost nor doubled.
    EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_master WHERE tbl_name = 'pointsOfSales' AND name IN "
                      "('pointsOfSales_index', 'pelmo_swap_pointsOfSales_index')"),
              "1");
}

} // namespace

// A catalogue asked for in a session that is signed out before the server answers belongs to that
// session: the wiped store stays without it.
TEST_F(CatalogueDownloads, ACatalogueThatAnswersAfterTheSignOutIsNotStored) {
    // The delay leaves time to sign out while the answer is under way. It applies once, so the
    // download at the end of the test is answered normally.
    server.misbehave("ListVisitCategories", "slow", QJsonObject{{"delayMs", 1500}, {"times", 1}});
    bool done = false;
    QString failure;
    // The coroutine uses done, failure and the lambda's own captures by reference after its first
    // suspension. All of them, the named lambda included, must therefore live until done is set.
    auto task = [&]() -> QCoro::Task<> {
        try {
            co_await VisitCategory::getFromServer();
        } catch (...) {
            failure = currentErrorText();
        }
        // Set after either outcome and as the last step, so whoever sees done may read failure.
        done = true;
    };
    auto running = task();
    // The sign-out must not begin before the request has reached the server, or there would be no
    // late answer to test.
    ASSERT_TRUE(waitUntil([&] { return server.requests("ListVisitCategories").size() == 1; }));
    runTask(DatabaseHandler::deleteDatabaseFromDevice());
    runTask(LoginPage::forgetSession());
    // Shows that the wipe itself worked; the same query after the late answer shows that nothing
    // was written back.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM visitCategories"), "0");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM visitCategories"), "0");
    // The caller is told why nothing was stored; the download does not end as if it had succeeded.
    EXPECT_EQ(failure, "La sesión se cerró antes de la respuesta del servidor");
    // The next session's download stores it.
    runTask(VisitCategory::getFromServer());
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM visitCategories"), "5");
}
