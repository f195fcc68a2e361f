/*
 * Drives the location control through its field's properties and its buttons, then checks what the
 * labels, the map and the stored values show. The fixture starts each test with an empty tile
 * cache and no tile address, and removes any substitute tile fetcher or location provider
 * afterwards, because those are process-wide. Tests set the properties first and build the widget
 * on them. Later changes go through setProperty or a click, followed by a pass of the event loop.
 * Grading and formatting of the accuracy are static, so they are tested without the fixture.
 */
#include "control_fixture.h"

#include "controls/code_header.h"
#include "controls/locate_widget.h"
#include "controls/map_tile_view.h"
#include "forms/fields/pelmo_locate_field.h"
#include "platform/location_provider.h"
#include "platform/map_tiles.h"
#include "store/database_preferences.h"
#include "support/standin_server.h"
#include "ui/overlay_notices.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

namespace {
// Counts tile requests without touching the network. The counter is a pointer into the test
// because setInstance takes over the fetcher, and the test still has to read the number
// afterwards.
class CountingFetcher : public MapTileFetcher {
public:
    explicit CountingFetcher(int* n) : count(n) {}
    int* count;
    QCoro::Task<QByteArray> fetch(QUrl) override {
        ++*count;
        co_return QByteArray();
    }
};

// Replaces the two answers a capture asks for, so the desktop provider behaves as if the machine
// had a working position source.
class FixProvider : public DesktopLocationProvider {
public:
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return true; }
    QCoro::Task<GeoPosition> getCurrentPosition(std::chrono::milliseconds) override {
        // 7.5 lies between the grade limits of 5 and 10, so this answer must come out in the
        // middle grade.
        co_return GeoPosition{4.6097, -74.0817, 7.5};
    }
};

class LocateControl : public ControlFixture {
protected:
    // The cache and the tile address outlive a single test. A tile left by an earlier test would
    // be drawn without a request and upset the counts here. The preference is written only after
    // the base fixture is up.
    void SetUp() override {
        ControlFixture::SetUp();
        MapTileView::clearTileCache();
        setTileUrl({});
    }
    // Undoes the set-up in reverse: the address is cleared while the base fixture is still up,
    // which is why its own TearDown comes last.
    void TearDown() override {
        setTileUrl({});
        MapTileFetcher::setInstance(nullptr);
        LocationProvider::setInstance(nullptr);
        MapTileView::clearTileCache();
        ControlFixture::TearDown();
    }
    static void setTileUrl(const QString& url) {
        auto* preferences = runTask(DatabasePreferences::getInstance());
        runTask(preferences->setString(MapTileFetcher::urlSettingKey, url));
    }
    // Loads a field that is not fetching, then lays the given values over it, so a test can pass
    // isFetchingLocation as "1" to override the default. The values go straight into
    // calculatedProperties before a widget exists, so the widget reads them when it is built.
    std::shared_ptr<PelmoLocateField> place(const QString& id,
                                            std::initializer_list<std::pair<QString, QString>> values) {
        auto f = loaded<PelmoLocateField>(id, {}, {{"label", "Ubicación"}, {"isFetchingLocation", "0"}});
        for (const auto& [k, v] : values)
            f->calculatedProperties.set(k, v);
        return f;
    }
};
} // namespace

// The grade compares the parsed number, not the rounded text: 5.04 is shown as 5.0 but is above 5,
// hence "Buena", and 10.01 is shown as 10.0 but is above 10, hence "Baja". Text that does not
// parse, such as "abc" or "nan", is shown unchanged and gets the best grade. "NaN" does parse,
// fails both upper limits and ends in the worst one.
TEST(LocateAccuracy, GradesUseTheUnroundedValue) {
    struct Case {
        QString accuracy, shown, word;
        QRgb color;
    };
    // QRgb is laid out as alpha, red, green, blue, so the leading FF makes these opaque, and
    // rgba() must return that alpha too.
    const QRgb green = 0xFF4CAF50, orange = 0xFFFF9800, red = 0xFFF44336;
    const Case cases[] = {
        {"3", "±3.0m", "Excelente", green}, {"5", "±5.0m", "Excelente", green},
        {"5.04", "±5.0m", "Buena", orange}, {"10", "±10.0m", "Buena", orange},
        {"10.01", "±10.0m", "Baja", red},   {"120", "±120.0m", "Baja", red},
        {"abc", "abc", "Excelente", green}, {"NaN", "±NaNm", "Baja", red},
        {"0", "±0.0m", "Excelente", green}, {"-1", "±-1.0m", "Excelente", green},
        {"1e1", "±10.0m", "Buena", orange}, {"nan", "nan", "Excelente", green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accuracy.toStdString());
        const auto grade = LocateWidget::accuracyGrade(c.accuracy);
        EXPECT_EQ(grade.word, c.word);
        EXPECT_EQ(grade.color.rgba(), c.color);
        EXPECT_EQ(LocateWidget::formatAccuracy(c.accuracy), c.shown);
    }
}

