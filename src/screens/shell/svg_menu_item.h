#pragma once
#include <QColor>
#include <QFrame>
#include <QString>
#include <functional>

class QSvgRenderer;

// A picture whose placeholder colour "#F69E13" is drawn in another colour.
class CustomColoredSvg : public QWidget {
    Q_OBJECT
public:
    CustomColoredSvg(const QString& assetPath, const QColor& iconColor, QWidget* parent = nullptr);
    ~CustomColoredSvg() override;

    // "#" and the red, green and blue components as two lower-case hexadecimal digits each.
    static QString colorToHex(const QColor& color);
    // The SVG text with every "#F69E13" replaced; empty when the picture cannot be read.
    static QString loadSvgString(const QString& assetPath, const QColor& iconColor);

    QString svgString() const { return _svgString; }
    bool isReady() const;
    void setPicture(const QString& assetPath, const QColor& iconColor);
    QSize sizeHint() const override { return {72, 72}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _svgString;
    QSvgRenderer* _renderer = nullptr;
    QWidget* _progress = nullptr;
};

// A tile of the home menu: a white card with a soft shadow, the coloured picture over its title in
// Bebas Neue.
class SvgMenuItem : public QFrame {
    Q_OBJECT
public:
    SvgMenuItem(const QString& title, std::function<void()> onTap, const QColor& iconColor,
                const QString& assetPath, QWidget* parent = nullptr);
    QString title() const { return _title; }
    QString assetPath() const { return _assetPath; }
    CustomColoredSvg* icon() const { return _icon; }
    // Another picture, or the same in another colour, on the tile as it stands.
    void setPicture(const QString& assetPath, const QColor& iconColor);
    // What a tap does.
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The card inside the tile, the rest being its shadow.
    QRect cardRect() const;

    QString _title;
    QString _assetPath;
    QColor _iconColor;
    std::function<void()> _onTap;
    CustomColoredSvg* _icon;
};
