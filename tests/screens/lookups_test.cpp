// The catalogue lookups on a real page stack over live fields of a real "Pelmo.db".
#include "controls/control_fixture.h"

#include "controls/dropdown_type_widgets.h"
#include "controls/map_tile_view.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "screens/forms/lookup_screens.h"
#include "screens/forms/search_datasources.h"
#include "screens/forms/search_items.h"
#include "screens/forms/search_point_of_sales.h"
#include "screens/forms/search_records.h"
#include "store/database_preferences.h"
#include "sync/socket_communication.h"
#include "ui/page_stack.h"

#include <QComboBox>
#include <QCoro/QCoroTimer>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <functional>

namespace {
// The records are moved, not copied, into a shared const list, so a test can hand one list to
// several pages in turn and none of them can alter it. RetainedSearchTextFollowsTheFieldsFlag
// opens the same banks twice this way.
template <class T> CatalogueSnapshots::List<T> listOf(QList<T> records) {
    return std::make_shared<const QList<T>>(std::move(records));
}

Bank bank(qint64 id, const QString& name) {
    Bank b;
    b.serverId = id;
    b.name = name;
    return b;
}
Person person(qint64 id, const QString& name, const QString& jobTitle, const QString& email = {}) {
    Person p;
    p.serverId = id;
    p.name = name;
    p.jobTitle = jobTitle;
    p.email = email;
    return p;
}
Product product(qint64 id, const QString& code, const QString& name, const QString& category, double tax) {
    Product p;
    p.serverId = id;
    p.Code = code;
    p.Name = name;
    p.ProductCategoryName = category;
    p.tax = tax;
    return p;
}
VisitCategory category(qint64 id, const QString& name) {
    VisitCategory c;
    c.serverId = id;
    c.name = name;
    return c;
}
PointOfSale point(qint64 id, const QString& code, const QString& name) {
    PointOfSale p;
    p.serverId = id;
    p.PointOfSalesCode = code;
    p.PointOfSalesName = name;
    return p;
}

// The live keys a field changes, in the order its change notices report them.
class WriteRecorder {
public:
    // Starts from a copy of the field's present properties, so keys already there are not reported
    // until their value changes. Create the recorder after loading the field and before the action
    // whose writes are checked.
    explicit WriteRecorder(BaseField& field) : _field(field), _seen(field.calculatedProperties) {
        // Compares the whole map with the last copy at every notice. A key written again with its
        // old value adds nothing, a removed key is not noticed, and several keys changed under one
        // notice come out in the map's own order. The contains test catches a new key whose value
        // equals what get returns for an absent one.
        QObject::connect(&field, &BaseField::changed, &_context, [this] {
            for (const auto& [key, value] : _field.calculatedProperties)
                if (_seen.get(key) != value || !_seen.contains(key))
                    keys << key;
            // The copy has to move on after each notice. Otherwise a key changed by an early write
            // would be listed again at every later one.
            _seen = _field.calculatedProperties;
        });
    }
    QStringList keys;

private:
    // Held by reference, so the recorder follows the live map and the field has to outlive any use
    // of the recorder's comparison.
    BaseField& _field;
    PropertyMap _seen;
    // Receiver of the connection: when the recorder goes, Qt drops the connection, and a field
    // that lives longer no longer calls into it. Declared last, it is destroyed first, before the
    // copy that the slot reads.
    QObject _context;
};

class FixedPosition : public LocationProvider {
public:
    // Service and permission are reported as granted and the position comes without suspending, so
    // the nearby tests depend on the distances alone and not on timing.
    explicit FixedPosition(GeoPosition p) : position(p) {}
    GeoPosition position;
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return true; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return LocationPermission::always; }
    QCoro::Task<LocationPermission> requestPermission() override { co_return LocationPermission::always; }
    QCoro::Task<GeoPosition> getCurrentPosition(std::chrono::milliseconds) override { co_return position; }
};

// Answers each request after its own delay, in the order the requests came.
class MovingPosition : public LocationProvider {
public:
    QList<std::pair<int, GeoPosition>> answers;
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return true; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return LocationPermission::always; }
    QCoro::Task<LocationPermission> requestPermission() override { co_return LocationPermission::always; }
    QCoro::Task<GeoPosition> getCurrentPosition(std::chrono::milliseconds) override {
        // The answer is taken before the coroutine suspends, so it belongs to the request by call
        // order even when a later request finishes earlier. Delay and position are copied into the
        // coroutine frame. There must be one answer queued per request, since takeFirst needs a
        // non-empty list.
        const auto [delayMs, position] = answers.takeFirst();
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
        co_return position;
    }
};

// Fixture for the lookup pages: a real page stack with a plain home page at the bottom, on which
// open() pushes the page under test. A coroutine per page waits for the page to leave and stores
// what it returned in result, closed and closings. Tests drive the page by typing, tapping,
// popping or sending a push, wait for closed, and then read the outcome and the field's
// properties.
class Lookups : public ControlFixture {
protected:
    // The base fixture goes first because it supplies the layout and window used here. The home
    // page stays under the lookups, so a test can tell that a lookup has gone by finding home on
    // top again.
    void SetUp() override {
        ControlFixture::SetUp();
        stack = new PageStack;
        layout->addWidget(stack);
        home = new QWidget;
        stack->open(home);
        window->show();
        Notices::setSink([this](const Notice& n) { notices << n; });
    }
    void TearDown() override {
        // Every page leaves, and every awaiting push ends, while this fixture still stands.
        while (stack->pop())
            ;
        // Each record() coroutine writes into this fixture when its page leaves. One still
        // suspended here would later write into a destroyed object, so started and finished must
        // meet first.
        EXPECT_TRUE(waitUntil([&] { return finished == started; }));
        // The sink captures this fixture, so it has to be removed before the fixture goes. The
        // provider and opener below are process-wide too and would otherwise carry over into the
        // next test.
        Notices::setSink({});
        LocationProvider::setInstance(nullptr);
        LookupOpener::setInstance(nullptr);
        ControlFixture::TearDown();
    }