TEST_F(LocateControl, PositionShowsAccuracyAddressAndCoordinates) {
    auto f = place("pos", {{"latitude", "4.6097"}, {"longitude", "-74.0817"}, {"accuracy", "3"}});
    auto* w = show(new LocateWidget(f));
    EXPECT_TRUE(w->accuracyBox()->isVisible());
    EXPECT_EQ(w->accuracyLabel()->text(), "Precisión: ±3.0m (Excelente)");
    EXPECT_TRUE(w->header()->clearButton()->isVisible());
    EXPECT_FALSE(w->addressLabel()->isVisible()); // no address: no block, no coordinates
    EXPECT_FALSE(w->coordinatesLabel()->isVisible());
    EXPECT_FALSE(w->fetchingBlock()->isVisible());

    // setProperty, unlike the direct writes in place(), reaches the widget that is already shown.
    // The address brings the coordinates into view with it.
    runTask(f->setProperty("address", "Cra 7 # 12-30, Bogotá"));
    QApplication::processEvents();
    EXPECT_EQ(w->addressLabel()->text(), "Direccion: Cra 7 # 12-30, Bogotá");
    EXPECT_EQ(w->coordinatesLabel()->text(), "Coordenadas: (4.6097, -74.0817)");
    EXPECT_TRUE(w->coordinatesLabel()->isVisible());

    // Clearing empties the seven properties in order and hides what hung on the position.
    w->header()->clearButton()->click();
    settle(w);
    for (const char* key : {"latitude", "longitude", "accuracy", "altitude", "heading", "speed", "address"})
        EXPECT_EQ(f->calculatedProperties.value(key), "") << key;
    // The stored row is checked as well as the live field: a cleared latitude stays in it as an
    // empty string and is not dropped from the JSON.
    const QString stored = storedFor("pos");
    EXPECT_TRUE(stored.contains("\"latitude\":\"\"")) << stored.toStdString();
    EXPECT_FALSE(w->header()->clearButton()->isVisible());
    EXPECT_FALSE(w->accuracyBox()->isVisible());
    EXPECT_FALSE(w->map()->isVisible());
    EXPECT_FALSE(w->coordinatesLabel()->isVisible());
    EXPECT_FALSE(w->addressLabel()->isVisible());
}

// A position with accuracy 8 is present, yet its box must stay hidden as long as the fetching flag
// is "1".
TEST_F(LocateControl, FetchingShowsTheProgressBlockAndHidesAccuracy) {
    auto f =
        place("fetch",
              {{"latitude", "4.6"}, {"longitude", "-74.0"}, {"accuracy", "8"}, {"isFetchingLocation", "1"}});
    auto* w = show(new LocateWidget(f));
    EXPECT_TRUE(w->fetchingBlock()->isVisible());
    EXPECT_FALSE(w->findChild<QFrame*>("divider")->isVisible());
    EXPECT_FALSE(w->header()->actionButton()->isEnabled());
    EXPECT_FALSE(w->accuracyBox()->isVisible());
}

TEST_F(LocateControl, CaptureOnTheDesktopShowsTheRedNotice) {
    OverlayNotices notices(window.get());
    auto f = place("capture", {{"isFetchingLocation", "1"}});
    auto* w = show(new LocateWidget(f));
    f->calculatedProperties.set("isFetchingLocation", "0"); // the button is enabled again
    // The flag was written directly into the properties, so the widget has to be told to read it
    // again before its button can be clicked.
    w->refresh();
    w->header()->actionButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return notices.visibleTexts().contains("Geolocalizacion no soportada en Windows."); }));
    settle(w);
    EXPECT_TRUE(logged("Geolocation is not supported on Windows."));
    // A failed capture must put the flag back to "0", or the button would stay disabled, and it
    // must leave the position empty.
    EXPECT_EQ(f->calculatedProperties.value("isFetchingLocation"), "0");
    EXPECT_EQ(f->calculatedProperties.value("latitude"), "");
}

