#include "platform/map_tiles.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

TEST(TileMath, TilesAtZoom17) {
    struct Case {
        double lat, lon;
        double px, py; // world pixels
        int x, y;
    };
    // At zoom 17 the world is 256 * 2^17 = 33554432 pixels wide, and a tile number is the pixel
    // divided by 256, rounded down: 9872301.09696 / 256 = 38563.68, so column 38563. Longitude 180
    // would give 131072, one past the end, hence the limit at 131071.
    const Case cases[] = {
        {0, 0, 16777216.0, 16777216.0, 65536, 65536},
        {4.6097, -74.0817, 9872301.09696, 16347096.547009, 38563, 63855},
        {51.4779, -0.0015, 16777076.189867, 11162121.248014, 65535, 43602},
        {-33.8568, 151.2153, 30871503.50336, 20134407.685067, 120591, 78650},
        // The poles are cut at the last row of tiles; the antimeridian stays in the last column.
        {90, 180, 33554432.0, 0.0, 131071, 0},
        {-90, -180, 0.0, 33554432.0, 0, 131071},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << ", " << c.lon);
        const QPointF p = TileMath::worldPixel(c.lat, c.lon, 17);
        EXPECT_NEAR(p.x(), c.px, 1e-3);
        EXPECT_NEAR(p.y(), c.py, 1e-3);
        EXPECT_EQ(TileMath::tileOf(c.lat, c.lon, 17), QPoint(c.x, c.y));
    }
}

TEST(TileMath, TilesCoveringAView) {
    // A 420 x 150 view centred in the middle of tile (10, 20): three columns, one or two rows.
    const QPointF centre(10 * 256 + 128, 20 * 256 + 128);
    // The view spans x 2478 to 2898, which touches columns 9 to 11, and y 5173 to 5323, which
    // stays inside row 20.
    const auto tiles = TileMath::tilesCovering(centre, QSize(420, 150), 17);
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0].x, 9);
    EXPECT_EQ(tiles[1].x, 10);
    EXPECT_EQ(tiles[2].x, 11);
    // topLeft is relative to the view: 2560 - 2478 = 82 and 5120 - 5173 = -53.
    EXPECT_EQ(tiles[1].topLeft, QPoint(210 - 128, 75 - 128));
    // At the world's corner columns wrap and rows above the top are left out.
    const auto corner = TileMath::tilesCovering(QPointF(0, 0), QSize(512, 512), 2);
    QList<QPoint> ids;
    for (const auto& t : corner)
        ids << QPoint(t.x, t.y);
    EXPECT_EQ(ids, (QList<QPoint>{{3, 0}, {0, 0}}));
    EXPECT_TRUE(TileMath::tilesCovering(centre, QSize(0, 150), 17).isEmpty());
}

TEST(MapTileFetcher, TileUrlFromTheTemplate) {
    struct Case {
        QString templ;
        int x, y;
        QString url; // "" = invalid
    };
    // The expected host letters follow (x + y) % 3 over a, b, c: 38563 + 63855 = 102418 leaves 1,
    // so b. Spaces around a template are trimmed, and a template that is not an absolute http or
    // https address gives an invalid URL.
    const Case cases[] = {
        {"https://{s}.tile.example.org/{z}/{x}/{y}.png", 38563, 63855,
         "https://b.tile.example.org/17/38563/63855.png"},
        {"https://{s}.tile.example.org/{z}/{x}/{y}.png", 3, 0, "https://a.tile.example.org/17/3/0.png"},
        {"https://{s}.tile.example.org/{z}/{x}/{y}.png", 1, 0, "https://b.tile.example.org/17/1/0.png"},
        {"https://{s}.tile.example.org/{z}/{x}/{y}.png", 1, 1, "https://c.tile.example.org/17/1/1.png"},
        {" http://127.0.0.1:8480/tiles?z={z}&x={x}&y={y} ", 5, 6, "http://127.0.0.1:8480/tiles?z=17&x=5&y=6"},
        {"", 1, 1, ""},
        {"file:///srv/tiles/{z}/{x}/{y}.png", 1, 1, ""},
        {"ftp://tiles.example.org/{z}/{x}/{y}.png", 1, 1, ""},
        {"tiles/{z}/{x}/{y}.png", 1, 1, ""},
    };
    for (const auto& c : cases) {
        const QUrl url = MapTileFetcher::tileUrl(c.templ, 17, c.x, c.y);
        EXPECT_EQ(url.isValid() ? url.toString() : QString(), c.url) << c.templ.toStdString();
    }
}

TEST(MapTileFetcher, HttpFetcherReadsTilesAndRaisesOnRefusals) {
    StandinServer server;
    HttpMapTileFetcher fetcher;
    const QByteArray png = runTask(fetcher.fetch(QUrl(server.baseUrl() + "/tiles?z=17&x=1&y=2")));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    for (const QString& path : {QString("/tiles?z=a&x=1&y=2"), QString("/no-tiles-here")}) {
        bool raised = false;
        try {
            runTask(fetcher.fetch(QUrl(server.baseUrl() + path)));
        } catch (const std::exception&) {
            raised = true;
        }
        EXPECT_TRUE(raised) << path.toStdString();
    }
}
