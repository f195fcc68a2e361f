/*
 * Tests the page of one customer visit: when its state may be changed, what it shows, how markup
 * from the server is cut down, its phone, navigation and map parts, and how it follows changes
 * made elsewhere. The page tests write rows through the VisitPage fixture, call open(), which
 * waits for the page to load, and then read the page's accessors. Rows and settings go in before
 * the page opens, because it loads them then. Later changes reach it through
 * SocketCommunication::refreshAgenda() or a direct reload. The clock, the geocoder, the URL
 * launcher and User's permissions are process-wide, so the tests set them explicitly. The markup
 * tests need no store and call the page's static functions.
 */
#include "screens/visit_screens_fixture.h"

#include "core/text_clip.h"

#include "core/signal_wait.h"
#include "platform/geocoder.h"
#include "records/point_of_sale.h"
#include "records/small_records.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/customer_detail.h"
#include "screens/shell/home.h"
#include "support/fifo_trap.h"
#include "sync/socket_communication.h"

#include <QLabel>
#include <QTimer>

namespace {
// Answers every address with one place, and remembers what it was asked.
class FakeGeocoder : public Geocoder {
public:
    // Does not own the list. It belongs to the fixture, which removes this geocoder in TearDown
    // before the list is destroyed.
    explicit FakeGeocoder(QStringList* asked) : _asked(asked) {}
    QCoro::Task<QList<GeoPosition>> locationFromAddress(const QString& address) override {
        _asked->append(address);
        // The latitude 4.6 differs from the 4.5 that point() stores, so a test can tell which
        // source the page used.
        co_return QList<GeoPosition>{GeoPosition{4.6, -74.1, 10}};
    }

private:
    QStringList* _asked;
};
} // namespace

class VisitPage : public VisitScreens {
protected:
    // The base is set up first and torn down last, so the category row and the geocoder exist
    // within the life of what it provides.
    void SetUp() override {
        VisitScreens::SetUp();
        Geocoder::setInstance(std::make_unique<FakeGeocoder>(&geocoded));
        addCategory(1, QStringLiteral("Venta directa"));
    }
    void TearDown() override {
        Geocoder::setInstance(nullptr);
        VisitScreens::TearDown();
    }
    // A point of sale with usable coordinates and a customer. Tests change single fields of the
    // copy before storing it.
    PointOfSale point(qint64 id = 1001) {
        PointOfSale p;
        p._id = id;
        p.serverId = id;
        p.PointOfSalesCode = QStringLiteral("PV-1001");
        p.PointOfSalesName = QStringLiteral("Tienda La Esquina");
        p.Neighborhood = QStringLiteral("Chapinero");
        p.Address = QStringLiteral("Calle 45 # 12-30");
        p.City = QStringLiteral("Bogotá");
        // Two numbers in one field, and no Phone2. Together with Phone3 the page makes three links
        // out of this.
        p.Phone1 = QStringLiteral("3001 3002");
        p.Phone3 = QStringLiteral("3003");
        p.Latitude = QStringLiteral("4.5");
        p.Longitude = QStringLiteral("-74");
        p.PointOfSaleTypeName = QStringLiteral("Tienda");
        p.CustomerCode = QStringLiteral("C-501");
        p.CustomerName = QStringLiteral("Comercial Andina");
        p.DocID = QStringLiteral("900123456");
        // The id -1 decides over the name below: the page shows "Sin lista de precio" and not
        // "Lista 1".
        p.PriceListHeaderId = -1;
        p.PriceListName = QStringLiteral("Lista 1");
        p.website = QStringLiteral("https://andina.example");
        p.customerStatusName = QStringLiteral("Activo");
        return p;
    }
    void store(const PointOfSale& p) { db->insert("pointsOfSales", p.toMap()); }
    // Waits until the page has left its loading state and, if a visit id was given, holds a visit.
    // With no id there is none to wait for. A timeout fails the test but still returns the page,
    // so callers check pointers before using them.
    CustomerDetail* open(qint64 posId, std::optional<qint64> visitId) {
        auto* page = new CustomerDetail(posId, visitId, [this] { ++agendaRefreshes; });
        pages()->open(page);
        EXPECT_TRUE(waitUntil([&] {
            return page->shownPage() != "loading" && !page->isLoading() && (page->visit() || !visitId);
        }));
        // Lets work queued at the end of loading run before the caller looks at the widgets.
        QApplication::processEvents();
        return page;
    }
    // The marker tells a row that was left out from one whose value is blank.
    QString rowValue(CustomerDetail* page, const QString& name) {
        for (const auto& [label, value] : page->infoRows())
            if (label == name)
                return value;
        return QStringLiteral("<absent>");
    }