TEST_F(LocateControl, CaptureWithAPositionSourceWritesTheFix) {
    LocationProvider::setInstance(std::make_unique<FixProvider>());
    auto f = place("fix", {});
    auto* w = show(new LocateWidget(f));
    w->header()->actionButton()->click();
    // Seeing the accuracy does not prove that the capture has ended, so settle() runs before the
    // flag and the labels are read.
    ASSERT_TRUE(waitUntil([&] { return f->calculatedProperties.value("accuracy") == "7.5"; }));
    settle(w);
    EXPECT_EQ(f->calculatedProperties.value("latitude"), "4.6097");
    EXPECT_EQ(f->calculatedProperties.value("longitude"), "-74.0817");
    EXPECT_EQ(f->calculatedProperties.value("isFetchingLocation"), "0");
    EXPECT_EQ(w->accuracyLabel()->text(), "Precisión: ±7.5m (Buena)");
}

TEST_F(LocateControl, WithoutATileAddressNoMapIsDrawnAndNothingFetched) {
    int fetched = 0;
    MapTileFetcher::setInstance(std::make_unique<CountingFetcher>(&fetched));
    // Two addresses give no map: none at all, and one with the file scheme, even though it has all
    // three placeholders.
    for (const QString& setting : {QString(), QString("file:///etc/{z}/{x}/{y}.png")}) {
        setTileUrl(setting);
        auto* w = show(new LocateWidget(place("nomap", {{"latitude", "4.6097"}, {"longitude", "-74.0817"}})));
        // Gives a fetch that starts late time to be counted before the widget goes.
        QTest::qWait(20);
        EXPECT_FALSE(w->map()->isVisible()) << setting.toStdString();
        delete w;
    }
    EXPECT_EQ(fetched, 0);
}

TEST_F(LocateControl, MapTilesAtZoom17ComeFromTheTileService) {
    StandinServer server;
    // The placeholders sit in the query string so that the server's record of each request carries
    // z, x and y for the checks below.
    setTileUrl(server.baseUrl() + "/tiles?z={z}&x={x}&y={y}");
    window->resize(420, 600);
    auto* w = show(new LocateWidget(
        place("map", {{"latitude", "4.6097"}, {"longitude", "-74.0817"}, {"accuracy", "12"}})));
    ASSERT_TRUE(waitUntil([&] { return w->map()->isVisible(); }));
    EXPECT_EQ(w->map()->height(), 150);
    const auto tiles = w->map()->visibleTiles();
    ASSERT_FALSE(tiles.isEmpty());
    // At zoom 17 the world is 131072 tiles wide. Longitude -74.0817 gives (180 - 74.0817) / 360 *
    // 131072 = 38563.7, so column 38563. Latitude 4.6097 gives about 63855.8 in the Mercator
    // projection, so row 63855.
    EXPECT_TRUE(tiles.contains(QPoint(38563, 63855)));
    ASSERT_TRUE(waitUntil([&] { return w->map()->tilesDrawn() == tiles.size(); }));
    const QJsonArray requests = server.requests("mapTile");
    QList<QPoint> asked;
    for (const auto& r : requests) {
        // QUrlQuery expects the text without its leading question mark, so the first character is
        // cut off.
        const QUrlQuery q(r.toObject().value("query").toString().mid(1));
        EXPECT_EQ(q.queryItemValue("z"), "17");
        const QPoint t(q.queryItemValue("x").toInt(), q.queryItemValue("y").toInt());
        EXPECT_LE(std::abs(t.x() - 38563), 2);
        EXPECT_LE(std::abs(t.y() - 63855), 1);
        EXPECT_FALSE(asked.contains(t)) << "fetched twice";
        asked << t;
    }
    // Checks the other direction: the loop above proves that no request was stray or repeated,
    // this one that no visible tile went without a request.
    for (const QPoint& t : tiles)
        EXPECT_TRUE(asked.contains(t));
    // A rebuild reuses the tiles it has.
    runTask(w->fieldPtr()->setProperty("address", "Bogotá"));
    QApplication::processEvents();
    EXPECT_EQ(server.requests("mapTile").size(), requests.size());
    EXPECT_EQ(w->accuracyLabel()->text(), "Precisión: ±12.0m (Baja)");

    // In a grid cell: no caption and no map; accuracy and address remain.
    auto* cell = show(new LocateWidget(
        place("cellmap",
              {{"latitude", "4.6097"}, {"longitude", "-74.0817"}, {"accuracy", "4"}, {"address", "Bogotá"}}),
        true));
    // The map in the first widget appeared only after a wait, so the cell gets the same chance
    // before its absence counts.
    QTest::qWait(20);
    EXPECT_FALSE(cell->header()->caption()->isVisible());
    EXPECT_FALSE(cell->map()->isVisible());
    EXPECT_TRUE(cell->accuracyBox()->isVisible());
    EXPECT_TRUE(cell->addressLabel()->isVisible());
}
