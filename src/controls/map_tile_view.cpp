/*
 * Paints a map from square tiles around a centre, with a red pin or labelled markers on top. A
 * change of centre, zoom, template, size or visibility asks the shared store for the tiles now
 * covered. The store fetches them, keeps the images by address and repaints the views when one
 * arrives. paintEvent starts no fetch and leaves the background where a tile is absent. The store
 * has no lock, so all of this belongs on the GUI thread.
 */
#include "controls/map_tile_view.h"

#include "controls/code_icons.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "platform/map_tiles.h"

#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QSet>

namespace {
// The tiles of the run, shared by every map; the views repaint when one arrives.
class TileStore {
public:
    static TileStore& instance() {
        // Never deleted, so a fetch or a view that ends during shutdown still finds it.
        static TileStore* s = new TileStore;
        return *s;
    }
    QHash<QString, QImage> tiles;
    QSet<QString> pending;
    QList<QPointer<QWidget>> views;

    void request(const QUrl& url) {
        const QString key = url.toString();
        // Two maps of the same area, or repeated resizes, lead to one fetch per tile.
        if (tiles.contains(key) || pending.contains(key))
            return;
        pending.insert(key);
        Guarded::start(fetch(url), QStringLiteral("map tile"));
    }

private:
    static constexpr int maxTiles = 512;
    static QCoro::Task<> fetch(QUrl url) {
        const QString key = url.toString();
        QByteArray bytes;
        QString error;
        try {
            bytes = co_await MapTileFetcher::instance().fetch(url);
        } catch (...) {
            error = currentErrorText();
        }
        TileStore& store = instance();
        // Removed before the result is looked at: a failed tile is then neither stored nor
        // pending, and the next request tries it again.
        store.pending.remove(key);
        if (!error.isEmpty()) {
            DebugLog::print(QStringLiteral("Map tile error: ") + error);
            co_return;
        }
        QImage image;
        if (!image.loadFromData(bytes)) {
            DebugLog::print(QStringLiteral("Map tile is not an image: ") + key);
            co_return;
        }
        // At 512 tiles the whole store is emptied before the insert, which bounds memory without
        // tracking use.
        if (store.tiles.size() >= maxTiles)
            store.tiles.clear();
        store.tiles.insert(key, image);
        // Destroyed views leave null pointers behind, which must go before the loop below calls
        // update on each entry.
        store.views.removeAll(nullptr);
        for (const auto& view : std::as_const(store.views))
            view->update();
    }
};
} // namespace

MapTileView::MapTileView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("map"));
    setFixedHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    TileStore::instance().views << QPointer<QWidget>(this);
}

// Fetches under way are not stopped: their tiles still enter the store when they land.
void MapTileView::clearTileCache() {
    TileStore::instance().tiles.clear();
    TileStore::instance().pending.clear();
}

int MapTileView::tilesInFlight() {
    return int(TileStore::instance().pending.size());
}

void MapTileView::setCentre(double latitude, double longitude) {
    // The degrees are kept beside the pixel centre because world pixels hold for one zoom only,
    // and setZoom has to project again.
    _latitude = latitude;
    _longitude = longitude;
    const QPointF c = TileMath::worldPixel(latitude, longitude, _zoom);
    if (_hasCentre && c == _centre)
        return;
    _centre = c;
    _hasCentre = true;
    requestTiles();
    update();
}

void MapTileView::setZoom(int zoomLevel) {
    if (zoomLevel == _zoom)
        return;
    _zoom = zoomLevel;
    if (_hasCentre)
        _centre = TileMath::worldPixel(_latitude, _longitude, _zoom);
    requestTiles();
    update();
}

void MapTileView::setMarkers(QList<Marker> markers) {
    _markers = std::move(markers);
    update();
}

void MapTileView::setUrlTemplate(const QString& urlTemplate) {
    if (urlTemplate == _template)
        return;
    _template = urlTemplate;
    requestTiles();
    update();
}

QList<QPoint> MapTileView::visibleTiles() const {
    QList<QPoint> out;
    if (!_hasCentre)
        return out;
    for (const auto& t : TileMath::tilesCovering(_centre, size(), _zoom))
        out << QPoint(t.x, t.y);
    return out;
}

int MapTileView::tilesDrawn() const {
    int n = 0;
    for (const QPoint& t : visibleTiles())
        n += TileStore::instance().tiles.contains(
            MapTileFetcher::tileUrl(_template, _zoom, t.x(), t.y()).toString());
    return n;
}

void MapTileView::requestTiles() {
    // A hidden or zero-width map costs no network traffic; showEvent and resizeEvent ask again
    // once that changes.
    if (!_hasCentre || !isVisible() || width() <= 0)
        return;
    for (const QPoint& t : visibleTiles()) {
        const QUrl url = MapTileFetcher::tileUrl(_template, _zoom, t.x(), t.y());
        if (url.isValid())
            TileStore::instance().request(url);
    }
}

void MapTileView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    requestTiles();
}

void MapTileView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestTiles();
}

void MapTileView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xE5, 0xE3, 0xDF));
    if (!_hasCentre)
        return;
    const auto& tiles = TileStore::instance().tiles;
    for (const auto& t : TileMath::tilesCovering(_centre, size(), _zoom)) {
        // The key must be built exactly as in request, from tileUrl's text, or stored tiles would
        // not be found.
        const auto found = tiles.constFind(MapTileFetcher::tileUrl(_template, _zoom, t.x, t.y).toString());
        if (found != tiles.cend())
            p.drawImage(QRect(t.topLeft, QSize(TileMath::tileSize, TileMath::tileSize)), *found);
    }
    const QPoint point(width() / 2, height() / 2);
    if (!_markers.isEmpty()) {
        const QColor blue(0x19, 0x76, 0xD2);
        QFont font = p.font();
        font.setPointSize(12);
        p.setFont(font);
        const QFontMetrics metrics(font);
        for (const Marker& m : _markers) {
            // World pixels are shifted so that the centre falls mid-widget: a marker 30 pixels
            // right of the centre in a 300-pixel-wide view lands at x = 150 + 30 = 180.
            const QPointF at =
                TileMath::worldPixel(m.latitude, m.longitude, _zoom) - _centre + QPointF(point);
            // The 24-pixel box ends at the marker's point, so the pin stands on it and the label
            // starts just below.
            const QRect pin(int(at.x()) - 12, int(at.y()) - 24, 24, 24);
            CodeIcons::locationPin(blue).paint(&p, pin);
            p.setPen(blue);
            p.drawText(QRect(int(at.x()) - 60, int(at.y()), 120, metrics.height()), Qt::AlignHCenter,
                       metrics.elidedText(TextClip::displayCut(m.label), Qt::ElideRight, 120));
        }
        // The user's own position.
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(blue);
        p.drawEllipse(QPointF(point), 8, 8);
        // With markers the centre is drawn as the blue dot, so the red pin is left out.
        return;
    }
    // The marker box is centred on the point; the pin's tip sits near its middle.
    const QRect marker(point.x() - markerSize / 2, point.y() - markerSize / 2, markerSize, markerSize);
    // QRect::center() falls one pixel short for even sizes, giving 19 for 40 pixels from 0; the
    // added 1 makes up for it.
    const QRect icon(marker.center().x() - markerIconSize / 2 + 1,
                     marker.center().y() - markerIconSize / 2 + 1, markerIconSize, markerIconSize);
    CodeIcons::locationPin(QColor(0xD3, 0x2F, 0x2F)).paint(&p, icon);
}