    QStringList geocoded;
    int agendaRefreshes = 0;
};

TEST_F(VisitPage, DateRuleWithAFixedClock) {
    // Also where the clocks skip midnight on that very day: there the day starts at 01:00.
    struct Zone {
        const char* name;
        QDate today;
        const char* firstTime;
    };
    const Zone zones[] = {{"America/Bogota", QDate(2024, 5, 13), "00:00"},
                          {"America/Santiago", QDate(2022, 9, 11), "01:00"},
                          {"America/Havana", QDate(2023, 3, 12), "01:00"},
                          {"America/Asuncion", QDate(2022, 10, 2), "01:00"}};
    struct Case {
        int day;          // from today
        const char* time; // nullptr: the day's first valid time
        qint64 past;
        qint64 future;
        bool allowed;
    };
    // The rule counts calendar days, not hours. With today at 05/13/2024 noon, a start of
    // 05/12/2024 23:59 is refused when the past setting is 0, though barely twelve hours old,
    // while 05/13/2024 23:59 is accepted. Tomorrow at 00:00 is already the future and needs that
    // setting. A day far off is refused when both are 0.
    const Case cases[] = {
        {-1, "23:59", 0, 1, false},   {-1, "23:59", 1, 1, true},   {0, nullptr, 0, 0, true},
        {0, "23:59", 0, 0, true},     {1, "00:00", 1, 0, false},   {1, "00:00", 1, 1, true},
        {-500, "10:00", 0, 0, false}, {600, "10:00", 0, 0, false},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.name);
        // Comes before the rest of the pass, because startOfDay() and a QDateTime built from a
        // date and a time use the local zone.
        ScopedTimeZone local(zone.name);
        ASSERT_EQ(zone.today.startOfDay().time(),
                  QTime::fromString(QString::fromLatin1(zone.firstTime), "HH:mm"))
            << "the system's time zone data disagree with this table";
        // Noon leaves starts of the same day on both sides of the current time: the first valid
        // time before it and 23:59 after it.
        Clock::setNow(QDateTime(zone.today, QTime(12, 0)));
        for (const auto& c : cases) {
            // Builds the text form a visit's start has. A null time takes the zone's first valid
            // one, so Santiago's case for today reads "09/11/2022 01:00".
            const QString start = zone.today.addDays(c.day).toString("MM/dd/yyyy") + QLatin1Char(' ') +
                                  QString::fromLatin1(c.time ? c.time : zone.firstTime);
            User::canChangeStatusOfVisitsFromThePast = c.past;
            User::canChangeStatusOfVisitsFromTheFuture = c.future;
            EXPECT_EQ(CustomerDetail::canChangeStatus(start), c.allowed)
                << start.toStdString() << " past " << c.past << " future " << c.future;
        }
    }
    // The loop leaves the clock on the last zone's day in 2022. The visits below are dated around
    // 13 May 2024, which puts 05/12/2024 one day in the past.
    Clock::setNow(QDateTime(QDate(2024, 5, 13), QTime(12, 0)));

    // On the page: a locked row is grey and does nothing; an allowed one opens the actions.
    store(point());
    addVisit(8001, {}, {}, 1001, QStringLiteral("05/12/2024 09:00"));
    User::canChangeStatusOfVisitsFromThePast = 0;
    CustomerDetail* locked = open(1001, 8001);
    ASSERT_NE(locked->stateRow(), nullptr);
    EXPECT_FALSE(locked->stateRow()->isEnabled());
    // QAbstractButton::click() does nothing on a disabled button, so no action list may appear.
    locked->stateRow()->click();
    QApplication::processEvents();
    EXPECT_EQ(locked->openActionList(), nullptr);
    pages()->close(locked);

    // A visit without a readable start lies neither before nor after today: its page still shows
    // the state row, open to the actions.
    User::canChangeStatusOfVisitsFromTheFuture = 0;
    // Both settings are 0 here, so neither of them can be what lets these starts through.
    for (const char* start : {"", "mañana"})
        EXPECT_TRUE(CustomerDetail::canChangeStatus(QString::fromUtf8(start))) << start;
    addVisit(8009, {}, {}, 1001, QString());
    CustomerDetail* unscheduled = open(1001, 8009);
    ASSERT_NE(unscheduled->stateRow(), nullptr);
    EXPECT_TRUE(unscheduled->stateRow()->isEnabled());
    pages()->close(unscheduled);

    User::canChangeStatusOfVisitsFromThePast = 1;
    // The same visit as the locked one. The setting for the past, now 1, is what makes its row
    // clickable.
    CustomerDetail* allowed = open(1001, 8001);
    ASSERT_TRUE(allowed->stateRow()->isEnabled());
    allowed->stateRow()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SearchActions*>(pages()->top()) != nullptr; }));
    EXPECT_EQ(qobject_cast<SearchActions*>(pages()->top())->visit()->serverId, 8001);
}

