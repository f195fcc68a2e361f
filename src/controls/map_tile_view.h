#pragma once
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <optional>

// A small map made of raster tiles around one point, with a marker on the point. Tiles come
// through MapTileFetcher from the template given (the tile-service setting); each tile is fetched
// once per run and kept.
class MapTileView : public QWidget {
    Q_OBJECT
public:
    static constexpr int zoom = 17;
    static constexpr int markerSize = 60;
    static constexpr int markerIconSize = 40;

    // A labelled pin at a place other than the centre.
    struct Marker {
        double latitude = 0;
        double longitude = 0;
        QString label;
    };

    explicit MapTileView(QWidget* parent = nullptr);
    void setCentre(double latitude, double longitude);
    void setZoom(int zoomLevel);
    int zoomLevel() const { return _zoom; }
    // With markers, the centre carries the user's own position instead of the red pin.
    void setMarkers(QList<Marker> markers);
    const QList<Marker>& markers() const { return _markers; }
    void setUrlTemplate(const QString& urlTemplate);
    QPointF centre() const { return _centre; }
    // The tiles the view shows now, as (column, row).
    QList<QPoint> visibleTiles() const;
    // How many of them have arrived.
    int tilesDrawn() const;

    // Forgets the fetched tiles (tests).
    static void clearTileCache();
    // Tile requests not yet ended, of every view (tests).
    static int tilesInFlight();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void requestTiles();

    QPointF _centre;
    double _latitude = 0;
    double _longitude = 0;
    bool _hasCentre = false;
    int _zoom = zoom;
    QList<Marker> _markers;
    QString _template;
};
