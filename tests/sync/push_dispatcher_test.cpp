/*
 * Feeds push messages straight into SocketCommunication::processMsg and checks what comes of them:
 * acknowledgements and uploads at the test server, rows in the local database, notices, stream
 * events and log lines. The helpers build a message as a flat list of fields whose position gives
 * the meaning, and the fixture's dispatch, acks and count send it, read the server and read the
 * tables. A handler runs on after processMsg has returned, so a test has to let the event loop run
 * before it reads a result or concludes that nothing happened. The database, the User fields and
 * the notice sink are shared state outside the fixture, which sets them up before each test.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "core/notices.h"
#include "core/string_helper.h"
#include "records/datasource.h"
#include "records/mobile_action.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/visit.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "store/window_sync.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"

// The dispatcher and its handlers, with the acknowledgements going to the stand-in over SOAP.
namespace {
// Field separator; the payload lines and expected replies further down spell it out in full.
const QString S = QStringLiteral("!~]");

// The last field is closed as well: {"DELETE_POS", "404"} becomes DELETE_POS!~]404!~]. An empty
// list would give a lone separator.
QString msg(const QStringList& fields) {
    return fields.join(S) + S;
}

// A payload in the server's form: base64 of the 4-byte little-endian length and the gzip stream.
QString serverPayload(const QString& text) {
    // The length written in front counts UTF-8 bytes before compression, not characters: "días"
    // has four characters but counts as 5.
    const QByteArray bytes = text.toUtf8();
    QByteArray out(4, '\0');
    const quint32 n = quint32(bytes.size());
    // Shifting puts the lowest byte first whatever the byte order of the machine: a length of 300
    // (0x012C) is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = char((n >> (8 * i)) & 0xff);
    // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1((out + StringHelper::gzip(bytes)).toBase64());
}

// The db pointer is borrowed from DatabaseHandler, so the fixture must not delete it.
class PushDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        runTask(server.useForClient());
        User::deviceId = QStringLiteral("device-1");
        // The visit messages below end with a person id: 101 is this user and gets stored, 999 is
        // somebody else and stays unacknowledged.
        User::personId = 101;
        Notices::setSink([this](const Notice& n) { notices << n.text; });
    }
    // The sink set in SetUp captures this. Without the empty one in its place, a notice posted
    // after the test would append to a list that is already destroyed.
    void TearDown() override { Notices::setSink({}); }

    // Dispatches one message and lets its handler (started without waiting) run to its end.
    void dispatch(const QString& text, qint64 id) {
        runTask(SocketCommunication::processMsg(text, id));
        // The condition is never true, so this spends the whole 150 ms running the event loop.
        // Work that takes longer has to be waited for by acks or by the test itself.
        waitUntil([] { return false; }, 150);
    }
    // Returns the acknowledgements the server has taken so far. The first wait ends once enough
    // have come, or after 5 s without failing by itself, so the caller must check the list. The
    // extra 100 ms lets a surplus one show up. With atLeast at 0 the first wait ends at once, so
    // after a dispatch the absence of an acknowledgement is judged about 250 ms after the message.
    QStringList acks(int atLeast = 0) {
        waitUntil([&] { return server.acknowledgements().size() >= atLeast; }, 5000);
        waitUntil([] { return false; }, 100);
        return server.acknowledgements();
    }
    // Reads the first column of the first row, so the query has to return one. COUNT gives a row
    // even for an empty table, while a plain "SELECT _id ... WHERE serverId = 81" needs the record
    // to exist.
    qint64 count(const QString& sql) { return db->query(sql).first().at(0).toLongLong(); }

    StandinServer server;
    sql::Database* db = nullptr;
    QStringList notices;
};

// Builds fields 0 to 25, the type being field 0, in the order the handlers read them. Tests rely
// on positions: field 19 is the 5 later expected in PriceListHeaderId, and fields 19 and 20 are
// the integers the malformed case blanks out. Inserting a value in the middle shifts everything
// behind it.
QStringList pointOfSaleFields(const QString& type, qint64 serverId, const QString& name,
                              const QString& active, const QString& discounts) {
    QStringList f{type,
                  QString::number(serverId),
                  QStringLiteral("C-1"),
                  name,
                  QStringLiteral("Centro"),
                  QStringLiteral("Calle 1"),
                  QStringLiteral("Bogotá"),
                  QStringLiteral("1"),
                  QStringLiteral("2"),
                  QStringLiteral("3"),
                  QStringLiteral("4.6"),
                  QStringLiteral("-74.1"),
                  QStringLiteral("Tienda"),
                  QStringLiteral("900"),
                  QStringLiteral("CU-9"),
                  QStringLiteral("Cliente"),
                  QStringLiteral("desc"),
                  QStringLiteral("NIT"),
                  QStringLiteral("123"),
                  QStringLiteral("5"),
                  QStringLiteral("6"),
                  QStringLiteral("web"),
                  QStringLiteral("Activo"),
                  QStringLiteral("30 días"),
                  QStringLiteral("Lista A"),
                  QStringLiteral("true")};
    // CREATE_POS ends at field 25, so active and discounts are ignored for it and callers pass
    // them empty. The other types carry them as fields 26 and 27.
    if (type != QLatin1String("CREATE_POS"))
        f << active << discounts;
    return f;
}

// Twenty fields with the type as field 0. The one taxes text fills fields 15 to 18, field 14 stays
// empty, and active is the last.
QStringList productFields(qint64 serverId, const QString& name, const QString& taxes, const QString& active) {
    return {QStringLiteral("CREATE_OR_UPDATE_PRODUCTV2"),
            QString::number(serverId),
            QStringLiteral("P-1"),
            name,
            QStringLiteral("Bebidas"),
            QStringLiteral("Tipo"),
            QStringLiteral("Grupo"),
            QStringLiteral("Unidad"),
            QStringLiteral("Linea"),
            QStringLiteral("19"),
            QStringLiteral("TRUE"),
            QStringLiteral("1"),
            QStringLiteral("4"),
            QStringLiteral("5"),
            QString(),
            taxes,
            taxes,
            taxes,
            taxes,
            active};
}
} // namespace

// Every type reaches its own handler: a message cut short fails there, is logged under its type
// and, as it can never be used, is acknowledged so that it does not come back. The types that read
// no field are covered by the next test.
TEST_F(PushDispatcherTest, EveryTypeWithFieldsFailsInItsOwnHandlerWhenCutShort) {
    // For these types the bare type name is already a complete message, so cutting it short would
    // not make it fail.
    const QStringList fieldless{QStringLiteral("UPDATE_USER"), QStringLiteral("COMPANY_LOGO_UPDATE"),
                                QStringLiteral("ATTENDANCE_STATUS_ADD_OR_UPDATE"),
                                QStringLiteral("ATTENDANCE_STATUS_DELETE"),
                                QStringLiteral("ADD_OR_UPDATE_ACTIVITY_TYPE")};
    // The fixed number makes a change to the set of types stop the test here, so that the list
    // above is brought up to date with it.
    ASSERT_EQ(SocketCommunication::messageTypes().size(), 33);
    // The acknowledgements are sorted as text further down. Ids from 101 on keep three digits, so
    // text order equals number order; 99 would sort behind 100.
    qint64 id = 100;
    QStringList expected;
    for (const QString& type : SocketCommunication::messageTypes()) {
        if (fieldless.contains(type))
            continue;
        // A new capture for each type, because some names contain others: a line about
        // CREATE_OR_UPDATE_POINT_OF_SALES_WITH_DISCOUNT_PER_CATEGORY in a shared log would also
        // satisfy the check for CREATE_OR_UPDATE_POINT_OF_SALES.
        LogCapture log;
        dispatch(type, ++id); // the type alone: field 1 is missing
        EXPECT_TRUE(log.contains(type)) << type.toStdString() << "\n" << log.all().toStdString();
        expected << QString::number(id);
    }
    QStringList got = acks(expected.size());
    got.sort();
    EXPECT_EQ(got, expected);
}

TEST_F(PushDispatcherTest, EachTypeIsAcknowledgedOnlyAfterItsHandlerSucceeded) {
    struct Case {
        QString message;
        bool acknowledged;
    };
    // Success here includes having nothing to do: several deletes name 404, an id no case stores,
    // and the source nada is not set up by any case, yet they are acknowledged. The single false
    // case ends in person 999 while the user is 101.
    const QList<Case> cases{
        {msg({QStringLiteral("COMPANY_LOGO_UPDATE")}), true}, // a failed logo download raises nothing
        {msg({QStringLiteral("REPLY_IF_ONLINE"), QStringLiteral("tok-1")}), true},
        {msg({QStringLiteral("UPDATE_USER")}), true},
        {msg({QStringLiteral("DELETE_STATE_MACHINE"), QStringLiteral("3")}), true},
        {msg({QStringLiteral("EXECUTE_SQL_QUERY"), QStringLiteral("q1"), QStringLiteral("SELECT 1 AS one")}),
         true},
        {msg({QStringLiteral("GET_COORDINATES_FROM_ADDRESS"), QStringLiteral("r1"),
              QStringLiteral("Calle 1")}),
         true},
        {msg({QStringLiteral("DELETE_DATA_ORIGIN"), QStringLiteral("404")}), true},
        {msg({QStringLiteral("DATABASE_SQL"), QStringLiteral("SELECT 1")}), true},
        {msg({QStringLiteral("INSERT_OR_DELETE_DATABASE_SQL"), QStringLiteral("nada, a, b, 1, x")}), true},
        {msg({QStringLiteral("URGENT_MESSAGE"), QStringLiteral("Aviso"), QStringLiteral("Texto")}), true},
        {msg({QStringLiteral("SEND_DATABASE_TO_SERVER"), QStringLiteral("req-1")}), true},
        {msg({QStringLiteral("CREATE_OR_UPDATE_STATE_NODE"), QStringLiteral("9"), QStringLiteral("3"),
              QStringLiteral("Inicio"), QStringLiteral("g-9")}),
         true},
        {msg({QStringLiteral("CREATE_OR_UPDATE_VISIT_CATEGORY"), QStringLiteral("3"),
              QStringLiteral("Ventas"), QStringLiteral("true")}),
         true},
        {msg(productFields(70, QStringLiteral("Agua"), QStringLiteral("1.5"), QStringLiteral("true"))), true},
        {msg({QStringLiteral("DELETE_POS"), QStringLiteral("404")}), true},
        {msg({QStringLiteral("DELETE_MOBILE_DEVICE_ACTION"), QStringLiteral("404")}), true},
        {msg(pointOfSaleFields(QStringLiteral("CREATE_OR_UPDATE_POINT_OF_SALES_WITH_DISCOUNT_PER_CATEGORY"),
                               81, QStringLiteral("Tienda 81"), QStringLiteral("true"),
                               QStringLiteral("true"))),
         true},
        {msg(pointOfSaleFields(QStringLiteral("CREATE_OR_UPDATE_POINT_OF_SALES"), 82,
                               QStringLiteral("Tienda 82"), QStringLiteral("TRUE"), QStringLiteral("false"))),
         true},
        {msg({QStringLiteral("CREATE_OR_UPDATE_ACTIVITY_EXTENDED_V3"), QStringLiteral("600"),
              QStringLiteral("12/14/2026 09:00"), QStringLiteral("12/14/2026 10:00"), QStringLiteral("3"),
              QStringLiteral("d"), QStringLiteral("81"), QStringLiteral("g-1"), QStringLiteral("Inicio"),
              QString(), QString(), QString(), QStringLiteral("1"), QStringLiteral("999")}),
         false}, // another person's visit
        {msg({QStringLiteral("01_DELETE_VISIT"), QStringLiteral("404")}), true},
        {msg(pointOfSaleFields(QStringLiteral("CREATE_POS"), 83, QStringLiteral("Tienda 83"), {}, {})), true},
        {msg({QStringLiteral("SYNC"), QStringLiteral("x"), QStringLiteral("9")}),
         true}, // a scope outside the table
        {msg({QStringLiteral("ADD_OR_UPDATE_INVOICE_DETAIL"), serverPayload(QString())}), true},
        // Types are case-sensitive; a message of no known type is dropped with its acknowledgement.
        {msg({QStringLiteral("01_delete_visit"), QStringLiteral("1")}), true},
        {msg({QStringLiteral("NOT_A_TYPE"), QStringLiteral("1")}), true},
    };
    for (int i = 0; i < cases.size(); ++i) {
        // Clears the acknowledgements of the case before, so the list can be compared with exactly
        // one id. The local database is not reset, so rows stored by earlier cases stay.
        server.reset();
        dispatch(cases[i].message, 1000 + i);
        // Asking for 0 spares the false case the five-second wait. An acknowledgement that came
        // later still would land in the next case's list and fail that one, since the ids differ.
        const QStringList got = acks(cases[i].acknowledged ? 1 : 0);
        if (cases[i].acknowledged)
            EXPECT_EQ(got, QStringList{QString::number(1000 + i)}) << cases[i].message.toStdString();
        else
            EXPECT_TRUE(got.isEmpty()) << cases[i].message.toStdString();
    }
}

// A message that can never be used is logged and acknowledged once, so the server stops sending it.
TEST_F(PushDispatcherTest, MalformedMessagesAreLoggedAndAcknowledged) {
    // The order matters: ids count from 1 along this list, and the log checks below name message 4
    // (the invoice header) and message 6 (the unknown type). Seven entries keep the ids to one
    // digit, as the text sort needs. The last entry blanks fields 19 and 20 but keeps their
    // separators, so the fields behind them stay in place.
    const QStringList bad{
        QString(),
        QStringLiteral("SYNC"),                                     // missing fields
        msg({QStringLiteral("DELETE_POS"), QStringLiteral("abc")}), // not an integer
        msg({QStringLiteral("ADD_OR_UPDATE_INVOICE_HEADER"), QStringLiteral("***not base64***")}),
        msg({QStringLiteral("ADD_OR_UPDATE_INVOICE_DETAIL"), QStringLiteral("%%%")}),
        msg({QStringLiteral("UNKNOWN_TYPE"), QStringLiteral("1")}),
        msg(pointOfSaleFields(QStringLiteral("CREATE_OR_UPDATE_POINT_OF_SALES"), 90, QStringLiteral("x"),
                              QStringLiteral("true"), QStringLiteral("true")))
            .replace(QStringLiteral("!~]5!~]6!~]"),
                     QStringLiteral("!~]!~]!~]")), // empty integers fail outside CREATE_POS
    };
    LogCapture log;
    qint64 id = 1;
    QStringList expected;
    for (const auto& m : bad) {
        expected << QString::number(id);
        dispatch(m, id++);
    }
    QStringList got = acks(expected.size());
    got.sort();
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(log.contains(QStringLiteral("Push message 6 dropped: unknown type UNKNOWN_TYPE")));
    EXPECT_TRUE(log.contains(QStringLiteral("Push message 4 (ADD_OR_UPDATE_INVOICE_HEADER) dropped")));
    // The blank integers have to make the handler fail before it writes, so that no half-filled
    // point of sale is left behind.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM pointsOfSales WHERE serverId = 90")), 0);
}

// A handler that fails keeps what it wrote; a line that does not parse makes the message
// unusable, so it is acknowledged all the same.
TEST_F(PushDispatcherTest, AnUnreadableLineKeepsTheLinesBeforeItAndIsAcknowledged) {
    // Two good lines, then one whose quantity does not parse.
    const QString lines = QStringLiteral("1!~]11!~]70!~]P-1!~]Agua!~]2!~]1.5!~]3.0!~]0!~]3.0!~]1!~]"
                                         "1!~]12!~]71!~]P-2!~]Jugo!~]1!~]2.0!~]2.0!~]0!~]2.0!~]2!~]"
                                         "1!~]13!~]72!~]P-3!~]Pan!~]muchos!~]1.0!~]1.0!~]0!~]1.0!~]3!~]");
    // The payload has no line breaks; a line is simply the next eleven fields. The third line
    // fails at its sixth field, "muchos", after the first two are stored.
    dispatch(msg({QStringLiteral("ADD_OR_UPDATE_INVOICE_DETAIL"), serverPayload(lines)}), 77);
    EXPECT_EQ(acks(1), QStringList{QStringLiteral("77")});
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM invoiceDetails")), 2);
    // The notice goes out once per stored line: two here, not one for the message and not three.
    EXPECT_EQ(notices.count(QStringLiteral("Un detalle de factura ha cambiado")), 2)
        << notices.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PushDispatcherTest, PushedRecordsReachTheirTablesAndStreams) {
    int agenda = 0, points = 0, products = 0;
    // Shared ownership keeps the visit alive after the callback has returned, so its serverId can
    // be checked at the end.
    std::shared_ptr<const Visit> pushedVisit;
    const int a = SocketCommunication::agendaRefreshStream().listen([&](const VisitNotification& n) {
        ++agenda;
        pushedVisit = n.visit;
    });
    const int p = SocketCommunication::pointOfSaleRefreshStream().listen(
        [&](const PointOfSaleNotification&) { ++points; });
    const int r =
        SocketCommunication::productRefreshStream().listen([&](const ProductNotification&) { ++products; });

    // The last field is 101, the user's own person id, so this visit is stored, unlike the one for
    // 999 in the acknowledgement test.
    dispatch(msg({QStringLiteral("CREATE_OR_UPDATE_ACTIVITY_EXTENDED_V3"), QStringLiteral("600"),
                  QStringLiteral("12/14/2026 09:00"), QStringLiteral("12/14/2026 10:00"), QStringLiteral("3"),
                  QStringLiteral("Visita"), QStringLiteral("81"), QStringLiteral("g-1"),
                  QStringLiteral("Inicio"), QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("f"),
                  QStringLiteral("2"), QStringLiteral("101")}),
             1);
    dispatch(msg(productFields(70, QStringLiteral("Agua"), QStringLiteral("1.5"), QStringLiteral("true"))),
             2);
    dispatch(msg(pointOfSaleFields(QStringLiteral("CREATE_POS"), 81, QStringLiteral("Tienda 81"), {}, {})),
             3);
    dispatch(msg({QStringLiteral("CREATE_OR_UPDATE_MOBILE_DEVICE_ACTION_V3"),
                  QStringLiteral("55"),
                  QStringLiteral("900"),
                  QStringLiteral("cond"),
                  QStringLiteral("2"),
                  QStringLiteral("value"),
                  QStringLiteral("executeSQL"),
                  QStringLiteral("value"),
                  QStringLiteral("SELECT 1"),
                  QStringLiteral("err"),
                  QStringLiteral("ignored"),
                  QStringLiteral("Acción"),
                  QStringLiteral("a@b.co"),
                  QStringLiteral("t"),
                  QStringLiteral("ignored"),
                  QStringLiteral("1"),
                  QStringLiteral("t2"),
                  QStringLiteral("<x/>"),
                  QStringLiteral("tok"),
                  QStringLiteral("change")}),
             4);
    // A data source with a table of its own.
    runTask(
        DatasourceDatabaseHandler::createDataSourceTable(QStringLiteral("ds_rutas"), {QStringLiteral("a")}));
    // The 0 marks ds_rutas as the source's own table, so deleting the source must remove both this
    // row and the table.
    db->execute(QStringLiteral(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (7, 'Rutas', 'ds_rutas', 0, 'a')"));
    dispatch(msg({QStringLiteral("DELETE_DATA_ORIGIN"), QStringLiteral("7")}), 5);

    // The list is compared unsorted: dispatch gives each handler time to finish before the next
    // message starts, so the acknowledgements arrive in sending order.
    EXPECT_EQ(acks(5), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("4"), QStringLiteral("5")}));
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM visits WHERE serverId = 600 AND description = 'Visita'")),
        1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM products WHERE serverId = 70 AND Name = 'Agua'")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT PriceListHeaderId FROM pointsOfSales WHERE serverId = 81")), 5);
    // "change" is the last of twenty fields, so finding it in whenUpdate shows that the handler's
    // positions are right up to the end.
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT COUNT(*) FROM mobileActions WHERE serverId = 55 AND whenUpdate = 'change'")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dataSources WHERE serverId = 7")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ds_rutas'")), 0);
    // Stream events are delivered from the event loop after the post. The result of the wait is
    // ignored on purpose, so that the checks below say which count is off, whether an event is
    // missing or came twice.
    waitUntil([&] { return agenda && points && products; }, 2000);
    EXPECT_EQ(agenda, 1);
    ASSERT_TRUE(pushedVisit);
    EXPECT_EQ(pushedVisit->serverId, 600);
    EXPECT_EQ(points, 1);
    EXPECT_EQ(products, 1);
    EXPECT_TRUE(notices.contains(QStringLiteral("La agenda ha cambiado")));
    EXPECT_TRUE(notices.contains(QStringLiteral("Un cliente ha sido creado.")));
    EXPECT_TRUE(notices.contains(QStringLiteral("Una acción movil ha cambiado")));
    EXPECT_TRUE(notices.contains(QStringLiteral("Un origen de datos ha sido borrado")));
    // The listeners write to locals of this test through references, so they are cancelled before
    // those go out of scope.
    SocketCommunication::agendaRefreshStream().cancel(a);
    SocketCommunication::pointOfSaleRefreshStream().cancel(p);
    SocketCommunication::productRefreshStream().cancel(r);
}

TEST_F(PushDispatcherTest, UpdatesKeepTheRowKeyAndWhatTheMessageDoesNotCarry) {
    // Two rows of one server id; stored taxes, taxFree and discountsPerCategory.
    dispatch(msg(productFields(70, QStringLiteral("Viejo"), QStringLiteral("9"), QStringLiteral("true"))), 0);
    // Duplicates the row without listing its columns: the copy gets a key 100 higher (1 gives 101)
    // because _id must be unique, and keeps serverId 70.
    db->exec(
        QStringLiteral("CREATE TEMP TABLE copy AS SELECT * FROM products; UPDATE copy SET _id = _id + 100; "
                       "INSERT INTO products SELECT * FROM copy; DROP TABLE copy"));
    // The sum stands for both keys, for example 1 + 101 = 102. An update done as delete and insert
    // would hand out new keys and change it.
    const qint64 keys = count(QStringLiteral("SELECT SUM(_id) FROM products WHERE serverId = 70"));
    dispatch(msg(productFields(70, QStringLiteral("Nuevo"), QStringLiteral("1.5"), QStringLiteral("true"))),
             1);
    // Both rows take the new name, while tax1 keeps the 9 of the first message although this one
    // carried 1.5.
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT COUNT(*) FROM products WHERE serverId = 70 AND Name = 'Nuevo' AND tax1 = 9")),
              2);
    EXPECT_EQ(count(QStringLiteral("SELECT SUM(_id) FROM products WHERE serverId = 70")), keys);

    dispatch(msg(pointOfSaleFields(QStringLiteral("CREATE_POS"), 81, QStringLiteral("Tienda"), {}, {})), 2);
    // Sets two columns that the CREATE_POS layout has no field for; the next message must leave
    // them as they are.
    db->execute(
        QStringLiteral("UPDATE pointsOfSales SET taxFree = 1, discountsPerCategory = 1 WHERE serverId = 81"));
    const qint64 key = count(QStringLiteral("SELECT _id FROM pointsOfSales WHERE serverId = 81"));
    dispatch(msg(pointOfSaleFields(QStringLiteral("CREATE_POS"), 81, QStringLiteral("Tienda nueva"), {}, {})),
             3);
    EXPECT_EQ(
        count(QStringLiteral(
            "SELECT COUNT(*) FROM pointsOfSales WHERE serverId = 81 AND PointOfSalesName = 'Tienda nueva' "
            "AND taxFree = 1 AND discountsPerCategory = 1")),
        1);
    EXPECT_EQ(count(QStringLiteral("SELECT _id FROM pointsOfSales WHERE serverId = 81")), key);
    // The full layout carries discountsPerCategory; field 26 false deletes.
    dispatch(
        msg(pointOfSaleFields(QStringLiteral("CREATE_OR_UPDATE_POINT_OF_SALES"), 81, QStringLiteral("Tienda"),
                              QStringLiteral("true"), QStringLiteral("false"))),
        4);
    // Packs two flags into one number, taxFree as tens and discountsPerCategory as units. 10 means
    // taxFree survived and discounts was set to false from field 27; 11 would mean the field was
    // not applied, 0 that taxFree was lost.
    EXPECT_EQ(count(QStringLiteral(
                  "SELECT discountsPerCategory + 10 * taxFree FROM pointsOfSales WHERE serverId = 81")),
              10);
    dispatch(
        msg(pointOfSaleFields(QStringLiteral("CREATE_OR_UPDATE_POINT_OF_SALES"), 81, QStringLiteral("Tienda"),
                              QStringLiteral("false"), QStringLiteral("false"))),
        5);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM pointsOfSales WHERE serverId = 81")), 0);
    // Ids 0 to 5 were sent, so id 0 has to be acknowledged like the others.
    EXPECT_EQ(acks(6).size(), 6);
}

TEST_F(PushDispatcherTest, DeleteDataOriginLeavesAFixedTableInPlace) {
    // With a row in products, the count below tells a table left alone from one that was emptied.
    db->exec(QStringLiteral("INSERT INTO products (_id, serverId, Code, Name) VALUES (1, 1, 'c', 'n')"));
    // Source 8 says openly that it refers to a fixed table. Source 9 names the fixed table visits
    // while its flag claims a table of its own, so a handler that trusted the flag would drop
    // visits.
    db->exec(QStringLiteral(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (8, 'Productos', 'products', 1, 'Name'), (9, 'Malo', 'visits', 0, 'x')"));
    dispatch(msg({QStringLiteral("DELETE_DATA_ORIGIN"), QStringLiteral("8")}), 1);
    dispatch(msg({QStringLiteral("DELETE_DATA_ORIGIN"), QStringLiteral("9")}),
             2); // a fixed table under a wrong flag
    EXPECT_EQ(acks(2).size(), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM products")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'visits'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM dataSources")), 0);
}

TEST_F(PushDispatcherTest, CommandRepliesGoBackOverSoap) {
    dispatch(msg({QStringLiteral("REPLY_IF_ONLINE"), QStringLiteral("tok-1")}), 1);
    dispatch(msg({QStringLiteral("EXECUTE_SQL_QUERY"), QStringLiteral("q1"),
                  QStringLiteral("SELECT 1 AS one, 'x' AS two")}),
             2);
    dispatch(msg({QStringLiteral("EXECUTE_SQL_QUERY"), QStringLiteral("q2"),
                  QStringLiteral("SELECT * FROM no_such_table")}),
             3);
    dispatch(msg({QStringLiteral("GET_COORDINATES_FROM_ADDRESS"), QStringLiteral("r1"),
                  QStringLiteral("Calle 1")}),
             4);
    // The query on the missing table counts as handled too: its error is sent back as the reply
    // and the message is acknowledged.
    EXPECT_EQ(acks(4).size(), 4);
    EXPECT_EQ(server.uploads(QStringLiteral("phoneIsOnline")), QStringList{QStringLiteral("tok-1")});
    const QStringList results = server.uploads(QStringLiteral("sqlQueryResults"));
    ASSERT_EQ(results.size(), 2);
    // One JSON object per row, keyed by the column aliases, with the integer unquoted and the text
    // quoted.
    EXPECT_EQ(results[0], QStringLiteral("q1!~]SUCCESS!~][{\"one\":1,\"two\":\"x\"}]!~]"));
    // Only the start is compared, as the rest is the database's own error text.
    EXPECT_TRUE(results[1].startsWith(QStringLiteral("q2!~]ERROR!~]Exception: SQL Error: ")))
        << results[1].toStdString();
    EXPECT_EQ(server.uploads(QStringLiteral("returnCoordinatesFromAddress")),
              QStringList{QStringLiteral("r1!~]Calle 1!~]0!~]0!~]0!~]")});
}

// The copy of the database is acknowledged first: the acknowledgement reaches the server before
// the first table does.
TEST_F(PushDispatcherTest, SendDatabaseToServerAcknowledgesBeforeTheSnapshotStarts) {
    // requests takes this full name and returns whole records with their seq; uploads, used at the
    // end, takes the part after the colon and returns the decoded texts.
    const QString xmlTable = QStringLiteral("UploadEntityCompressed:xmlTable");
    // What the set-up wrote is on the disk: an acknowledgement waits for the window's writes before
    // it to be synced, and here there are none.
    runTask(WindowSync::synced());
    // Calls processMsg directly and then waits for the closing notice, because the copy may take
    // longer than the fixed pause in dispatch.
    runTask(SocketCommunication::processMsg(
        msg({QStringLiteral("SEND_DATABASE_TO_SERVER"), QStringLiteral("req-9")}), 90));
    ASSERT_TRUE(waitUntil(
        [&] { return notices.contains(QStringLiteral("Se envió una copia de la base de datos.")); }));
    const QJsonArray acksSent =
        server.requests(QStringLiteral("UploadEntityCompressed:confirm_socketio_msg"));
    const QJsonArray tables = server.requests(xmlTable);
    ASSERT_EQ(acksSent.size(), 1);
    ASSERT_GE(tables.size(), 2);
    // The seq numbers place requests of two different kinds in one order; the position within
    // either list could not show which came first.
    EXPECT_LT(acksSent.first().toObject().value(QStringLiteral("seq")).toInt(),
              tables.first().toObject().value(QStringLiteral("seq")).toInt());
    EXPECT_EQ(server.acknowledgements(), QStringList{QStringLiteral("90")});
    EXPECT_TRUE(server.uploads(QStringLiteral("xmlTable")).first().startsWith(QStringLiteral("req-9!~]")));
    EXPECT_EQ(notices.first(), QStringLiteral("Una copia de la base de datos ha sido solicitada."));
}

TEST_F(PushDispatcherTest, InsertOrDeleteBindsValuesIntoTheDataSourceTable) {
    runTask(DatasourceDatabaseHandler::createDataSourceTable(QStringLiteral("ds_zonas"),
                                                             {QStringLiteral("a"), QStringLiteral("b")}));
    // The stored name is "Mis Zonas" while the messages say mis_zonas: the lookup uses the
    // lower-case form with underscores for spaces.
    db->execute(QStringLiteral(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (3, 'Mis Zonas', 'ds_zonas', 0, 'a,b')"));
    // A single field holds a comma-separated list: the source, two entries that leave no trace in
    // the checks, 1 to insert or 0 to delete, then the values for columns a and b.
    dispatch(msg({QStringLiteral("INSERT_OR_DELETE_DATABASE_SQL"),
                  QStringLiteral("mis_zonas, x, y, 1, O'Hara, 2")}),
             1);
    dispatch(msg({QStringLiteral("INSERT_OR_DELETE_DATABASE_SQL"),
                  QStringLiteral("mis_zonas , x, y, 1, keep, 3")}),
             2);
    // The doubled quote is SQL's escape for one quote, so the stored value is O'Hara as sent;
    // pasted into a statement unescaped, it would have ended the string early.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM ds_zonas WHERE a = 'O''Hara' AND b = '2'")), 1);
    dispatch(msg({QStringLiteral("INSERT_OR_DELETE_DATABASE_SQL"),
                  QStringLiteral("mis_zonas, x, y, 0, O'Hara, 2")}),
             3);
    dispatch(
        msg({QStringLiteral("INSERT_OR_DELETE_DATABASE_SQL"), QStringLiteral("MIS_ZONAS, x, y, 0, keep, 3")}),
        4);
    // Two rows went in, the second despite the space before its comma, and O'Hara came out.
    // MIS_ZONAS in capitals matches no source, so the keep row stays, yet that message is
    // acknowledged as well.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM ds_zonas")), 1);
    EXPECT_EQ(acks(4).size(), 4);
}

// The scopes whose closing notice says the data was synchronised download it from the server.
TEST_F(PushDispatcherTest, SyncScopesDownloadWhatTheirNoticeNames) {
    struct Case {
        QString scope;
        QString table;
        QString notice;
    };
    const QList<Case> cases{
        {QStringLiteral("2"), QStringLiteral("people"), QStringLiteral("Personas sincronizados")},
        {QStringLiteral("4"), QStringLiteral("prices"), QStringLiteral("Precios sincronizados")},
        {QStringLiteral("6"), QStringLiteral("accountsReceivable"),
         QStringLiteral("Cuentas por cobrar sincronizadas")},
    };
    qint64 id = 700;
    for (const Case& c : cases) {
        // The table must start empty, otherwise rows found afterwards would not prove a download.
        ASSERT_EQ(count("SELECT COUNT(*) FROM " + c.table), 0) << c.table.toStdString();
        dispatch(msg({QStringLiteral("SYNC"), QStringLiteral("x"), c.scope}), ++id);
        // Waits for the closing notice instead of relying on the pause in dispatch; the rows have
        // to be in the table by the time it is shown.
        EXPECT_TRUE(waitUntil([&] { return notices.contains(c.notice); })) << c.scope.toStdString();
        EXPECT_GT(count("SELECT COUNT(*) FROM " + c.table), 0) << c.table.toStdString();
    }
    EXPECT_EQ(acks(3), (QStringList{QStringLiteral("701"), QStringLiteral("702"), QStringLiteral("703")}));
}