TEST_F(VisitPage, ShowsTheVisitThePointOfSaleAndTheCustomer) {
    store(point());
    Visit v = addVisit(8002, "node-1", "En el punto");
    // The <b> must survive as formatting, while the image, which would point the label at an
    // outside address, must be gone from the text.
    db->execute("UPDATE visits SET showInfo = ? WHERE serverId = 8002",
                {"<b>Cliente</b> <img src=\"http://x/y.png\">"});
    CustomerDetail* page = open(1001, 8002);
    EXPECT_EQ(page->title(), "Tienda La Esquina");
    EXPECT_EQ(page->sectionHeadings(),
              QStringList({"Informacion de la visita", "Informacion adicional de la visita", "Navegar",
                           "Ubicación", "Detalles del cliente"}));
    EXPECT_EQ(rowValue(page, "Inicia"), "05/13/2024 08:00");
    EXPECT_EQ(rowValue(page, "Categoria"), "Venta directa");
    EXPECT_EQ(rowValue(page, "Lista de precios"), "Sin lista de precio");
    EXPECT_EQ(rowValue(page, "Descripcion cliente"), "<absent>"); // empty rows are left out
    // The missing Phone2 leaves no gap: the filled fields are joined with single spaces.
    EXPECT_EQ(rowValue(page, "Telefonos"), "3001 3002 3003");
    auto* state = page->findChild<QLabel*>("currentState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->text(), "Estado actual: En el punto");
    auto* info = page->findChild<QLabel*>("extraInformation");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->textFormat(), Qt::RichText);
    EXPECT_FALSE(info->text().contains("img"));
    // The label must not open links by itself.
    EXPECT_FALSE(info->openExternalLinks());
    // Opening the page refreshes the agenda through the callback. The test asks for at least one
    // call and not for an exact number.
    EXPECT_GE(agendaRefreshes, 1);
    // The stored coordinates are usable, so the geocoder is not asked and the location is not
    // marked as approximate.
    EXPECT_TRUE(geocoded.isEmpty());
    ASSERT_TRUE(page->location());
    EXPECT_EQ(page->location()->latitude, 4.5);
    EXPECT_FALSE(page->isApproximate());
}

TEST_F(VisitPage, ExtraInformationIsARichTextSubsetOrPlainText) {
    EXPECT_EQ(CustomerDetail::safeRichText("<b>Hola</b>"), "<b>Hola</b>");
    EXPECT_EQ(CustomerDetail::safeRichText("<p style=\"background:url(http://x)\">a</p>"), "<p>a</p>");
    // A script goes together with its content, whereas a dropped image or style leaves the text
    // around it in place.
    EXPECT_EQ(CustomerDetail::safeRichText("x<script>alert(1)</script>y"), "xy");
    // A link becomes underlined text, so it looks alike but has no target to open.
    EXPECT_EQ(CustomerDetail::safeRichText("<a href=\"javascript:x\">ir</a>"), "<u>ir</u>");
    EXPECT_EQ(CustomerDetail::safeRichText("<img src=\"file:///etc/passwd\">ok"), "ok");
    // showInfo() hands back a widget without a parent here, so the test owns and deletes it.
    std::unique_ptr<QWidget> plain(CustomerDetail::showInfo("precio < 5"));
    EXPECT_EQ(static_cast<QLabel*>(plain.get())->textFormat(), Qt::PlainText);
    EXPECT_EQ(static_cast<QLabel*>(plain.get())->text(), "precio < 5");
    std::unique_ptr<QWidget> html(CustomerDetail::showInfo("<i>nota</i>"));
    EXPECT_EQ(static_cast<QLabel*>(html.get())->textFormat(), Qt::RichText);
}

