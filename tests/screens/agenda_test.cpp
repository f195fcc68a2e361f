// The agenda against the stand-in server: the day load and its filter and order, the rows, the
// opening rules, overtaken loads, the search and the calendar.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/text_clip.h"
#include "records/visit.h"
#include "screens/agenda/agenda.h"
#include "screens/agenda/agenda_messages.h"
#include "screens/agenda/search_agenda_screen.h"
#include "screens/agenda/visit_page_opener.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "support/visit_fixture.h"
#include "sync/socket_communication.h"
#include "ui/emergency_button.h"
#include "ui/emergency_button_wrapper.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {
const QDate kToday(2024, 5, 13);

// One record of a server day list (14 fields).
QStringList dayRecord(qint64 id, const QString& start, qint64 category, const QString& node,
                      qint64 posId = 1001, const QString& description = QStringLiteral("Visita de pedido")) {
    return {QString::number(id),
            start,
            start,
            QString::number(category),
            description,
            QString::number(posId),
            node,
            node.isEmpty() ? QString() : QStringLiteral("En el punto"),
            QString(),
            QString(),
            QString(),
            QStringLiteral("0"),
            QString(),
            QStringLiteral("1")};
}

class AgendaTest : public VisitFixture {
protected:
    void SetUp() override {
        VisitFixture::SetUp();
        for (const char* table :
             {"visits", "stateMachineLinks", "pointsOfSales", "executedActions", "visitChangeStatus"})
            db->exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        runTask(server.useForClient());
        User::deviceId = QStringLiteral("device-1");
        User::personId = 101;
        User::canSeeCalendarButton = 1;
        User::canSeeAddVisitsButton = 1;
        User::canOpenSeveralSimultaneousVisits = 1;
        User::visitStartsByOpeningIt = 0;
        Clock::setNow(QDateTime(kToday, QTime(9, 0)));
        // Category 3: a start link (visits without a node) and a link out of node N1; N9 is final.
        addLink(3, QStringLiteral("StartLink"), QString(), QStringLiteral("N1"));
        addLink(3, QStringLiteral("Link"), QStringLiteral("N1"), QStringLiteral("N2"));
        addPointOfSale(1001, QStringLiteral("PV-1"), QStringLiteral("Tienda La Esquina"),
                       QStringLiteral("Calle 1"));
        addPointOfSale(1002, QStringLiteral("PV-2"), QStringLiteral("Supermercado Norte"),
                       QStringLiteral("Carrera 9"));
        AgendaMessages::observer = [this](const QString& t) { messages << t; };
        window.show();
    }
    void TearDown() override {
        AgendaMessages::observer = {};
        VisitPageOpener::setOpener({});
        Clock::setNow({});
    }

    void addLink(qint64 category, const QString& type, const QString& from, const QString& to) {
        db->insert(QStringLiteral("stateMachineLinks"),
                   {{"serverId", ++links},
                    {"serverVisitCategoryId", category},
                    {"type", type},
                    {"name", "Avanzar"},
                    {"nodeGUID", type == QLatin1String("StartLink") ? to : QString()},
                    {"nodeAGUID", from},
                    {"nodeBGUID", type == QLatin1String("Link") ? to : QString()},
                    {"linkGUID", QStringLiteral("L%1").arg(links)}});
    }
    void addPointOfSale(qint64 id, const QString& code, const QString& name, const QString& address) {
        PointOfSale p;
        p._id = id;
        p.serverId = id;
        p.PointOfSalesCode = code;
        p.PointOfSalesName = name;
        p.Address = address;
        p.City = QStringLiteral("Bogotá");
        p.Phone1 = QStringLiteral("6015550101");
        p.CustomerName = QStringLiteral("Cliente ") + name;
        db->insert(QStringLiteral("pointsOfSales"), p.toMap());
    }
    static Visit localVisit(qint64 serverId, const QString& start, qint64 category = 3,
                            const QString& node = {}) {
        Visit v;
        v.serverId = serverId;
        v.startScheduled = start;
        v.endScheduled = start;
        v.categoryId = category;
        v.posId = 1001;
        v.personId = 101;
        v.description = QStringLiteral("Visita local");
        v.nodeGUID = node;
        v.isSending = 0;
        v.version = 1;
        v.syncStatus = 2;
        v.createdOffline = 0;
        return v;
    }
    void setDay(QDate day, const QList<QStringList>& records) {
        server.setFixtureRecords(QStringLiteral("visits-") + day.toString(QStringLiteral("MM-dd-yyyy")),
                                 records);
    }

