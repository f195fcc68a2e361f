/*
 * Checks the order, the error lines, the progress and the row counts of InitialDownload without a
 * server. FakeServer takes the default entities and swaps their download functions for ones that
 * record their name, so the real names and their order are kept while nothing is fetched. The
 * tests pass that list to setEntities before running sync, then compare the recorded calls with
 * entityStatus. Static hooks replace the download of one data source and the live field count; a
 * test that sets one clears it again, since the hook outlives the InitialDownload object.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "screens/shell/initial_download.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace {

sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

// The 31 names with recording downloads in place of the server's: `failing` raises the server's
// refusal, the data sources report `reports` definitions.
struct FakeServer {
    // Names in the order their downloads began, which lets a test check both which ones ran and
    // their sequence.
    QStringList calls;
    // Compared in the plain downloads; an entity that reports progress does not look at it.
    QString failing;
    QStringList reports;

    // The lambdas keep a pointer to this object, so a FakeServer has to outlive every sync that
    // uses its list. Entities that have neither kind of download are left as they are and so
    // record nothing.
    QList<DownloadEntity> entities() {
        QList<DownloadEntity> list = InitialDownload::defaultEntities();
        for (auto& e : list) {
            // Copied because e refers to an element of the list, while the lambdas run later and
            // need a name of their own.
            const QString name = e.name;
            if (e.downloadWithProgress) {
                e.downloadWithProgress = [this, name](DownloadEntity::Progress progress) -> QCoro::Task<> {
                    calls << name;
                    for (const QString& r : reports)
                        progress(r);
                    // Without a co_return the lambda would not be a coroutine, as nothing else in
                    // its body makes it one.
                    co_return;
                };
            } else if (e.download) {
                e.download = [this, name]() -> QCoro::Task<> {
                    calls << name;
                    if (name == failing)
                        throw PelmoError(QStringLiteral("El servidor rechazó la solicitud"));
                    co_return;
                };
            }
        }
        return list;
    }
};

// Entities that get a status line but start no download: 31 names less these 8 leave the 23 calls
// expected below.
const QStringList kNoDownload{"Acciones ejecutadas en una visita",
                              "Campos de un formulario",
                              "Campos de un formulario en memoria",
                              "Cambios de estado de una actividad",
                              "Visitas",
                              "Formularios diligenciados",
                              "In&Out",
                              "Localizaciones de clientes"};

} // namespace

TEST(InitialDownload, WalksTheThirtyOneNamesInOrderAndEndsFull) {
    const QStringList names = InitialDownload::entityNames();
    ASSERT_EQ(names.size(), 31);
    EXPECT_EQ(names.first(), "Acciones moviles");
    EXPECT_EQ(names.at(18), "Origenes de datos");
    EXPECT_EQ(names.last(), "Personas");

    FakeServer server;
    // Two reports in a row show that the later text replaces the earlier one in the status line.
    server.reports = {"\nZonas...", "\nRutas con Error..."};
    InitialDownload d;
    d.setEntities(server.entities());
    runTask(d.sync());

    // Built from the names themselves, so the comparison checks the order of the calls as well as
    // their presence.
    QStringList expected;
    for (const QString& n : names)
        if (!kNoDownload.contains(n))
            expected << n;
    EXPECT_EQ(server.calls, expected);
    EXPECT_EQ(server.calls.size(), 23);
    ASSERT_EQ(d.entityStatus().size(), 31);
    // Status line i belongs to name i, including the entities that download nothing, so index 18
    // below is the data sources line.
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(d.entityStatus()[i].name, names[i]);
    // A data source whose name holds "Error" is a report, not a failure.
    EXPECT_EQ(d.entityStatus()[18].text, "\nRutas con Error...");
    EXPECT_FALSE(d.hasErrors());
    EXPECT_FALSE(d.isSyncing());
    EXPECT_DOUBLE_EQ(d.progress(), 1.0);
    // The prefix stops after the tens of seconds, so a run of 3 seconds, shown as 00:03, matches,
    // and one of ten seconds or more does not.
    EXPECT_TRUE(d.syncMessage().startsWith("Descarga finalizada.\nTiempo de ejecucción: 00:0"))
        << d.syncMessage().toStdString();
}

TEST(InitialDownload, ARefusedCatalogueGetsItsErrorLineAndTheOthersStillDownload) {
    FakeServer server;
    server.failing = "Precios";
    InitialDownload d;
    d.setEntities(server.entities());
    runTask(d.sync());

    const int at = int(server.calls.indexOf("Precios"));
    // indexOf gives -1 for an absent name, and mid(0) would then return the whole list; stopping
    // here gives a clearer failure.
    ASSERT_GE(at, 0);
    EXPECT_EQ(server.calls.mid(at + 1),
              (QStringList{"Canales de pago", "Facturas (encabezados)", "Facturas (detalles)",
                           "Cuentas por cobrar", "Bancos", "Personas"}));
    EXPECT_TRUE(d.hasErrors());
    for (const auto& s : d.entityStatus()) {
        if (s.name == "Precios") {
            EXPECT_TRUE(s.failed);
            EXPECT_EQ(s.text, "Error descargando Precios. El servidor rechazó la solicitud");
        } else {
            EXPECT_FALSE(s.failed) << s.name.toStdString();
        }
    }
    // A failed entity still counts as done, so the bar ends full although hasErrors is true.
    EXPECT_DOUBLE_EQ(d.progress(), 1.0);
}

TEST(InitialDownload, OneEntityOnlyAndASecondStartWhileRunningIsIgnored) {
    FakeServer server;
    InitialDownload d;
    d.setEntities(server.entities());
    // "Visitas" has no download of its own, so the run gives one status line and no recorded call.
    runTask(d.sync("Visitas"));
    ASSERT_EQ(d.entityStatus().size(), 1);
    EXPECT_EQ(d.entityStatus()[0].name, "Visitas");
    EXPECT_TRUE(server.calls.isEmpty());
    EXPECT_FALSE(d.hasErrors());

    // A download that waits on the server: a second start meanwhile does nothing.
    bool release = false;
    auto entities = server.entities();
    for (auto& e : entities)
        if (e.name == "Personas")
            e.download = [&release, &server]() -> QCoro::Task<> {
                server.calls << "Personas";
                // Each co_await hands control back to the event loop for 5 ms, which lets the test
                // go on while this download stays unfinished. The loop ends once release is set.
                while (!release) {
                    QTimer t;
                    t.setSingleShot(true);
                    t.start(5);
                    co_await t;
                }
            };
    d.setEntities(entities);
    bool firstDone = false;
    // The lambda needs a name that lives to the end of the test: its captures are held in the
    // lambda object, and the suspended coroutine reads them when it resumes.
    auto first = [&]() -> QCoro::Task<> {
        co_await d.sync("Personas");
        firstDone = true;
    };
    // A QCoro task starts running when it is called, so the download is under way before anything
    // waits for it.
    auto running = first();
    ASSERT_TRUE(waitUntil([&] { return d.isSyncing() && server.calls.contains("Personas"); }));
    // Has to return while release is still false. If it waited for the running download, the test
    // would hang here, because the flag is set further down.
    runTask(d.sync());
    // Nor does a start of another screen's download.
    InitialDownload other;
    other.setEntities(server.entities());
    runTask(other.sync());
    EXPECT_FALSE(other.syncStarted());
    EXPECT_EQ(server.calls, QStringList{"Personas"});
    release = true;
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));
    // Still one line: the ignored start, which asked for the full set, did not replace the status
    // list of the running one.
    ASSERT_EQ(d.entityStatus().size(), 1);
    EXPECT_EQ(d.entityStatus()[0].name, "Personas");
}

TEST(InitialDownload, ElapsedTimeShowsHoursWhenItHasThem) {
    // Part seconds are cut, not rounded: 59'999 ms is 59 s. 3'725'000 ms is 3725 s, that is 1 h, 2
    // min and 5 s, and hours carry no leading zero. 3'599'000 ms is the last whole second before
    // the hours appear.
    const QList<QPair<qint64, QString>> cases{{0, "00:00"},           {59'999, "00:59"},
                                              {61'000, "01:01"},      {3'599'000, "59:59"},
                                              {3'725'000, "1:02:05"}, {36'000'000, "10:00:00"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(InitialDownload::elapsedText(ms), text) << ms;
}

TEST(InitialDownload, OneDataSourceFailingGivesItsOwnLine) {
    InitialDownload d;
    // A static hook shared by all InitialDownload objects, so it is cleared right after the run,
    // before any ASSERT can leave the test.
    InitialDownload::downloadContentOfOneDatasource = [](QString id,
                                                         DownloadEntity::Progress progress) -> QCoro::Task<> {
        progress("\nZonas...");
        throw PelmoError("La descarga de Zonas falló despues de 5 intentos. id " + id);
        // Not reached, but it makes the lambda a coroutine, so the exception is kept in the task
        // and raised where that is awaited, not at the call.
        co_return;
    };
    // An empty entity name with a data source id selects the single source; "7" comes back at the
    // end of the error text, which shows the id reached the hook.
    runTask(d.sync(QString(), "7"));
    InitialDownload::downloadContentOfOneDatasource = nullptr;
    ASSERT_EQ(d.entityStatus().size(), 1);
    EXPECT_EQ(d.entityStatus()[0].name, "Origenes de datos");
    // The error replaces the "Zonas" progress text, and its prefix speaks of one data source
    // instead of giving the entity's name.
    EXPECT_EQ(d.entityStatus()[0].text,
              "Error descargando origen de datos. La descarga de Zonas falló despues de 5 intentos. id 7");
    EXPECT_TRUE(d.hasErrors());
}

TEST(InitialDownload, RowCountsCountEveryTableAndSortByCharacterCodes) {
    sql::Database* database = db();
    database->exec("INSERT INTO people (serverId, name) VALUES (1, 'Ana'), (2, 'Luis')");
    // The second source has an empty tableName: it counts as a row of dataSources but gets no line
    // of its own.
    database->exec("INSERT INTO dataSources (serverId, dataSourceName, tableName, columnNames) VALUES "
                   "(7, 'Zonas', 'zonas_ds', 'a'), (8, 'Sin tabla', '', 'a')");
    database->exec("CREATE TABLE zonas_ds (a TEXT)");
    database->exec("INSERT INTO zonas_ds VALUES ('x'), ('y'), ('z')");
    InitialDownload::liveFieldCount = [] { return 4; };
    InitialDownload d;
    const auto items = runTask(d.getEntityRowCounts());
    InitialDownload::liveFieldCount = nullptr;

    QStringList names;
    QHash<QString, RowCountItem> byName;
    for (const auto& i : items) {
        names << i.name;
        byName[i.name] = i;
    }
    // 31 fixed lines plus one for the table of "Zonas".
    ASSERT_EQ(items.size(), 32);
    EXPECT_EQ(byName["Personas"].count, 2);
    EXPECT_EQ(byName["Origenes de datos"].count, 2);
    EXPECT_EQ(byName["Campos de un formulario en memoria"].count, 4);
    EXPECT_EQ(byName["Origen de datos: Zonas"].count, 3);
    EXPECT_EQ(byName["Origen de datos: Zonas"].strDatasourceId, "7");
    EXPECT_EQ(byName["Personas"].strDatasourceId, "");
    // A space sorts before "&" and before letters, which puts "Estados de In and Out" ahead of
    // "Estados de In&Out", and "Origen de datos: Zonas" ahead of "Origenes de datos". A comparison
    // by locale rules could order these differently.
    const QStringList expected{"Acciones",
                               "Acciones ejecutadas en una visita",
                               "Acciones moviles",
                               "Bancos",
                               "Bodegas",
                               "Cambios de estado de una actividad",
                               "Campos de un formulario",
                               "Campos de un formulario en memoria",
                               "Canales de pago",
                               "Categorias de visitas",
                               "Cuentas por cobrar",
                               "Enlaces de formularios",
                               "Estados de In and Out",
                               "Estados de In&Out",
                               "Estados de procesos",
                               "Facturas (detalles)",
                               "Facturas (encabezados)",
                               "Formularios",
                               "Formularios diligenciados",
                               "Grupos sociales",
                               "In&Out",
                               "Localizaciones de clientes",
                               "Origen de datos: Zonas",
                               "Origenes de datos",
                               "Personas",
                               "Precios",
                               "Prerequisitos de una acción",
                               "Productos",
                               "Puntos de venta",
                               "Unidades de moneda",
                               "Unidades de producto",
                               "Visitas"};
    EXPECT_EQ(names, expected);
}