    // Loads a dropdown field whose type text names its catalogue. The tests pair "0" with items,
    // "1" with products, "2" with points of sale, "3" with people, "5" with visit categories, "8"
    // with payment channels and "9" with banks. The live pairs are the calculated properties the
    // field starts with.
    std::shared_ptr<PelmoDropdownField>
    dropdown(const QString& id, const QString& type,
             std::initializer_list<std::pair<QString, QString>> live = {}) {
        return loaded<PelmoDropdownField>(id, PropertyMap::of({{"type", type}}), live);
    }

    // Pushes the page over the home page and waits until it shows.
    template <class P> P* open(P* page) {
        // The outcome members describe one page at a time. A test that reads them must let the
        // previous page close before opening the next, or the late end of the old page would pass
        // for the new one's.
        closed = false;
        closings = 0;
        result = QVariant();
        // Counted before the coroutine starts, so TearDown knows of the push whatever happens
        // next. Unlike closings, this count is not reset per page.
        ++started;
        // record() stays suspended until the page leaves, so it is started without being awaited.
        // Waiting for it here would keep the test from ever touching the page.
        Guarded::start(record(page), "test lookup");
        EXPECT_TRUE(waitUntil([&] { return stack->top() == page; }));
        QApplication::processEvents();
        return page;
    }
    QCoro::Task<> record(SearchCatalogue* page) {
        // Resumes when the page has left the stack. The result is stored before closed is set, so
        // whoever waits for closed can read the result at once.
        result = co_await SearchCatalogue::open(home, page);
        closed = true;
        ++closings;
        ++finished;
    }
    // Sets the text in one step, as a paste would, then runs the pending events so that the rows
    // read next reflect it.
    static void type(SearchCatalogue* page, const QString& text) {
        page->searchBox()->setText(text);
        QApplication::processEvents();
    }
    // Reduces each row to its first line, which is enough to identify it: "Codigo: A-17\nArroz"
    // becomes "Codigo: A-17". The order is that of the rows shown.
    static QStringList firstLines(SearchCatalogue* page) {
        QStringList out;
        for (int i = 0; i < page->rowCount(); ++i)
            out << page->rowText(i).section('\n', 0, 0);
        return out;
    }
    // Starts the choice and waits until the page has closed, so the field's properties and result
    // can be read afterwards. The ASSERT leaves just this helper on a timeout; the calling test
    // carries on with its own checks.
    void tap(SearchCatalogue* page, int row) {
        Guarded::start(page->tapRow(row), "test tap");
        ASSERT_TRUE(waitUntil([&] { return closed; }));
    }

    PageStack* stack = nullptr;
    QWidget* home = nullptr;
    bool closed = false;
    int closings = 0;
    int started = 0;
    int finished = 0;
    // Tells the ways of leaving apart: a choice gives the record or text, the product, agenda and
    // point of sale pushes give false, and the back action and the attendance push leave it
    // invalid.
    QVariant result;
    QList<Notice> notices;
};
} // namespace