    // Opens the agenda and waits for its first load.
    Agenda* openAgenda() {
        agenda = new Agenda;
        window.pages()->open(agenda);
        EXPECT_TRUE(waitUntil([&] { return agenda->loadsFinished() >= 1; }));
        return agenda;
    }
    void waitLoad(int before) {
        ASSERT_TRUE(waitUntil([&] { return agenda->loadsFinished() > before; }));
    }
    int dayRequests() const {
        return int(server.requests(QStringLiteral("ListVisitsWithFillInfoV3")).size());
    }

    StandinServer server;
    MainWindow window;
    QPointer<Agenda> agenda;
    QStringList messages;
    int links = 0;
};
} // namespace

TEST_F(AgendaTest, AnEmptyDayIsAskedFromTheServerAndFinishedVisitsAreLeftOut) {
    setDay(kToday,
           {dayRecord(5003, "05/13/2024 10:00 AM", 3, "N1"), dayRecord(5002, "05/13/2024 08:00 AM", 3, ""),
            dayRecord(5001, "05/13/2024 09:00 AM", 3, "N9", 1002)});
    openAgenda();
    const QJsonArray asked = server.requests(QStringLiteral("ListVisitsWithFillInfoV3"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first()
                    .toObject()
                    .value("params")
                    .toObject()
                    .value("selectedDate")
                    .toString()
                    .startsWith("05/13/2024"));
    ASSERT_TRUE(agenda->visitList().has_value());
    ASSERT_EQ(agenda->visitList()->size(), 2);
    EXPECT_EQ(*agenda->visitList()->at(0).serverId, 5002); // ordered by start
    EXPECT_EQ(*agenda->visitList()->at(1).serverId, 5003);
    EXPECT_EQ(agenda->totalText(), "Total visitas: 2");
    EXPECT_EQ(agenda->filterLabel(), "");
    EXPECT_FALSE(agenda->showsLoadingText());
    ASSERT_TRUE(waitUntil([&] { return agenda->rowTexts(0).contains("Tienda La Esquina"); }));
    const QStringList row = agenda->rowTexts(1);
    EXPECT_EQ(row.first(), "10:00");
    EXPECT_TRUE(row.contains("Cliente Tienda La Esquina"));
    EXPECT_TRUE(row.contains("Calle 1 Bogotá"));
    EXPECT_TRUE(row.contains("PV-1|6015550101"));
    EXPECT_TRUE(row.contains("En el punto"));
    EXPECT_FALSE(row.contains("Sin conexión"));

    // The day is no longer empty: a load without refresh stays local.
    const int before = agenda->loadsFinished();
    agenda->getVisits(false);
    waitLoad(before);
    EXPECT_EQ(dayRequests(), 1);
}

TEST_F(AgendaTest, AnOfflinePendingVisitIsListedWithItsSyncLine) {
    Visit offline = localVisit(-7, "05/13/2024 11:00", 99); // no link of category 99, 24-hour start
    offline.syncStatus = 0;
    offline.createdOffline = 1;
    offline.pendingToSend = 1;
    store(offline);
    store(localVisit(4001, "05/13/2024 09:15 AM"));
    openAgenda();
    EXPECT_EQ(dayRequests(), 0);
    ASSERT_EQ(agenda->rowCount(), 2);
    // A start without the am/pm marker sorts last.
    EXPECT_EQ(*agenda->visitList()->at(1).serverId, -7);
    ASSERT_TRUE(waitUntil([&] { return agenda->rowTexts(1).contains("Sin conexión"); }));
    EXPECT_EQ(agenda->rowTexts(1).first(), "11:00");
    EXPECT_FALSE(agenda->rowTexts(0).contains("Sin conexión"));
}

TEST_F(AgendaTest, OpeningRules) {
    QList<std::pair<qint64, qint64>> opened;
    VisitPageOpener::setOpener(
        [&](QWidget*, qint64 posId, qint64 serverId, VisitPageOpener::RefreshAgenda) -> QCoro::Task<> {
            opened.append({posId, serverId});
            co_return;
        });
    store(localVisit(1500, "05/13/2024 08:00 AM"));
    openAgenda();
    const int asked = dayRequests();

    struct Case {
        const char* name;
        Visit visit;
        bool opens;
    };
    Visit offline = localVisit(-3, "05/13/2024 09:00 AM");
    offline.syncStatus = 1;
    offline.createdOffline = 1;
    const Visit unknown = localVisit(999, "05/13/2024 09:00 AM");
    for (const Case& c :
         {Case{"server visit 1500", localVisit(1500, "05/13/2024 08:00 AM"), true},
          Case{"offline-pending visit", offline, true}, Case{"server visit 999", unknown, false}}) {
        SCOPED_TRACE(c.name);
        opened.clear();
        const int before = agenda->loadsFinished();
        runTask(agenda->openVisit(c.visit));
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened.first(), std::make_pair(qint64(1001), *c.visit.serverId));
        } else {
            EXPECT_TRUE(opened.isEmpty());
            // The day is asked again and the agenda stays, on the same day.
            waitLoad(before);
            EXPECT_EQ(dayRequests(), asked + 1);
            EXPECT_EQ(window.pages()->top(), agenda.data());
            EXPECT_EQ(agenda->selectedDay().date(), kToday);
        }
    }

    // One visit in progress blocks the others, not itself.
    User::canOpenSeveralSimultaneousVisits = 0;
    Visit ongoing = localVisit(2500, "05/13/2024 07:00 AM");
    ongoing.ongoing = 1;
    const qint64 ongoingLocal = store(ongoing);
    ongoing.localId = ongoingLocal;
    opened.clear();
    runTask(agenda->openVisit(localVisit(1500, "05/13/2024 08:00 AM")));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(
        messages.contains("Primero termine la visita con [PV-1] Tienda La Esquina y después abra esta."));
    runTask(agenda->openVisit(ongoing));
    EXPECT_EQ(opened.size(), 1);

    // Finished without a connection: at its final node, with its last change still queued, it
    // stays stored and in progress but is no longer listed, and blocks nothing.
    db->exec("UPDATE visits SET nodeGUID = 'N9', nodeName = 'Finalizada' WHERE serverId = 2500");
    messages.clear();
    opened.clear();
    runTask(agenda->openVisit(localVisit(1500, "05/13/2024 08:00 AM")));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();

    // Opening starts the visit when the owner says so.
    User::canOpenSeveralSimultaneousVisits = 1;
    User::visitStartsByOpeningIt = 1;
    LogCapture log;
    store(localVisit(1700, "05/13/2024 10:00 AM"));
    runTask(agenda->openVisit(*runTask(VisitDatabaseHandler().getById(1700))));
    const auto started = runTask(VisitDatabaseHandler().getById(1700));
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->ongoing.value_or(0), 1);
    EXPECT_TRUE(log.contains("Geolocation is not supported on Windows."));
}