// The markup names the trap's path in image, link and style positions. If the filter let one
// through and Qt loaded it while drawing, the trap would have been opened, which the last check
// looks for.
TEST(ExtraInformation, KeepsOnlyWholeKeptTagsWithoutAttributesAndReadsNoFile) {
    FifoTrap fifo;
    ASSERT_TRUE(fifo.made());
    const QString f = fifo.path();
    // Left without its ">" on purpose. The cases append one to get a whole tag, or leave it open
    // to get text, in which the "<" comes back as "&lt;".
    const QString open = QStringLiteral("<img src=\"%1\" width=4000 height=4000").arg(f);
    const QString shown = QStringLiteral("&lt;img src=\"%1\" width=4000 height=4000").arg(f);
    struct Case {
        QString sent;
        QString kept;
    };
    // A "<" that meets another "<" before its ">" is text. In "<b <img ...>x</b>" the first is
    // therefore escaped, the whole image tag is dropped and "&lt;b x</b>" remains. The closing tag
    // without an opening one stays, so the filter does not balance tags. Kept names come out in
    // lower case, "<UL>" as "<ul>".
    const Case cases[] = {
        // A tag without its ">" stays text, wherever it stands.
        {"Nota " + open, "Nota " + shown},
        {"<b>Nota " + open + "</b>", "<b>Nota " + shown + "</b>"},
        {"<b>x</b>" + open, "<b>x</b>" + shown},
        {"<a href=\"" + f + "\"", "&lt;a href=\"" + f + "\""},
        {"<b " + open + ">x</b>", "&lt;b x</b>"},
        {"<!-- " + open, "&lt;!-- " + shown},
        {"precio <5 y > 3", "precio &lt;5 y > 3"},
        // Whole tags: kept ones lose their attributes, others go.
        {open + ">ok", "ok"},
        {"<p style=\"background:url(" + f + ")\" onclick=\"x\">a</p><span title='t'>b</span>",
         "<p>a</p><span>b</span>"},
        {"<table background=\"" + f + "\"><tr><td>1</td></tr></table>", "<table><tr><td>1</td></tr></table>"},
        {"<UL><li><b><i>uno</i></b></li><li><a href=\"" + f + "\">dos</a></li></UL>",
         "<ul><li><b><i>uno</i></b></li><li><u>dos</u></li></ul>"},
        {"<br/>a<hr />b", "<br>a<hr>b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CustomerDetail::safeRichText(c.sent), c.kept) << c.sent.toStdString();
        std::unique_ptr<QWidget> info(CustomerDetail::showInfo(c.sent));
        auto* label = static_cast<QLabel*>(info.get());
        // The format depends on both signs being present, not on a real tag: "precio <5 y > 3" is
        // shown as rich text, with its "<" escaped.
        const bool html = c.sent.contains('<') && c.sent.contains('>');
        EXPECT_EQ(label->textFormat(), html ? Qt::RichText : Qt::PlainText);
        label->setFixedWidth(400);
        // An image accepted with its height of 4000 would push the label far beyond this limit.
        EXPECT_LT(label->sizeHint().height(), 1000) << c.sent.toStdString();
        label->grab(); // laid out and drawn
    }
    EXPECT_FALSE(fifo.wasOpened());
}

// Pairs of cases stand on both sides of a limit. Past one of them showInfo() gives up on
// formatting and shows the sent text as it is, so that heavy markup does not hold up the layout.
TEST(ExtraInformation, IsRichTextOnlyWhileQtLaysItOutAtOnce) {
    // Two levels of bold give "<b><b>x</b></b>".
    auto nested = [](int depth, const QString& open, const QString& close) {
        return open.repeated(depth) + QStringLiteral("x") + close.repeated(depth);
    };
    auto tableOfCells = [](int cells) {
        QString out = QStringLiteral("<table><tr>");
        for (int i = 0; i < cells; ++i)
            out += QStringLiteral("<td>%1</td>").arg(i);
        return out + QStringLiteral("</tr></table>");
    };
    const QString table = QStringLiteral("<table><tr><td>");
    const QString tableEnd = QStringLiteral("</td></tr></table>");
    struct Case {
        const char* name;
        QString sent;
        bool rich;
    };
    // Tables are limited in total, since five side by side fail as five nested ones do. A cell
    // inside a nested table counts twice: one outer cell and 49 inner ones make 1 + 98 = 99,
    // within 100, while 50 make 101. A word may have 80 characters, and tags do not break it, so
    // 50 + 31 = 81 fails. In <pre> the spaces do not break a line either, so 21 times "uno " makes
    // 84 and fails.
    const Case cases[] = {
        {"tables 4 deep", nested(4, table, tableEnd), true},
        {"tables 5 deep", nested(5, table, tableEnd), false},
        {"five tables side by side", nested(1, table, tableEnd).repeated(5), false},
        {"100 cells", tableOfCells(100), true},
        {"101 cells", tableOfCells(101), false},
        {"cells of a nested table count double", table + tableOfCells(49) + tableEnd, true},
        {"cells of a nested table count double, one more", table + tableOfCells(50) + tableEnd, false},
        {"bold 16 deep", nested(16, "<b>", "</b>"), true},
        {"bold 17 deep", nested(17, "<b>", "</b>"), false},
        {"150 paragraphs left open", QStringLiteral("<p>uno").repeated(150), true},
        {"150 list items left open", "<ul>" + QStringLiteral("<li>uno").repeated(150) + "</ul>", true},
        {"cells left open", "<table><tr>" + QStringLiteral("<td>a").repeated(12) + "</table>", true},
        {"201 line breaks as elements", QStringLiteral("a<br>").repeated(201), false},
        {"201 line breaks in the text", "<b>a</b>" + QStringLiteral("\n").repeated(201), false},
        {"8,001 characters", "<b>" + QString(7994, QLatin1Char('x')) + "</b>", false},
        {"a long text is not filtered", "<b>x</b>" + QString(64 * 1024, QLatin1Char(' ')), false},
        {"unclosed ends do not hide depth", QStringLiteral("<b></i>").repeated(17), false},
        {"a word as long as a label wraps at once", "<b>" + QString(80, QLatin1Char('x')) + "</b>", true},
        {"one character longer", "<b>" + QString(81, QLatin1Char('x')) + "</b>", false},
        {"a word split by tags is one word",
         "<b>" + QString(50, QLatin1Char('x')) + "</b><i>" + QString(31, QLatin1Char('x')) + "</i>", false},
        {"a paragraph or a line break starts a new line",
         "<p>" + QString(80, QLatin1Char('x')) + "<p>" + QString(80, QLatin1Char('x')) + "<br>" +
             QString(80, QLatin1Char('x')),
         true},
        {"many short words", "<b>" + QStringLiteral("precio ").repeated(1000) + "</b>", true},
        {"<pre> keeps spaces: a long line", "<pre>" + QStringLiteral("uno ").repeated(21) + "</pre>", false},
        {"<pre> with short lines", "<pre>" + QStringLiteral("uno dos\n").repeated(20) + "</pre>", true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QWidget> info(CustomerDetail::showInfo(c.sent));
        auto* label = static_cast<QLabel*>(info.get());
        EXPECT_EQ(label->textFormat(), c.rich ? Qt::RichText : Qt::PlainText) << c.name;
        // Rich text is the filtered markup. Plain text is the unfiltered original, with its tags
        // visible, shortened by displayCut().
        EXPECT_EQ(label->text(), c.rich ? CustomerDetail::safeRichText(c.sent) : TextClip::displayCut(c.sent))
            << c.name;
    }
}

TEST_F(VisitPage, PhoneAndNavigationLinks) {
    // A whole number keeps one decimal, "-74.0", and the other coordinates keep the digits they
    // have.
    EXPECT_EQ(CustomerDetail::wazeLink(4.5, -74.0), "waze://?ll=4.5,-74.0&navigate=yes");
    EXPECT_EQ(CustomerDetail::wazeLink(4.6097102, -74.081749),
              "waze://?ll=4.6097102,-74.081749&navigate=yes");

    store(point());
    addVisit(8003);
    CustomerDetail* page = open(1001, 8003);
    const auto phones = page->phoneLinks();
    ASSERT_EQ(phones.size(), 3);
    EXPECT_EQ(phones[0]->text(), "3001");
    EXPECT_EQ(phones[2]->text(), "3003");
    // The second link is the second half of Phone1, which shows that the field was split at its
    // space.
    phones[1]->click();
    ASSERT_NE(page->wazeButton(), nullptr);
    page->wazeButton()->click();
    // Opening is asynchronous, so the test waits for both addresses. The order of the list is the
    // order of the clicks.
    ASSERT_TRUE(waitUntil([&] { return openedUrls.size() == 2; }));
    EXPECT_EQ(openedUrls, QStringList({"tel:3002", "waze://?ll=4.5,-74.0&navigate=yes"}));

    // A platform without a navigation app: the message bar names the link.
    UrlLauncher::setInstance(std::make_unique<FakeUrlLauncher>(QSet<QString>{}, &askedUrls, &openedUrls));
    LogCapture log;
    // The two failures surface in different places: the navigation link in the page's message bar,
    // the phone link in the log. The wait covers both.
    page->wazeButton()->click();
    page->phoneLinks()[0]->click();
    ASSERT_TRUE(waitUntil(
        [&] { return !page->shownMessages().isEmpty() && log.contains("No se pudo abrir: tel:3001"); }));
    EXPECT_EQ(page->shownMessages().last(), "No fue posible abrir \"waze://?ll=4.5,-74.0&navigate=yes\"");
}

TEST_F(VisitPage, CoordinatesFromTheAddressAndOutOfBoundsLocations) {
    PointOfSale noCoordinates = point(1002);
    // A latitude of 0 counts as no coordinates, even beside a usable longitude.
    noCoordinates.Latitude = QStringLiteral("0");
    noCoordinates.Longitude = QStringLiteral("-74.2");
    store(noCoordinates);
    addVisit(8004, {}, {}, 1002);
    CustomerDetail* page = open(1002, 8004);
    ASSERT_TRUE(waitUntil([&] { return page->isApproximate(); }));
    // Asked once, with address, neighbourhood and city joined by spaces.
    EXPECT_EQ(geocoded, QStringList({"Calle 45 # 12-30 Chapinero Bogotá"}));
    EXPECT_EQ(page->location()->latitude, 4.6);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel*>("approximateNote") != nullptr; }));

    PointOfSale north = point(1003);
    // Latitudes end at 90, so 91 is outside the map. The navigation button is offered all the
    // same.
    north.Latitude = QStringLiteral("91");
    store(north);
    addVisit(8005, {}, {}, 1003);
    CustomerDetail* far = open(1003, 8005);
    EXPECT_FALSE(far->mapInBounds());
    EXPECT_NE(far->wazeButton(), nullptr);
}