TEST_F(Lookups, FilterIsAPlainLowerCaseSubstringTestOverEachKindsTexts) {
    struct Case {
        const char* what;
        // A factory instead of a page, because each case needs a fresh page and field; the page of
        // the previous case has already been popped.
        std::function<SearchCatalogue*()> page;
        QString text;
        QStringList shown;
        int total;
    };
    auto banks = [this] {
        return new SearchBank(listOf<Bank>({bank(1, "Banco Popular"), bank(2, "BANCOLOMBIA"),
                                            bank(3, "Davivienda"), bank(4, "Caja Social")}),
                              dropdown("b", "9"));
    };
    // The empty last argument is the refresh callback, which a product push would run. No push is
    // sent here, so none is needed.
    auto products = [this] {
        return new SearchProducts(listOf<Product>({product(1, "A-17", "Arroz", "Granos", 19),
                                                   product(2, "L-2", "Leche entera", "Lácteos", 0),
                                                   product(3, "Q-9", "Queso", "lácteos frescos", 7.5)}),
                                  dropdown("p", "1"), {});
    };
    auto people = [this] {
        return new SearchPeople(
            listOf<Person>({person(1, "José Pérez", "Gerente"), person(2, "Josefina", "Vendedora"),
                            person(3, "Ana", "Gerente regional")}),
            dropdown("h", "3"));
    };
    // Both sides are lowered and then compared as they stand: "BANCO" finds "BANCOLOMBIA" and
    // "Banco Popular". A space is not trimmed, so it finds just the two names that contain one.
    // Accents count: "jose" is in "josefina" but not in "josé pérez", while "LÁCTEOS" lowers to
    // "lácteos" and finds both categories.
    const Case cases[] = {
        {"upper-case fragment", banks, "BANCO", {"Banco Popular", "BANCOLOMBIA"}, 4},
        {"a single space", banks, " ", {"Banco Popular", "Caja Social"}, 4},
        {"no hit", banks, "zz", {}, 4},
        {"product by code", products, "a-1", {"Codigo: A-17"}, 3},
        {"product by category", products, "LÁCTEOS", {"Codigo: L-2", "Codigo: Q-9"}, 3},
        {"person by job title", people, "gerente", {"José Pérez", "Ana"}, 3},
        {"no folding of accents", people, "Jose", {"Josefina"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* page = open(c.page());
        type(page, c.text);
        EXPECT_EQ(firstLines(page), c.shown);
        EXPECT_EQ(page->countLabel()->text(), QString("Resultados encontrados: (%1)").arg(c.shown.size()));
        // Clearing brings the whole list back in its order.
        page->clearButton()->click();
        QApplication::processEvents();
        EXPECT_TRUE(page->searchBox()->text().isEmpty());
        EXPECT_EQ(page->countLabel()->text(), QString("Resultados encontrados: (%1)").arg(c.total));
        stack->pop();
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_FALSE(result.isValid()); // the back action returns nothing
    }
}

TEST_F(Lookups, ProductAndPersonRowsShowTheirLines) {
    // The empty category of the first product leaves out its line altogether, where the second has
    // "Categoria: Lácteos". The tax has one decimal even when whole, so 0 reads "0.0%".
    auto* page = open(new SearchProducts(
        listOf<Product>({product(1, "A-17", "Arroz", "", 0), product(2, "Q-9", "Queso", "Lácteos", 7.5)}),
        dropdown("p", "1"), {}));
    EXPECT_EQ(page->rowText(0), "Codigo: A-17\nArroz\nImpuestos: 0.0%");
    EXPECT_EQ(page->rowText(1), "Codigo: Q-9\nQueso\nCategoria: Lácteos\nImpuestos: 7.5%");
    EXPECT_TRUE(page->rowLines(0).first().bold);
    EXPECT_EQ(page->countLabel()->text(), "Resultados encontrados: (2)");
    stack->pop();

    // The second entry is a default Person, with no name, job title or email. It stands for an
    // incomplete row of the store and must neither match "a" nor break the filtering.
    auto* people = open(new SearchPeople(listOf<Person>({person(1, "Ana", "Gerente", "ana@x.co"), Person{}}),
                                         dropdown("h", "3")));
    EXPECT_EQ(people->rowText(0), "Ana\nGerente\nana@x.co");
    EXPECT_EQ(people->rowLines(0).at(1).pointSize, 13);
    // A person the store keeps without name takes part in the filter without stopping it.
    type(people, "a");
    EXPECT_EQ(firstLines(people), QStringList({"Ana"}));
}

TEST_F(Lookups, AChoiceWritesItsPropertiesInOrderThenCloses) {
    PaymentChannel channel;
    // requiresBankName and requiresDocumentNumber keep their defaults, so the checks below also
    // cover the writing of a flag that is off: it is stored as the text "false" and not left out.
    channel.serverId = 31;
    channel.name = "Cheque";
    channel.requiresAccountNumber = true;
    channel.requiresDocumentDate = true;
    auto f = dropdown("c", "8");
    WriteRecorder writes(*f);
    auto* page = open(new SearchPaymentChannel(listOf<PaymentChannel>({channel}), f));
    // Started directly and not through tap(), which would return after the page had closed. The
    // busy sign can be seen only between the tap and the closing.
    Guarded::start(page->tapRow(0), "tap");
    EXPECT_TRUE(page->isBusyShown());
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // The order is part of what is tested: name, then the four requirement flags, then value last.
    // A listener that reacts to value therefore finds the flags already written.
    EXPECT_EQ(writes.keys, QStringList({"paymentChannelName", "requiresBankName", "requiresAccountNumber",
                                        "requiresDocumentDate", "requiresDocumentNumber", "value"}));
    EXPECT_EQ(f->calculatedProperties.value("requiresBankName"), "false");
    EXPECT_EQ(f->calculatedProperties.value("requiresAccountNumber"), "true");
    EXPECT_EQ(f->calculatedProperties.value("value"), "31");
    EXPECT_EQ(result.value<PaymentChannel>().name, "Cheque");
    // The writes stored the field.
    EXPECT_FALSE(storedRows().isEmpty());

    PointOfSale p = point(77, "T-9", "Tienda");
    p.Address = "Calle 1";
    p.City = "Cali";
    p.Phone1 = "555";
    p.Phone2 = "556";
    p.Phone3 = "557";
    auto s = dropdown("s", "2");
    WriteRecorder posWrites(*s);
    tap(open(new SearchPointOfSales(listOf<PointOfSale>({p}), s, {})), 0);
    // Here value comes third, ahead of address, city and phones, unlike the payment channel where
    // it comes last. Code that reacts to value on this field cannot count on the address being
    // there yet.
    EXPECT_EQ(posWrites.keys, QStringList({"pointOfSalesCode", "pointOfSalesName", "value", "address", "city",
                                           "phone1", "phone2", "phone3"}));
    EXPECT_EQ(s->calculatedProperties.value("value"), "77");

    // Choosing what is already chosen changes nothing and still closes with the record.
    WriteRecorder again(*s);
    // The same record goes into the same field, so every property already holds its value and the
    // recorder, which starts from those values, sees no difference. Closing must therefore not
    // depend on a change having been made.
    tap(open(new SearchPointOfSales(listOf<PointOfSale>({p}), s, {})), 0);
    EXPECT_TRUE(again.keys.isEmpty());
    EXPECT_EQ(result.value<PointOfSale>().serverId, 77);
}

TEST_F(Lookups, RetainedSearchTextFollowsTheFieldsFlag) {
    struct Case {
        const char* flag;
        bool retains;
    };
    // "TRUE" and "1" switch retaining on, so the letters' case does not matter; "yes" does not.
    // Each flag gets a field id of its own, which keeps the cases from sharing retained text.
    for (const Case c : {Case{"TRUE", true}, Case{"1", true}, Case{"yes", false}}) {
        SCOPED_TRACE(c.flag);
        auto f = dropdown(QString("b") + c.flag, "9", {{"retainFilter", c.flag}});
        const auto banks = listOf<Bank>({bank(1, "Banco Popular"), bank(2, "Davivienda")});
        auto* page = open(new SearchBank(banks, f));
        type(page, "davi");
        stack->pop(); // leaving with the back action writes no choice
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        EXPECT_FALSE(f->calculatedProperties.contains("value"));
        // The search text is written to the field while the user types, apart from any choice, so
        // it survives the back action. Without the flag the property reads as empty.
        EXPECT_EQ(f->calculatedProperties.value("retainedFilter"), c.retains ? "davi" : "");

        auto* again = open(new SearchBank(banks, f));
        EXPECT_EQ(again->searchBox()->text(), c.retains ? "davi" : "");
        // The restored text filters at once, before anything is typed: "davi" leaves Davivienda,
        // one row of two. Without the flag the box is empty and both rows show.
        EXPECT_EQ(again->rowCount(), c.retains ? 1 : 2);
        if (c.retains) {
            // The restored text is the clear button's to empty; that stores the empty text.
            EXPECT_FALSE(again->clearButton()->isHidden());
            again->clearButton()->click();
            EXPECT_EQ(f->calculatedProperties.value("retainedFilter"), "");
            EXPECT_EQ(again->rowCount(), 2);
        }
        stack->pop();
        ASSERT_TRUE(waitUntil([&] { return closed; }));
    }
}

TEST_F(Lookups, TwoProductPushesCloseAnOpenProductLookupOnce) {
    int delivered = 0;
    // A second listener on the same stream, owned by the home page so that it outlives the
    // lookups. It shows when both pushes have been delivered; without it the single closing could
    // be checked before the second push had arrived.
    SocketCommunication::productRefreshStream().listen([&](const ProductNotification&) { ++delivered; },
                                                       home);
    // The two gaps place the second push at different moments: after 10 ms, or at the next turn of
    // the event loop, when the first may still be at work. Either way the page must refresh and
    // close once.
    for (int gapMs : {10, 0}) {
        SCOPED_TRACE(gapMs);
        int refreshes = 0;
        auto f = dropdown(QString("p%1").arg(gapMs), "1");
        WriteRecorder writes(*f);
        auto* page = open(new SearchProducts(listOf<Product>({product(1, "A-17", "Arroz", "Granos", 19)}), f,
                                             [&refreshes]() -> QCoro::Task<> {
                                                 ++refreshes;
                                                 co_return;
                                             }));
        // Text is typed so that the page has a matching row when it closes. The push must still
        // not turn that row into a choice, which the check for "value" below confirms.
        type(page, "arr");
        SocketCommunication::refreshProduct(ProductNotification{});
        QTimer::singleShot(gapMs, [] { SocketCommunication::refreshProduct(ProductNotification{}); });
        ASSERT_TRUE(waitUntil([&] { return closed && delivered >= 2; }));
        QApplication::processEvents();
        EXPECT_EQ(closings, 1);
        EXPECT_EQ(refreshes, 1);
        // A page closed by a push returns false, which a caller can tell from the invalid result
        // of the back action.
        EXPECT_EQ(result, QVariant(false));
        EXPECT_FALSE(writes.keys.contains("value"));
        // The listener on home lives through both rounds, so its count has to start again, or the
        // second round would be satisfied by the pushes of the first.
        delivered = 0;
    }
}

TEST_F(Lookups, VisitCategoriesSortAfterFilteringAndCloseOnAgendaChanges) {
    auto* page =
        open(new SearchVisitCategories(listOf<VisitCategory>({category(1, "beta"), category(2, "Alfa"),
                                                              category(3, "alfa2"), category(4, "Beta")}),
                                       dropdown("v", "5")));
    EXPECT_EQ(firstLines(page), QStringList({"beta", "Alfa", "alfa2", "Beta"})); // the field's order
    type(page, "a");
    // All four names contain "a", so what changes is the order alone. The sort compares character
    // codes, which puts capitals before small letters: Alfa, Beta, then alfa2, beta. The
    // unfiltered list above is not sorted.
    EXPECT_EQ(firstLines(page), QStringList({"Alfa", "Beta", "alfa2", "beta"}));

    int delivered = 0;
    SocketCommunication::agendaRefreshStream().listen([&](const VisitNotification&) { ++delivered; }, home);
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QString()));
    ASSERT_TRUE(waitUntil([&] { return delivered == 1; }));
    // The stream has delivered the event, and this turn of the loop gives a wrongly started
    // closing the chance to show before closed is checked.
    QApplication::processEvents();
    EXPECT_FALSE(closed); // an empty event is ignored
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, "createOrUpdateVisitCategory"));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(result, QVariant(false));
}