TEST_F(AgendaTest, AnOvertakenDayNeverReplacesTheNewerOne) {
    const QDate dayA = kToday.addDays(1);
    const QDate dayB = kToday.addDays(2);
    setDay(dayA, {dayRecord(6001, "05/14/2024 08:00 AM", 3, "")});
    setDay(dayB,
           {dayRecord(7001, "05/15/2024 08:00 AM", 3, ""), dayRecord(7002, "05/15/2024 09:00 AM", 3, "N1")});
    store(localVisit(1500, "05/13/2024 08:00 AM"));
    openAgenda();
    const int asked = dayRequests();
    server.misbehave(QStringLiteral("ListVisitsWithFillInfoV3"), QStringLiteral("slow"),
                     {{"delayMs", 1500}, {"times", 1}});
    const int before = agenda->loadsFinished();
    agenda->pickDay(dayA);
    ASSERT_TRUE(waitUntil([&] { return dayRequests() == asked + 1; })); // A is on its slow way
    agenda->pickDay(dayB);
    waitLoad(before);
    ASSERT_EQ(agenda->rowCount(), 2);
    // A's answer arrives later and is stored, but the list and header stay B's.
    ASSERT_TRUE(
        waitUntil([&] { return !runTask(VisitDatabaseHandler().getByDate("05/14/2024")).isEmpty(); }));
    QTest::qWait(50);
    EXPECT_EQ(agenda->rowCount(), 2);
    EXPECT_EQ(*agenda->visitList()->first().serverId, 7001);
    EXPECT_EQ(agenda->totalText(), "Total visitas: 2");
    EXPECT_TRUE(agenda->selectedDayText().startsWith("05/15/2024"));
    EXPECT_FALSE(agenda->isBusy());
}

