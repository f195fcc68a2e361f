#pragma once
#include <QColor>
#include <QWidget>

class QLabel;
class QHBoxLayout;
class QToolButton;

// The bar at the top of a screen: an optional back button, the title in Bebas Neue (size 25,
// white) and the screen's actions at the end, on a background colour (the company colour by
// default).
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr);

    void setBackground(const QColor& color);
    QColor background() const { return _background; }
    void setBarHeight(int height);
    // The back button closes the page that holds the bar; shown by default.
    void setBackButtonVisible(bool visible);
    bool backButtonVisible() const;
    // Replaces the title text by a widget of the screen's own.
    void setTitleWidget(QWidget* widget);
    void addActionWidget(QWidget* widget);
    // An icon button among the actions.
    QToolButton* addIconAction(const QString& icon, const QString& tooltip);

    QLabel* titleLabel() const { return _title; }
    QString title() const;

signals:
    void backRequested();

private:
    QColor _background;
    QToolButton* _back;
    QLabel* _title;
    QHBoxLayout* _row;
    QHBoxLayout* _actions;
};

// The background colour rule of the screens' bars.
class CustomAppBar {
public:
    // The company colour, whatever the state of the push link.
    static QColor getConnectionBackgroundColor();
};