TEST_F(VisitPage, TheMapNeedsATileAddressAndALocationInBounds) {
    store(point(1001));
    addVisit(8007, {}, {}, 1001);
    CustomerDetail* withoutAddress = open(1001, 8007);
    // Waits for the location first, so that the missing map is due to the missing tile address and
    // not to a page still loading.
    ASSERT_TRUE(waitUntil([&] { return withoutAddress->location().has_value(); }));
    EXPECT_EQ(withoutAddress->findChild<QWidget*>("visitMap"), nullptr);

    auto* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString("mapTileUrl", "http://127.0.0.1:9/{z}/{x}/{y}.png"));
    // A second page for the same visit, opened after the tile address was stored.
    CustomerDetail* page = open(1001, 8007);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>("visitMap") != nullptr; }));

    // The tile address is set by now, which leaves the latitude as the reason for the missing map.
    PointOfSale north = point(1003);
    north.Latitude = QStringLiteral("91");
    store(north);
    addVisit(8008, {}, {}, 1003);
    CustomerDetail* far = open(1003, 8008);
    ASSERT_TRUE(waitUntil([&] { return far->location().has_value(); }));
    EXPECT_EQ(far->findChild<QWidget*>("visitMap"), nullptr);
}

TEST_F(VisitPage, MissingPointOfSaleIsDownloadedThroughDescargar) {
    // No point of sale is stored for 1001, so the page finds the visit without its customer.
    addVisit(8006, {}, {}, 1001);
    ensurePerson();
    auto* prefs = runTask(DatabasePreferences::getInstance());
    runTask(prefs->setString("pushUrl", "http://127.0.0.1:9/"));
    CustomerDetail* page = open(1001, 8006);
    EXPECT_EQ(page->title(), "Punto de venta no encontrado");
    EXPECT_EQ(page->stateRow(), nullptr);
    EXPECT_FALSE(page->sectionHeadings().contains("Detalles del cliente"));
    ASSERT_NE(page->missingPointOfSaleNotice(), nullptr);
    ASSERT_NE(page->downloadButton(), nullptr);
    page->downloadButton()->click();
    // value(0) gives null on an empty list, so polling works while the stack is being replaced.
    // The limit is raised to 30000 because a whole download runs before Home appears.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<Home*>(pages()->pages().value(0)) != nullptr; }, 30000));
    EXPECT_TRUE(qobject_cast<Home*>(pages()->pages().value(0))->openAgenda());
    ASSERT_TRUE(notices.contains("Se inició una sincronización remota de clientes"));
    // notices and noticeIcons run in parallel, so the notice's index finds its icon.
    EXPECT_EQ(noticeIcons.value(notices.indexOf("Se inició una sincronización remota de clientes")),
              "download");
    EXPECT_TRUE(runTask(PointOfSaleDatabaseHandler::getById(1001)).has_value());
}