TEST_F(AgendaTest, SearchNarrowsOneLoadAndTheLabelShowsOnlyWhileTheListIsFiltered) {
    // The server lists the day as it is: every search loads with a server refresh.
    setDay(kToday, {dayRecord(1501, "05/13/2024 08:00 AM", 3, "", 1001, "Visita local"),
                    dayRecord(1502, "05/13/2024 09:00 AM", 3, "", 1002, "Cobro")});
    openAgenda();
    ASSERT_EQ(agenda->rowCount(), 2);

    auto search = [&](const std::function<void(SearchAgendaScreen*)>& act) {
        const int before = agenda->loadsFinished();
        auto task = agenda->openSearchScreen();
        ASSERT_TRUE(
            waitUntil([&] { return qobject_cast<SearchAgendaScreen*>(window.pages()->top()) != nullptr; }));
        act(qobject_cast<SearchAgendaScreen*>(window.pages()->top()));
        runTask(std::move(task));
        waitLoad(before);
    };
    auto searchFor = [&](const QString& text) {
        search([&](SearchAgendaScreen* s) {
            s->searchBox()->setText(text);
            s->searchButton()->click();
        });
    };
    // The point of sale's columns count: "NORTE" finds Supermercado Norte.
    search([](SearchAgendaScreen* s) {
        EXPECT_TRUE(s->clearButton()->isHidden());
        s->searchBox()->setText("NORTE");
        EXPECT_TRUE(s->clearButton()->isHidden()); // typing does not redraw the screen
        s->searchButton()->click();
    });
    ASSERT_EQ(agenda->rowCount(), 1);
    EXPECT_EQ(*agenda->visitList()->first().serverId, 1502);
    EXPECT_EQ(agenda->filterLabel(), "Filtro: [NORTE]");
    EXPECT_GE(dayRequests(), 1); // a search loads with a server refresh

    // Reopened with the filter: the clear button is there; clear and search list the whole day.
    search([](SearchAgendaScreen* s) {
        EXPECT_EQ(s->searchBox()->text(), "NORTE");
        EXPECT_FALSE(s->clearButton()->isHidden());
        s->clearButton()->click();
        EXPECT_TRUE(s->clearButton()->isHidden());
        s->searchButton()->click();
    });
    EXPECT_EQ(agenda->rowCount(), 2);
    EXPECT_EQ(agenda->filterLabel(), "");

    // A description matches too. Whatever lists the whole day again takes the label away: a push,
    // "Actualizar", leaving the search with back, a picked day.
    const QList<std::pair<const char*, std::function<void()>>> wholeDay{
        {"push",
         [&] { SocketCommunication::refreshAgenda(VisitNotification(nullptr, QStringLiteral("update"))); }},
        {"Actualizar", [&] { runTask(agenda->onMenu(QStringLiteral("refresh"))); }},
        {"back", [&] { search([&](SearchAgendaScreen*) { runTask(window.pages()->maybePop()); }); }},
        {"picked day", [&] { agenda->calendar()->pick(kToday); }},
    };
    for (const auto& [what, act] : wholeDay) {
        SCOPED_TRACE(what);
        searchFor(QStringLiteral("cobro"));
        ASSERT_EQ(agenda->rowCount(), 1);
        EXPECT_EQ(agenda->filterLabel(), "Filtro: [cobro]");
        const int before = agenda->loadsFinished();
        act();
        waitLoad(before);
        ASSERT_TRUE(waitUntil([&] { return agenda->rowCount() == 2 && !agenda->isBusy(); }));
        EXPECT_EQ(agenda->filterLabel(), "");
    }
}