TEST_F(Lookups, ItemsShowEachTextOnceAndWriteTheFirstPositionsValue) {
    auto f = dropdown("i", "0");
    WriteRecorder writes(*f);
    // The two lists are matched by position. "A" stands at positions 0 and 2 with values "1" and
    // "3"; it is listed once and its first position decides, so the choice writes "1".
    auto* page = open(new SearchItems({"A", "B", "A"}, {"1", "2", "3"}, f));
    EXPECT_EQ(firstLines(page), QStringList({"A", "B"}));
    EXPECT_EQ(page->countLabel()->text(), "Resultados encontrados: (2)");
    type(page, "a");
    EXPECT_EQ(firstLines(page), QStringList({"A"}));
    tap(page, 0);
    EXPECT_EQ(writes.keys, QStringList({"text", "value"}));
    EXPECT_EQ(f->calculatedProperties.value("value"), "1");
    EXPECT_EQ(result, QVariant("A"));

    // Fewer values than items: the text is written, the value is empty, the page closes.
    auto g = dropdown("j", "0");
    // Row 1 is "Y", but the values end at position 0. The lookup must check the length before
    // reading the value and write an empty one instead.
    tap(open(new SearchItems({"X", "Y"}, {"1"}, g)), 1);
    EXPECT_EQ(g->calculatedProperties.value("text"), "Y");
    EXPECT_EQ(g->calculatedProperties.value("value"), "");
}

