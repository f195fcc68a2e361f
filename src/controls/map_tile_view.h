#pragma once
#include <QImage>
#include <QObject>
#include <QPointF>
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

    explicit MapTileView(QWidget* parent = nullptr);
    void setCentre(double latitude, double longitude);
    void setUrlTemplate(const QString& urlTemplate);
    QPointF centre() const { return _centre; }
    // The tiles the view shows now, as (column, row).
    QList<QPoint> visibleTiles() const;
    // How many of them have arrived.
    int tilesDrawn() const;

    // Forgets the fetched tiles (tests).
    static void clearTileCache();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void requestTiles();

    QPointF _centre;
    bool _hasCentre = false;
    QString _template;
};