TEST_F(AgendaTest, CalendarFormatsAndMenu) {
    store(localVisit(1500, "05/13/2024 08:00 AM"));
    openAgenda();
    EXPECT_EQ(agenda->menuTexts(), QStringList({"Ocultar calendario", "Actualizar", "Sincronizar"}));
    AgendaCalendar* cal = agenda->calendar();
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(cal->format(), AgendaCalendar::Format::week);
    EXPECT_EQ(cal->shownDays().size(), 7);
    EXPECT_EQ(cal->shownDays().first().dayOfWeek(), 7); // weeks start on Sunday
    EXPECT_EQ(cal->selectedDay(), kToday);
    const QStringList expected{"Mes", "2 Semanas", "Semana"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cal->formatButton()->text(), expected.at(i));
        cal->formatButton()->click();
    }
    cal->formatButton()->click(); // week -> month
    EXPECT_EQ(agenda->calendarFormat(), AgendaCalendar::Format::month);
    EXPECT_EQ(cal->shownDays().size() % 7, 0);
    EXPECT_TRUE(cal->shownDays().contains(QDate(2024, 5, 1)));
    EXPECT_TRUE(cal->shownDays().contains(QDate(2024, 5, 31)));
    // 360 days each way.
    EXPECT_EQ(cal->dayButton(QDate(2024, 5, 1))->isEnabled(), true);

    runTask(agenda->onMenu(QStringLiteral("calendar")));
    EXPECT_EQ(agenda->calendar(), nullptr);
    EXPECT_EQ(agenda->menuTexts().first(), "Mostrar calendario");
    runTask(agenda->onMenu(QStringLiteral("calendar")));
    ASSERT_NE(agenda->calendar(), nullptr);
    EXPECT_EQ(agenda->calendar()->format(), AgendaCalendar::Format::month); // the format was kept

    // The menu's refresh asks the server; its sync reports the end of the upload.
    const int asked = dayRequests();
    int before = agenda->loadsFinished();
    runTask(agenda->onMenu(QStringLiteral("refresh")));
    waitLoad(before);
    EXPECT_EQ(dayRequests(), asked + 1);
    runTask(agenda->onMenu(QStringLiteral("sync")));
    EXPECT_TRUE(messages.contains("Sincronización completada"));

    User::canSeeCalendarButton = 0;
    Agenda hidden;
    EXPECT_EQ(hidden.menuTexts(), QStringList({"Actualizar", "Sincronizar"}));
    EXPECT_EQ(hidden.calendar(), nullptr);
    EXPECT_TRUE(hidden.calendarShown());
}

TEST_F(AgendaTest, AServerFailureKeepsTheListAndShowsTheReason) {
    store(localVisit(1500, "05/13/2024 08:00 AM"));
    openAgenda();
    ASSERT_EQ(agenda->rowCount(), 1);
    server.misbehave(
        QStringLiteral("ListVisitsWithFillInfoV3"), QStringLiteral("reply"),
        {{"reply", QJsonObject{{"success", false}, {"details", "Servidor en mantenimiento"}}}, {"times", 1}});
    const int before = agenda->loadsFinished();
    agenda->refreshAgenda();
    waitLoad(before);
    EXPECT_TRUE(messages.join("|").contains("Servidor en mantenimiento"));
    EXPECT_EQ(agenda->rowCount(), 1);
    EXPECT_FALSE(agenda->isBusy());
}