TEST_F(Lookups, LongOptionsAreListedByTheirHeadsAndChosenWhole) {
    // Two options alike in every shown character, a repeat of the first and a short one.
    const QString head = QStringLiteral("inventario ").repeated(1000);
    const QString first = head + QStringLiteral("uno");
    const QString second = head + QStringLiteral("dos");
    auto f = dropdown("i", "0");
    auto* page = open(new SearchItems({first, second, first, "Corto"}, {"1", "2", "3", "4"}, f));
    ASSERT_EQ(page->rowCount(), 3); // told apart by their whole texts, though they show alike
    for (int r = 0; r < page->rowCount(); ++r)
        EXPECT_LE(page->rowText(r).size(), TextClip::rowHead);
    EXPECT_EQ(page->rowText(0), page->rowText(1));
    type(page, "inv");
    EXPECT_EQ(page->rowCount(), 2);
    // Row 1 shows the same text as row 0, so the choice has to go by the row's whole text. Going
    // by the shown head would find the first option and write "1" in place of "2".
    tap(page, 1);
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 11,000
    // characters on a failure.
    EXPECT_TRUE(f->calculatedProperties.value("text") == second); // stored whole
    EXPECT_EQ(f->calculatedProperties.value("value"), "2");
    EXPECT_TRUE(result.toString() == second);
}

TEST_F(Lookups, AnAttendancePushClosesTheItemLookupWithoutAChoice) {
    auto f = dropdown("i", "0");
    open(new SearchItems({"A"}, {"1"}, f));
    int delivered = 0;
    SocketCommunication::inoutRefreshStream().listen([&](const QString&) { ++delivered; }, home);
    // An empty token does not count as an attendance change, so the page stays. The two real
    // tokens below bring the deliveries to three and must close it once between them.
    SocketCommunication::refreshInOut(QString());
    ASSERT_TRUE(waitUntil([&] { return delivered == 1; }));
    QApplication::processEvents();
    EXPECT_FALSE(closed);
    SocketCommunication::refreshInOut("t1");
    SocketCommunication::refreshInOut("t2");
    ASSERT_TRUE(waitUntil([&] { return closed && delivered == 3; }));
    QApplication::processEvents();
    EXPECT_EQ(closings, 1);
    // Unlike the product and agenda pushes, this one returns nothing at all, the same as the back
    // action.
    EXPECT_FALSE(result.isValid());
    EXPECT_FALSE(f->calculatedProperties.contains("text"));
    EXPECT_EQ(stack->top(), home);
}

TEST_F(Lookups, DatasourceRowsSearchOnlyTheDisplayColumnAndWriteValueFirst) {
    // The third row below has a column list without "nombre". It is still listed, with an empty
    // text, and must not stop the search. The ids mix a number and a text, and the number 7 is
    // written to the field as "7".
    auto cols = std::make_shared<const QStringList>(QStringList{"id", "nombre"});
    const QList<sql::Row> rows{sql::Row(cols, {7, "Norte"}), sql::Row(cols, {"S-1", "Sur"}),
                               sql::Row(std::make_shared<const QStringList>(QStringList{"id"}), {9})};
    // The field asks for retaining and already holds "Sur". This lookup ignores both: the box
    // opens empty, and typing "NOR" leaves "Sur" in place.
    auto f = loaded<PelmoDatasourceField>("d", {}, {{"retainFilter", "1"}, {"retainedFilter", "Sur"}});
    WriteRecorder writes(*f);
    auto* page = open(new SearchDatasources(rows, "id", "nombre", f));
    EXPECT_TRUE(page->searchBox()->text().isEmpty()); // no retained text here
    EXPECT_EQ(page->clearButton(), nullptr);
    EXPECT_EQ(page->rowText(2), "");
    // "S-1" is the id of the second row, not its display text, so nothing is found.
    type(page, "S-1");
    EXPECT_EQ(page->rowCount(), 0);
    type(page, "NOR");
    EXPECT_EQ(f->calculatedProperties.value("retainedFilter"), "Sur");
    ASSERT_EQ(page->rowCount(), 1);
    tap(page, 0);
    // Value before text, the reverse of SearchItems, which writes text first.
    EXPECT_EQ(writes.keys, QStringList({"value", "text"}));
    EXPECT_EQ(f->calculatedProperties.value("value"), "7");
    EXPECT_EQ(f->calculatedProperties.value("text"), "Norte");
}

