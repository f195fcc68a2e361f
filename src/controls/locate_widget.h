#pragma once
#include "controls/field_control.h"

#include <QPointer>

class CodeHeader;
class MapTileView;
class QFrame;
class QLabel;
class QProgressBar;

// The control of a location field: the position's accuracy grade, a map around it (tiles from
// the tile service of the settings; none without an address), its address and a clear button.
// The capture button takes a fix through the position source; the desktop has none and shows a
// notice instead.
class LocateWidget : public FieldControl {
    Q_OBJECT
public:
    static inline const QString notSupportedNotice =
        QStringLiteral("Geolocalizacion no soportada en Windows.");
    static inline const QString fetchingText = QStringLiteral("Capturando ubicación con alta precisión...");

    enum class GradeIcon { gpsFixed, gpsNotFixed, gpsOff };
    struct Grade {
        QColor color;
        QString word;
        GradeIcon icon;
    };
    // The grade of an accuracy text (0 when it does not read as a number; not-a-number is low).
    static Grade accuracyGrade(const QString& accuracy);
    // "±" and the number with one decimal and "m"; a text that is no number as it stands.
    static QString formatAccuracy(const QString& accuracy);
    // The accuracy text as Dart's double parser reads it; none when it does not read.
    static std::optional<double> readReal(const QString& text);

    LocateWidget(std::shared_ptr<BaseField> field, bool inTable = false, QWidget* parent = nullptr);

    CodeHeader* header() const { return _header; }
    QWidget* fetchingBlock() const { return _fetching; }
    QFrame* accuracyBox() const { return _accuracyBox; }
    QLabel* accuracyLabel() const { return _accuracyText; }
    MapTileView* map() const { return _map; }
    QLabel* addressLabel() const { return _address; }
    QLabel* coordinatesLabel() const { return _coordinates; }

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    void clearPosition();
    static QCoro::Task<> capture(QPointer<LocateWidget> self);
    static QCoro::Task<> readTileTemplate(QPointer<LocateWidget> self);

    CodeHeader* _header = nullptr;
    QWidget* _fetching = nullptr;
    QProgressBar* _bar = nullptr;
    QLabel* _fetchingIcon = nullptr;
    QLabel* _fetchingLabel = nullptr;
    QFrame* _divider = nullptr;
    QWidget* _accuracyWrap = nullptr;
    QFrame* _accuracyBox = nullptr;
    QLabel* _accuracyIcon = nullptr;
    QLabel* _accuracyText = nullptr;
    MapTileView* _map = nullptr;
    QLabel* _address = nullptr;
    QLabel* _coordinates = nullptr;
    QString _tileTemplate;
};