TEST(AgendaOrder, StartsWithoutTheAmPmFormComeLast) {
    auto visit = [](const char* start) {
        Visit v;
        v.startScheduled = QString::fromLatin1(start);
        return v;
    };
    EXPECT_TRUE(
        Agenda::compareVisitByStartScheduled(visit("05/13/2024 9:00 AM"), visit("05/13/2024 1:00 PM")));
    EXPECT_FALSE(
        Agenda::compareVisitByStartScheduled(visit("05/13/2024 1:00 PM"), visit("05/13/2024 9:00 AM")));
    EXPECT_TRUE(
        Agenda::compareVisitByStartScheduled(visit("05/13/2024 11:00 PM"), visit("05/13/2024 08:00")));
    EXPECT_FALSE(
        Agenda::compareVisitByStartScheduled(visit("05/13/2024 08:00"), visit("05/13/2024 11:00 PM")));
    EXPECT_FALSE(Agenda::compareVisitByStartScheduled(visit("05/13/2024 08:00"), visit("")));
    EXPECT_FALSE(Agenda::compareVisitByStartScheduled(visit(""), visit("05/13/2024 08:00")));

    Visit none;
    EXPECT_FALSE(Agenda::visitMatchesSearch(none, std::nullopt, "a"));
    PointOfSale pos;
    pos.PriceListName = QStringLiteral("Lista Mayorista");
    EXPECT_TRUE(Agenda::visitMatchesSearch(none, pos, "MAYOR"));
    Visit pending;
    pending.syncStatus = 1;
    pending.createdOffline = 1;
    EXPECT_TRUE(Agenda::isOfflinePending(pending));
    pending.syncStatus.reset();
    EXPECT_FALSE(Agenda::isOfflinePending(pending));
}

namespace {
// A day that needs the vertical scroll bar, each row with three phone numbers at its right end.
class AgendaLongDay : public AgendaTest {
protected:
    void SetUp() override {
        AgendaTest::SetUp();
        PointOfSale p;
        p._id = 1003;
        p.serverId = 1003;
        p.PointOfSalesCode = QStringLiteral("PV-3");
        p.PointOfSalesName = QStringLiteral("Droguería Central");
        p.Address = QStringLiteral("Avenida 68");
        p.City = QStringLiteral("Bogotá");
        p.Phone1 = QStringLiteral("6015550101");
        p.Phone2 = QStringLiteral("3004445566");
        p.Phone3 = QStringLiteral("3109998877");
        db->insert(QStringLiteral("pointsOfSales"), p.toMap());
        // Few enough rows that they fit while they still load (two lines each), too many once they
        // show their points of sale.
        QList<QStringList> day;
        for (int i = 0; i < rows; ++i)
            day << dayRecord(6000 + i,
                             QStringLiteral("05/13/2024 %1:00 AM").arg(7 + i % 5, 2, 10, QLatin1Char('0')), 3,
                             "N1", 1003);
        setDay(kToday, day);
    }
    // The agenda at that window size (opened the first time), every row showing its point of sale.
    void showAt(QSize size) {
        window.resize(size);
        if (!agenda) {
            openAgenda();
            EXPECT_EQ(agenda->rowCount(), rows);
            EXPECT_TRUE(waitUntil([&] { return agenda->rowTexts(rows - 1).contains("Droguería Central"); }));
        }
        waitUntil([] { return false; }, 100); // the layout passes
    }
    // Each row's rectangle as shown in the list's viewport, in the coordinates of `to`.
    QList<QRect> shownRows(QWidget* to) const {
        QListView* list = agenda->listView();
        const QRect viewport(list->viewport()->mapTo(to, QPoint()), list->viewport()->size());
        QList<QRect> out;
        for (int r = 0; r < agenda->rowCount(); ++r) {
            const QRect row = list->visualRect(list->model()->index(r, 0));
            const QRect shown = QRect(list->viewport()->mapTo(to, row.topLeft()), row.size()) & viewport;
            if (!shown.isEmpty())
                out << shown;
        }
        return out;
    }
    static constexpr int rows = 8;
};
} // namespace