TEST_F(Lookups, PointsOfSaleAreFoundByNineTextsWithNameOrCodeHitsFirst) {
    PointOfSale a = point(1, "C-1", "Centro");
    a.Address = "Av. Norte 4";
    a.Phone2 = "3105550000";
    PointOfSale b = point(2, "N-2", "Norte Mayor");
    b.CustomerName = "NORTE MAYOR";
    b.DocID = "900123";
    PointOfSale c = point(3, "S-3", "Sur");
    c.CustomerCode = "CLI-77";
    c.CustomerName = "Cliente Sur";
    c.Phone1 = "   ";
    auto* page = open(new SearchPointOfSales(listOf<PointOfSale>({a, b, c}), dropdown("s", "2"), {}));
    // Reads the records and not the rows, because a row starts with the customer name when there
    // is a different one: the third point's row begins with "Cliente Sur", not "Sur".
    const auto names = [&] {
        QStringList out;
        for (const auto& p : page->filteredPointsOfSale())
            out << p.PointOfSalesName;
        return out;
    };
    struct Case {
        QString text;
        QStringList shown;
    };
    // "555" is found inside the second phone 3105550000, "900123" in DocID and "cli-77" in the
    // customer code. "norte" is in the address of Centro and in the name of Norte Mayor; the name
    // hit moves ahead although Centro comes first in the list. The empty text, last, restores the
    // list order for the row checks below.
    for (const Case& k :
         {Case{"555", {"Centro"}}, Case{"900123", {"Norte Mayor"}}, Case{"cli-77", {"Sur"}},
          Case{"norte", {"Norte Mayor", "Centro"}}, Case{"", {"Centro", "Norte Mayor", "Sur"}}}) {
        type(page, k.text);
        EXPECT_EQ(names(), k.shown) << k.text.toStdString();
    }
    // Rows: a customer name equal to the name in another case is shown once; no place line
    // without address and city; a phone line of blanks has no icon.
    EXPECT_EQ(page->rowText(0), "Centro\nAv. Norte 4\nC-1\n3105550000");
    EXPECT_TRUE(page->rowLines(0).last().phoneIcon);
    EXPECT_EQ(page->rowText(1), "Norte Mayor\nN-2\n");
    EXPECT_EQ(page->rowText(2), "Cliente Sur\nSur\nS-3\n");
    EXPECT_FALSE(page->rowLines(2).last().phoneIcon);
}

TEST_F(Lookups, NearbyModeWithoutAPositionKeepsTheListAndHeader) {
    auto* page = open(new SearchPointOfSales(
        listOf<PointOfSale>({point(1, "C-1", "Centro"), point(2, "N-2", "Norte")}), dropdown("s", "2"), {}));
    type(page, "norte");
    // This test installs no location provider, so the request for a position fails. The mode still
    // changes to nearby, but the filtered row and its count stay, and the user gets one error
    // notice.
    runTask(page->_toggleSearchMode());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().text, "Geolocalizacion no soportada en Windows.");
    EXPECT_EQ(notices.first().kind, NoticeKind::Error);
    EXPECT_TRUE(logged("Geolocation is not supported on Windows."));
    EXPECT_TRUE(page->isNearby());
    EXPECT_EQ(page->headerText(), "Resultados encontrados: (1)");
    EXPECT_EQ(page->rowCount(), 1);
    // The search button brings the whole list back, though the box holds text.
    runTask(page->_toggleSearchMode());
    EXPECT_FALSE(page->isNearby());
    EXPECT_EQ(page->searchBox()->text(), "norte");
    EXPECT_EQ(page->headerText(), "Resultados encontrados: (2)");
}

TEST_F(Lookups, NearbyModeWithAPositionListsTheNearestFirst) {
    LocationProvider::setInstance(std::make_unique<FixedPosition>(GeoPosition{4.60, -74.08, 5}));
    QList<PointOfSale> points;
    for (int i = 0; i < 30; ++i) {
        PointOfSale p = point(i, QString("P-%1").arg(i), QString("Punto %1").arg(i));
        // The latitudes run from 4.630 for point 0 down to 4.601 for point 29, on the longitude of
        // the fixed position. The list therefore goes in as farthest first, and Punto 29 has to
        // come out on top.
        p.Latitude = QString::number(4.60 + 0.001 * (30 - i), 'f', 3);
        p.Longitude = "-74.08";
        points << p;
    }
    // Latitude "0" and an empty longitude are no usable place. The point must not be taken for the
    // nearest, which would push Punto 29 from the first row.
    PointOfSale far = point(99, "X", "Sin coordenadas");
    far.Latitude = "0";
    far.Longitude = "";
    points << far;
    auto* page = open(new SearchPointOfSales(listOf(points), dropdown("s", "2"), {}));
    runTask(page->_toggleSearchMode());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(page->headerText(), "Top 20 más cercanos a ti:");
    ASSERT_EQ(page->rowCount(), 20);
    EXPECT_EQ(page->filteredPointsOfSale().first().PointOfSalesName, "Punto 29");
    // Choosing another size keeps nearby mode on and replaces the list: 20 rows become 10, and the
    // header and selector follow.
    runTask(page->chooseTopN(10));
    EXPECT_EQ(page->headerText(), "Top 10 más cercanos a ti:");
    EXPECT_EQ(page->rowCount(), 10);
    EXPECT_FALSE(page->isRefreshing());
    EXPECT_EQ(page->topSelector()->currentText(), "10");
}