TEST_F(VisitPage, NoVisitPageAndAgendaEvents) {
    store(point());
    // Without a visit id the page goes to its "noVisit" view, even though the point of sale
    // exists.
    CustomerDetail* none = open(1001, std::nullopt);
    EXPECT_EQ(none->shownPage(), "noVisit");
    EXPECT_EQ(none->title(), "Vuelve atras para continuar");
    EXPECT_NE(none->backToStartButton(), nullptr);
    pages()->close(none);

    const Visit visit = addVisit(8007, "node-1", "En el punto");
    auto* page = new CustomerDetail(1001, 8007, [this] { ++agendaRefreshes; });
    // Pushed instead of opened through open(), because push() returns the task that delivers the
    // page's result when it closes.
    auto result = pages()->push(page);
    ASSERT_TRUE(waitUntil([&] { return page->shownPage() == "visit"; }));

    // An empty report and another visit's update are no events for this page.
    Visit other = visit;
    other.serverId = 8008;
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QString()));
    SocketCommunication::refreshAgenda(VisitNotification(std::make_shared<Visit>(other), "update"));
    // There is no change to wait for, so the event loop gets two passes in which a wrong reload or
    // close could happen.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(page->visitId(), 8007);
    EXPECT_EQ(page->shownPage(), "visit");

    // Its own update reloads it.
    db->execute("UPDATE visits SET nodeName = 'Pedido tomado' WHERE serverId = 8007");
    // The visit sent along was read before the UPDATE and still says "En el punto". The new name
    // on the label can therefore only come from the store.
    SocketCommunication::refreshAgenda(VisitNotification(std::make_shared<Visit>(visit), "update"));
    ASSERT_TRUE(waitUntil([&] {
        auto* state = page->findChild<QLabel*>("currentState");
        return state && state->text() == "Estado actual: Pedido tomado";
    }));

    // Taken just before the push, so the last check counts what closing adds: exactly one refresh.
    const int refreshes = agendaRefreshes;
    QPointer<CustomerDetail> guard(page);
    // No visit but this event name: the page closes itself, unlike the report without a visit
    // above, which it ignored.
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, "createOrUpdateStateNode"));
    ASSERT_TRUE(waitUntil([&] { return !pages()->contains(guard); }));
    // A task can be moved but not copied, hence std::move. The page closes with the result false.
    EXPECT_EQ(runTask(std::move(result)), QVariant(false));
    EXPECT_EQ(agendaRefreshes, refreshes + 1);
}

