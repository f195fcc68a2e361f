#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QUrl>
#include <memory>

// Standard 256-pixel raster tiles (Web Mercator), addressed by zoom, column and row.
namespace TileMath {
inline constexpr int tileSize = 256;
// Latitudes beyond this have no tile row.
inline constexpr double maxLatitude = 85.0511287798066;

// The point in world pixels at the zoom: (0, 0) is the north-west corner of tile (0, 0).
QPointF worldPixel(double latitude, double longitude, int zoom);
// The tile (column, row) that holds the point.
QPoint tileOf(double latitude, double longitude, int zoom);

struct PlacedTile {
    int x = 0;      // column, wrapped into 0 .. 2^zoom - 1
    int y = 0;      // row
    QPoint topLeft; // where the tile's corner lands in the view
};
// The tiles that cover a view of this size centred on the world pixel; rows outside the world
// are left out, columns wrap around.
QList<PlacedTile> tilesCovering(QPointF centre, QSize view, int zoom);
} // namespace TileMath

// Fetches map tiles from the tile service whose address is the setting `urlSettingKey`: a
// template such as "https://{s}.tile.example.org/{z}/{x}/{y}.png" ({s} one of a, b, c).
class MapTileFetcher {
public:
    static inline const QString urlSettingKey = QStringLiteral("mapTileUrl");

    virtual ~MapTileFetcher() = default;
    // The tile's bytes; raises when the service does not give it.
    virtual QCoro::Task<QByteArray> fetch(QUrl url) = 0;

    // The tile's address from the template; an invalid URL when the template is empty or not
    // an http(s) address (a setting must not make the map read local files).
    static QUrl tileUrl(const QString& urlTemplate, int zoom, int x, int y);

    static MapTileFetcher& instance();
    // Replaces the fetcher (tests); nullptr restores the HTTP one.
    static void setInstance(std::unique_ptr<MapTileFetcher> fetcher);
};

class HttpMapTileFetcher : public MapTileFetcher {
public:
    static constexpr int timeoutMs = 15000;
    static constexpr qint64 maxTileBytes = 2 * 1024 * 1024;
    QCoro::Task<QByteArray> fetch(QUrl url) override;
};