TEST_F(Lookups, NearbyMapNeedsAPositionAndATileAddress) {
    auto* prefs = runTask(DatabasePreferences::getInstance());
    // The address is a closed local port, so a tile address is set but no tile can load. Marker,
    // zoom and visibility do not depend on the images.
    runTask(prefs->setString("mapTileUrl", "http://127.0.0.1:9/{z}/{x}/{y}.png"));
    PointOfSale near = point(1, "N", "Cerca");
    near.Latitude = "4.601";
    near.Longitude = "-74.08";
    PointOfSale noPlace = point(2, "X", "Sin coordenadas");
    noPlace.Latitude = "abc";
    auto* blind = open(new SearchPointOfSales(listOf<PointOfSale>({near, noPlace}), dropdown("s", "2"), {}));
    runTask(blind->_toggleSearchMode());
    // isVisibleTo asks whether the map would show if its page did, so the answer does not depend
    // on the page's own state. Without a position the map stays hidden even in nearby mode.
    EXPECT_FALSE(blind->map()->isVisibleTo(blind));

    LocationProvider::setInstance(std::make_unique<FixedPosition>(GeoPosition{4.60, -74.08, 5}));
    // The first page remains open below this one, as its position failed before the provider was
    // installed. TearDown pops both.
    auto* page = open(new SearchPointOfSales(listOf<PointOfSale>({near, noPlace}), dropdown("s", "2"), {}));
    EXPECT_FALSE(page->map()->isVisibleTo(page));
    runTask(page->_toggleSearchMode());
    ASSERT_TRUE(page->map()->isVisibleTo(page));
    EXPECT_EQ(page->map()->zoomLevel(), 15);
    ASSERT_EQ(page->map()->markers().size(), 1); // a point without readable coordinates gets none
    EXPECT_EQ(page->map()->markers().first().label, "Cerca");
    runTask(page->_toggleSearchMode());
    EXPECT_FALSE(page->map()->isVisibleTo(page));
    // The tiles asked of the closed port end (refused) before the test does.
    EXPECT_TRUE(waitUntil([] { return MapTileView::tilesInFlight() == 0; }));
}

TEST_F(Lookups, APositionThatArrivesAfterANewerOneIsDropped) {
    auto provider = std::make_unique<MovingPosition>();
    // setInstance takes over the provider, so a plain pointer to its answers is kept to fill them
    // later. It stays good until TearDown replaces the instance.
    auto* answers = &provider->answers;
    LocationProvider::setInstance(std::move(provider));
    PointOfSale north = point(1, "N", "Norte");
    north.Latitude = "5.0";
    north.Longitude = "-74.0";
    PointOfSale south = point(2, "S", "Sur");
    south.Latitude = "3.0";
    south.Longitude = "-74.0";
    auto* page = open(new SearchPointOfSales(listOf<PointOfSale>({north, south}), dropdown("s", "2"), {}));
    *answers = {
        {0, GeoPosition{5.0, -74.0, 1}}, {150, GeoPosition{5.0, -74.0, 1}}, {0, GeoPosition{3.0, -74.0, 1}}};
    // Takes the first answer, at latitude 5.0, so the northern point leads. The next two requests
    // take the slow and the quick answer in that order, which works because each asks for the
    // position once.
    runTask(page->_toggleSearchMode());
    EXPECT_EQ(page->filteredPointsOfSale().first().PointOfSalesName, "Norte");
    // A slow request (near the north) overtaken by a quick one (near the south).
    bool slowDone = false;
    // Page and flag are passed as parameters, which the coroutine copies into its frame. Captures
    // would sit in the temporary lambda object, which is gone by the time the coroutine resumes
    // after its sleep.
    Guarded::start([](SearchPointOfSales* p, bool* done) -> QCoro::Task<> {
        co_await p->chooseTopN(100);
        *done = true;
    }(page, &slowDone));
    // Shows that the slow request is already under way and has taken its answer, so the next call
    // gets the quick one.
    EXPECT_TRUE(page->isRefreshing());
    runTask(page->chooseTopN(10));
    EXPECT_EQ(page->filteredPointsOfSale().first().PointOfSalesName, "Sur");
    // The slow answer must really have come in before the repeated check: it names the north, and
    // the southern point still has to lead, with position 3.0 and the later size of 10.
    ASSERT_TRUE(waitUntil([&] { return slowDone; }));
    EXPECT_EQ(page->filteredPointsOfSale().first().PointOfSalesName, "Sur");
    EXPECT_NEAR(page->position()->latitude, 3.0, 1e-9);
    EXPECT_FALSE(page->isRefreshing());
    EXPECT_EQ(page->headerText(), "Top 10 más cercanos a ti:");
}

TEST_F(Lookups, APointOfSalePushRefreshesTheFieldAndClosesOnce) {
    int refreshes = 0;
    auto* page = open(new SearchPointOfSales(listOf<PointOfSale>({point(1, "C-1", "Centro")}),
                                             dropdown("s", "2"), [&refreshes]() -> QCoro::Task<> {
                                                 ++refreshes;
                                                 co_return;
                                             }));
    Q_UNUSED(page);
    // Both pushes go out with no event loop turn between them, so the second is sent before the
    // page has had time to close. Callback and closing must still happen once.
    SocketCommunication::refreshPointOfSale(PointOfSaleNotification{});
    SocketCommunication::refreshPointOfSale(PointOfSaleNotification{});
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    QApplication::processEvents();
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(result, QVariant(false));
}

TEST_F(Lookups, TheRegisteredOpenerPushesTheLookupOfADropdownsCatalogue) {
    // Registers the opener that the dropdown widget uses to reach the lookup pages. It is
    // process-wide; TearDown takes it out again.
    LookupScreens::install();
    auto f = dropdown("b", "9", {{"bankName", "Ninguno"}});
    f->bankList = listOf<Bank>({bank(5, "Banco Popular")});
    auto* control = new DropdownTypeBankWidget("k", f, false, home);
    control->show();
    QApplication::processEvents();
    Guarded::start(control->openLookup(), "tap");
    // This page is not pushed through open(), so closed and result say nothing about it. The test
    // watches the top of the stack instead, which also makes the static_cast below valid.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SearchCatalogue*>(stack->top()) != nullptr; }));
    auto* page = static_cast<SearchCatalogue*>(stack->top());
    EXPECT_EQ(page->rowText(0), "Banco Popular");
    Guarded::start(page->tapRow(0), "choice");
    ASSERT_TRUE(waitUntil([&] { return stack->top() == home; }));
    EXPECT_EQ(f->calculatedProperties.value("bankName"), "Banco Popular");
    EXPECT_EQ(f->calculatedProperties.value("value"), "5");
}