// A visit made on the device and uploaded while its page is open: the page's next load finds it
// under the server's id.
TEST_F(VisitPage, FollowsAVisitMadeOnTheDeviceOnceItIsUploaded) {
    store(point());
    addVisit(-5, {}, {}, 1001);
    CustomerDetail* page = open(1001, -5);
    ASSERT_TRUE(page->visit());
    // Does to the row what an upload does: the server's id replaces the device's, while localId
    // keeps the -5 the page was opened with.
    db->execute("UPDATE visits SET serverId = 8105 WHERE localId = -5");
    // Called directly, since no push announces the change here. Afterwards the page must have
    // taken over 8105 as its own id.
    runTask(page->loadVisitAndPointOfSale());
    ASSERT_TRUE(page->visit());
    EXPECT_EQ(page->visitId(), 8105);
    EXPECT_EQ(page->visit()->serverId, 8105);
    EXPECT_NE(page->stateRow(), nullptr);
}

// A push about the visits while a form opened from the visit's actions is being filled: the form
// stays open and its submission records the change through the list below it; the list and the
// visit page close when the user is back on them.
TEST_F(VisitPage, APushWhileAFormIsFilledLeavesTheFormOpenAndItsChangeIsRecorded) {
    store(point());
    addNode(1, QStringLiteral("node-1"), QStringLiteral("En el punto"));
    addActionForm(70, 3, QStringLiteral("Encuesta"), 902, QStringLiteral("L-FORM"));
    // The link starts at the visit's current node and has the action type "form", so tapping its
    // row leads to onFormOpen below.
    addLink({.type = "SelfLink",
             .name = "Encuestar",
             .guid = "L-FORM",
             .nodeGUID = "node-1",
             .actionType = "form"});
    addVisit(8201, QStringLiteral("node-1"), QStringLiteral("En el punto"));
    QPointer<QWidget> form;
    QTimer submit; // the user's tap on the form's send button
    submit.setSingleShot(true);
    // Plays the form: it opens a page, waits for the submit timer, then reports the change through
    // the callback the action list passed in. The closure lives in onFormOpen, and the coroutine
    // refers to the test's locals.
    onFormOpen = [&](ShowFormArgs args) -> QCoro::Task<> {
        form = new QWidget;
        form->setObjectName(QStringLiteral("form"));
        pages()->open(form);
        co_await nextSignal(&submit, &QTimer::timeout);
        // Looked up again by its guid after the wait instead of being kept across it.
        const auto link = co_await StateMachineLinkDatabaseHandler::getByGUID(args.actionGuid);
        co_await args.sendVisitStatusChange(*link);
        // The form may have been closed while the change was being sent. The QPointer is null if
        // it was deleted.
        if (form)
            pages()->close(form);
    };

    auto* page = new CustomerDetail(1001, 8201, [this] { ++agendaRefreshes; });
    auto result = pages()->push(page);
    ASSERT_TRUE(waitUntil([&] { return page->shownPage() == "visit" && page->stateRow(); }));
    page->stateRow()->click();
    SearchActions* list = nullptr;
    // The list must be on top, have its links and be done loading. Before that, actionRow() has no
    // row to return.
    ASSERT_TRUE(waitUntil([&] {
        list = qobject_cast<SearchActions*>(pages()->top());
        return list && list->links() && !list->isLoading();
    }));
    QPointer<SearchActions> listGuard(list);
    QPointer<CustomerDetail> pageGuard(page);
    ASSERT_NE(list->actionRow("Encuestar"), nullptr);
    list->actionRow("Encuestar")->click();
    ASSERT_TRUE(waitUntil([&] { return form && pages()->top() == form; }));

    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QStringLiteral("createOrUpdateStateNode")));
    // The expectation is that nothing closes, so there is no condition to wait for. Several passes
    // give a wrong close the chance to show.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    ASSERT_TRUE(form);
    EXPECT_EQ(pages()->top(), form.data());
    EXPECT_TRUE(pages()->contains(listGuard));
    EXPECT_TRUE(pages()->contains(pageGuard));

    const int refreshes = agendaRefreshes;
    // Fires on the next pass of the event loop and resumes the form's coroutine, which has been
    // waiting for this signal since it opened.
    submit.start(0);
    // The push closes the page only now: the form goes after its submission, then the list, then
    // the visit page.
    ASSERT_TRUE(waitUntil([&] { return !pages()->contains(pageGuard); }));
    EXPECT_FALSE(pages()->contains(listGuard));
    EXPECT_EQ(runTask(std::move(result)), QVariant(false));
    EXPECT_GT(agendaRefreshes, refreshes);
    // The change is recorded once on the device and uploaded once, so the push neither lost nor
    // doubled it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM executedActions WHERE linkGuid = 'L-FORM' AND visitId = 8201"), 1);
    EXPECT_EQ(server->uploads(QStringLiteral("changeVisitStatusStateMachineV4")).size(), 1);
}