TEST_F(AgendaLongDay, RowsFitBesideTheVerticalScrollBar) {
    // A window made smaller after the rows were laid out too (the list keeps their sizes).
    for (const QSize size : {QSize(1280, 900), QSize(1024, 720), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        showAt(size);
        QListView* list = agenda->listView();
        ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << "the day fits: nothing to check";
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        // Whole rows, phone numbers included, within the viewport.
        int widest = 0;
        for (int r = 0; r < agenda->rowCount(); ++r)
            widest = std::max(widest, list->visualRect(list->model()->index(r, 0)).right() + 1);
        EXPECT_EQ(widest, list->viewport()->width());
    }
}

TEST_F(AgendaLongDay, NoRowLiesUnderTheEmergencyButtonScrolledToTheEnd) {
    User::showEmergencyButton = true;
    for (const QSize size : {QSize(1024, 720), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        showAt(size);
        auto* wrapper = agenda->findChild<EmergencyButtonWrapper*>();
        ASSERT_TRUE(wrapper);
        ASSERT_TRUE(wrapper->button()->isVisible());
        const QRect button = wrapper->button()->geometry();
        EXPECT_EQ(button.bottomRight(), QPoint(wrapper->width() - 17, wrapper->height() - 17));
        QListView* list = agenda->listView();
        // The rows use the page down to the window's bottom: the room comes after the last row.
        EXPECT_EQ(list->viewport()->mapTo(wrapper, QPoint(0, list->viewport()->height())).y(),
                  wrapper->height());
        ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QApplication::processEvents();
        const QList<QRect> rows = shownRows(wrapper);
        ASSERT_FALSE(rows.isEmpty());
        for (const QRect& row : rows)
            EXPECT_FALSE(row.intersects(button)) << "row at y " << row.y() << " of height " << row.height();
        // The last row is shown whole.
        const QRect last = list->visualRect(list->model()->index(agenda->rowCount() - 1, 0));
        EXPECT_LE(last.bottom(), list->viewport()->height() - 1);
    }
    User::showEmergencyButton = false;
}

// A day whose points of sale and visits carry texts of 10 MB lists each cut for display: the list
// reads no more of a text than it shows, and the store keeps them whole (how long the window pauses
// meanwhile: bench/server_text_places_bench).
TEST_F(AgendaTest, LongServerTextsAreListedCutAndStoredWhole) {
    QString big;
    while (big.size() < 10'000'000)
        big += QStringLiteral("inventario ");
    db->exec("DELETE FROM pointsOfSales");
    addPointOfSale(1001, QStringLiteral("PV-1"), big, QStringLiteral("Calle 1"));
    QList<QStringList> day;
    for (int i = 0; i < 3; ++i) {
        QStringList r = dayRecord(5001 + i, "05/13/2024 08:00 AM", 3, "N1", 1001, big);
        r[8] = big; // the extra information
        day << r;
    }
    setDay(kToday, day);
    runTask(Visit::refresh(QDateTime(kToday, QTime(0, 0)))); // stored by an earlier load
    openAgenda();
    ASSERT_TRUE(waitUntil([&] { return agenda->rowTexts(0).join('\n').contains(QStringLiteral("PV-1")); }));
    window.grab();
    QApplication::processEvents();
    ASSERT_EQ(agenda->visitList()->size(), 3);
    // The rows were read cut: the visits the list holds carry heads, not the stored texts.
    for (const Visit& v : *agenda->visitList()) {
        EXPECT_LE(v.description.value_or(QString()).size(), TextClip::shownHead * 2);
        EXPECT_LE(v.showInfo.value_or(QString()).size(), TextClip::shownHead * 2);
    }
    const QStringList lines = agenda->rowTexts(0);
    for (const QString& line : lines)
        EXPECT_LE(line.size(), TextClip::displayHead * 2) << "cut for display";
    // The name and the description each as the whole text gives them.
    EXPECT_EQ(lines.count(TextClip::displayCut(big)), 2) << lines.join('\n').left(300).toStdString();
    // Stored whole all the same, also once a visit opened from the list starts.
    User::visitStartsByOpeningIt = 1;
    VisitPageOpener::setOpener(
        [](QWidget*, qint64, qint64, VisitPageOpener::RefreshAgenda) -> QCoro::Task<> { co_return; });
    runTask(agenda->openVisit(agenda->visitList()->at(0)));
    const std::optional<Visit> stored = runTask(VisitDatabaseHandler().getById(5001));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->showInfo.value_or(QString()) == big);
    EXPECT_TRUE(stored->description.value_or(QString()) == big);
    EXPECT_EQ(stored->ongoing.value_or(0), 1);
}