// A catalogue whose texts run to megabytes, or put thousands of marks on one letter, is read from
// the store cut, shown as its whole texts would be, searched on what its rows show and no further,
// and a choice writes the whole texts.
TEST_F(Lookups, LongTextsAreReadCutSearchedAsShownAndChosenWhole) {
    const QString tail = QStringLiteral("finaldelnombre");
    QString words;
    // Eleven characters at a time, the loop stops at 10,000,001. The tail put after it then lies
    // far past anything a row shows, while in the short case it is part of the shown name.
    while (words.size() < 10'000'000)
        words += QStringLiteral("inventario ");
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"short", QStringLiteral("Tienda ") + tail},
        {"10 MB", words + tail},
        {"4,000 marks", QStringLiteral("a") + QString(QChar(0x0301)).repeated(4000) + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool cut = c.text.size() > TextClip::displayHead;
        // The rows of the previous case use the same _id values 1 to 3, so they are removed before
        // the new ones go in.
        db->exec("DELETE FROM products");
        db->exec("DELETE FROM pointsOfSales");
        for (int i = 0; i < 3; ++i) {
            Product p = product(500 + i, QStringLiteral("P-%1").arg(i),
                                i == 0 ? c.text : QStringLiteral("Agua"), QStringLiteral("Bebidas"), 19);
            p._id = i + 1;
            db->insert(QStringLiteral("products"), p.toMap());
            PointOfSale s =
                point(1000 + i, QStringLiteral("PV-%1").arg(i), i == 0 ? c.text : QStringLiteral("Agua"));
            s._id = i + 1;
            db->insert(QStringLiteral("pointsOfSales"), s.toMap());
        }
        // The snapshots are kept between calls. Without clearing them the next reads could return
        // the lists of the previous case instead of the rows just inserted.
        CatalogueSnapshots::clear();
        const auto products = runTask(CatalogueSnapshots::products());
        const auto points = runTask(CatalogueSnapshots::pointsOfSale());
        ASSERT_EQ(products->size(), 3);
        ASSERT_EQ(points->size(), 3);
        EXPECT_LE(products->first().Name.size(), TextClip::rowHead * 2) << "read cut";
        EXPECT_LE(points->first().PointOfSalesName.size(), TextClip::rowHead * 2) << "read cut";

        struct Lookup {
            const char* kind;
            std::shared_ptr<PelmoDropdownField> field;
            // The line of the row that holds the name: 1 for products, whose first line is the
            // code, and 0 for points of sale, which have no customer name here.
            int nameLine;
            const char* nameProperty;
        };
        auto productField = dropdown("p", "1");
        auto pointField = dropdown("s", "2");
        for (const Lookup& l : {Lookup{"products", productField, 1, "productName"},
                                Lookup{"points of sale", pointField, 0, "pointOfSalesName"}}) {
            SCOPED_TRACE(l.kind);
            SearchCatalogue* page =
                l.field == productField
                    ? static_cast<SearchCatalogue*>(open(new SearchProducts(products, productField, {})))
                    : open(new SearchPointOfSales(points, pointField, {}));
            ASSERT_EQ(page->rowCount(), 3);
            // Shown as the whole text gives it.
            EXPECT_TRUE(TextClip::displayCut(page->rowLines(0).at(l.nameLine).text) ==
                        TextClip::displayCut(c.text));
            // Looks at what the view itself receives from the model. The extra 100 characters
            // leave room for the row's other lines, such as code, category and tax.
            EXPECT_LE(page->listView()->model()->index(0, 0).data().toString().size(),
                      TextClip::displayHead + 100);
            // What the row shows is searched; what lies past it is not.
            type(page, LookupText::shown(c.text).left(3));
            EXPECT_EQ(page->rowCount(), 1);
            type(page, tail);
            // The tail ends every long name. Where the name was cut the tail is not shown and
            // finds nothing; the short name shows it and gives one row.
            EXPECT_EQ(page->rowCount(), cut ? 0 : 1);
            type(page, QString());
            ASSERT_EQ(page->rowCount(), 3);
            tap(page, 0);
            // The list holds just the head of a long name, so the whole text has to be fetched
            // from the store when the row is chosen.
            EXPECT_TRUE(l.field->calculatedProperties.value(QString::fromLatin1(l.nameProperty)) == c.text)
                << "chosen whole";
        }
    }
    // A row deleted after the list was read is no choice when its texts were cut.
    {
        db->exec("DELETE FROM products");
        Product p = product(600, QStringLiteral("P-X"), words, QStringLiteral("Bebidas"), 19);
        p._id = 9;
        db->insert(QStringLiteral("products"), p.toMap());
        CatalogueSnapshots::clear();
        const auto products = runTask(CatalogueSnapshots::products());
        // The snapshot still lists the product, but its whole name can no longer be fetched. The
        // tap must then close the page without writing the cut name to the field, and return
        // nothing.
        db->exec("DELETE FROM products");
        auto f = dropdown("gone", "1");
        WriteRecorder writes(*f);
        tap(open(new SearchProducts(products, f, {})), 0);
        EXPECT_TRUE(writes.keys.isEmpty());
        EXPECT_FALSE(result.isValid());
    }
    db->exec("DELETE FROM products");
    db->exec("DELETE FROM pointsOfSales");
    // Cleared last, after the rows are gone, so that no later reader gets the long lists from the
    // shared snapshots.
    CatalogueSnapshots::clear();
}
