/*
 * Works out which map tiles a view needs and downloads them over HTTP. A position becomes a world
 * pixel, tilesCovering turns the pixel at the view's centre into placed tiles, tileUrl gives the
 * address of each, and a fetcher loads the bytes. The tile arithmetic is stateless; the one shared
 * object is the replaceable fetcher. Zoom is used as a shift count, so it must be neither negative
 * nor above 30.
 */
#include "platform/map_tiles.h"

#include "core/errors.h"
#include "core/signal_wait.h"
#include "platform/network_access.h"

#include <QNetworkReply>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace TileMath {

QPointF worldPixel(double latitude, double longitude, int zoom) {
    const double scale = double(tileSize) * std::ldexp(1.0, zoom);
    // At the poles the formula below diverges. The clamp keeps y between 0 and the world's height.
    const double lat = std::clamp(latitude, -maxLatitude, maxLatitude) * std::numbers::pi / 180.0;
    const double x = (longitude + 180.0) / 360.0 * scale;
    // The equator lands in the middle: at zoom 1 the scale is 512, and latitude 0 gives (1 - 0) /
    // 2 * 512 = 256.
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0 * scale;
    return {x, y};
}

QPoint tileOf(double latitude, double longitude, int zoom) {
    const QPointF p = worldPixel(latitude, longitude, zoom);
    const int last = (1 << zoom) - 1;
    // Longitude 180 lies on the world's right edge: at zoom 1, x is 512 and 512 / 256 gives column
    // 2, which the clamp brings back to 1.
    return {std::clamp(int(std::floor(p.x() / tileSize)), 0, last),
            std::clamp(int(std::floor(p.y() / tileSize)), 0, last)};
}

QList<PlacedTile> tilesCovering(QPointF centre, QSize view, int zoom) {
    QList<PlacedTile> out;
    if (view.isEmpty())
        return out;
    const int count = 1 << zoom;
    const double left = centre.x() - view.width() / 2.0;
    const double top = centre.y() - view.height() / 2.0;
    const int firstColumn = int(std::floor(left / tileSize));
    // The -1 addresses the last pixel inside the view. With left 0 and width 256, 255 / 256 gives
    // column 0; without it a column just outside would be added.
    const int lastColumn = int(std::floor((left + view.width() - 1) / tileSize));
    const int firstRow = int(std::floor(top / tileSize));
    const int lastRow = int(std::floor((top + view.height() - 1) / tileSize));
    for (int row = firstRow; row <= lastRow; ++row) {
        if (row < 0 || row >= count)
            continue;
        for (int column = firstColumn; column <= lastColumn; ++column) {
            PlacedTile t;
            // The remainder of a negative number is negative in C++, hence the added count: at
            // zoom 2, column -1 gives (-1 + 4) % 4 = 3.
            t.x = ((column % count) + count) % count;
            t.y = row;
            // Uses the unwrapped column, so a tile that appears twice in a view wider than the
            // world gets a separate place for each copy.
            t.topLeft = QPoint(int(std::lround(column * double(tileSize) - left)),
                               int(std::lround(row * double(tileSize) - top)));
            out << t;
        }
    }
    return out;
}
} // namespace TileMath

QUrl MapTileFetcher::tileUrl(const QString& urlTemplate, int zoom, int x, int y) {
    if (urlTemplate.trimmed().isEmpty())
        return {};
    static const char* const subdomains[] = {"a", "b", "c"};
    QString text = urlTemplate.trimmed();
    // The same tile gets the same subdomain each time: x 1 and y 1 pick index 2, "c". Neither
    // number may be negative, or the index could fall outside the array.
    text.replace(QStringLiteral("{s}"), QString::fromLatin1(subdomains[(x + y) % 3]));
    text.replace(QStringLiteral("{z}"), QString::number(zoom));
    text.replace(QStringLiteral("{x}"), QString::number(x));
    text.replace(QStringLiteral("{y}"), QString::number(y));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

namespace {
std::unique_ptr<MapTileFetcher>& current() {
    static std::unique_ptr<MapTileFetcher> fetcher = std::make_unique<HttpMapTileFetcher>();
    return fetcher;
}
} // namespace

MapTileFetcher& MapTileFetcher::instance() {
    return *current();
}

void MapTileFetcher::setInstance(std::unique_ptr<MapTileFetcher> fetcher) {
    current() = fetcher ? std::move(fetcher) : std::make_unique<HttpMapTileFetcher>();
}

QCoro::Task<QByteArray> HttpMapTileFetcher::fetch(QUrl url) {
    QNetworkRequest request(url);
    // Follows redirects, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Pelmo"));
    // The reply can be destroyed during the wait below; the QPointer then reads as null.
    QPointer<QNetworkReply> reply = NetworkAccess::manager().get(request);
    // A tile larger than any real one is dropped as it streams in.
    QObject::connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
                     [r = reply.data()](qint64 received, qint64) {
                         if (received > maxTileBytes)
                             r->abort();
                     });
    const bool finished =
        co_await nextSignal(reply.data(), &QNetworkReply::finished, std::chrono::milliseconds(timeoutMs));
    if (!reply)
        throw PelmoError(QStringLiteral("Tile request lost: ") + url.toString());
    // Scheduled before the checks so that each exit below frees the reply. Deletion waits for the
    // event loop, so the reads that follow still find it alive.
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        throw PelmoError(QStringLiteral("Tile request timed out: ") + url.toString());
    }
    // Without any HTTP response the attribute is empty and the status reads as 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        throw PelmoError(QStringLiteral("Tile request failed (%1): %2").arg(status).arg(url.toString()));
    // A download aborted for its size may already have status 200; the reply's error is what shows
    // that the data is incomplete.
    if (reply->error() != QNetworkReply::NoError)
        throw PelmoError(reply->errorString());
    co_return reply->readAll();
}