// The page reads a long text only as far as it shows it; the action list, which writes the visit
// back, gets it whole, and a step leaves the stored text as the server sent it.
TEST_F(VisitPage, LongTextsAreReadCutForThePageAndWholeForTheActionsThatWriteTheVisit) {
    PointOfSale p = point();
    // 18 characters repeated 10,000 times, 180,000 in all, far more than a label shows.
    p.PointOfSalesName = QStringLiteral("Tienda La Esquina ").repeated(10000);
    store(p);
    addNode(1, QStringLiteral("node-1"), QStringLiteral("En el punto"));
    addLink({.type = "SelfLink", .name = "Comentar", .guid = "L-self", .nodeGUID = "node-1"});
    addVisit(8301, QStringLiteral("node-1"), QStringLiteral("En el punto"));
    // 44 characters repeated 5,000 times, 220,000 in all.
    const QString info = QStringLiteral("Traer el exhibidor nuevo y revisar precios. ").repeated(5000);
    db->query("UPDATE visits SET showInfo = ? WHERE serverId = 8301", {info});

    CustomerDetail* page = open(1001, 8301);
    // The page's own copies are shorter than the stored texts, which shows that the cut is made in
    // reading and not just in the label.
    EXPECT_LT(page->visit()->showInfo.value_or(QString()).size(), info.size());
    EXPECT_LT(page->pointOfSale()->PointOfSalesName.size(), p.PointOfSalesName.size());
    auto* shown = page->findChild<QLabel*>(QStringLiteral("extraInformation"));
    ASSERT_NE(shown, nullptr);
    // Cutting twice must give the same as cutting once: the label matches displayCut() of the
    // whole text, so the shorter read loses nothing visible. With EXPECT_TRUE a failure does not
    // print both texts.
    EXPECT_TRUE(shown->text() == TextClip::displayCut(info));
    // The name's label shows exactly what the whole name gives.
    const QString shownName = TextClip::displayCut(p.PointOfSalesName);
    const QList<QLabel*> labels = page->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == shownName; }));

    page->stateRow()->click();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SearchActions*>(pages()->top()) != nullptr; }));
    auto* list = qobject_cast<SearchActions*>(pages()->top());
    // The list reads the visit itself and does not take the page's cut copy, which it would
    // otherwise write back.
    EXPECT_TRUE(list->visit()->showInfo.value_or(QString()) == info);
    ASSERT_TRUE(waitUntil([&] { return list->actionRow(QStringLiteral("Comentar")) && !list->isLoading(); }));
    list->actionRow(QStringLiteral("Comentar"))->click();
    // ongoing turns to 1 when the step has written the visit, so the comparison below looks at the
    // row after that write.
    ASSERT_TRUE(waitUntil([&] { return storedVisit(8301)->ongoing == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !list->isLoading(); }));
    EXPECT_TRUE(storedVisit(8301)->showInfo.value_or(QString()) == info);
}
