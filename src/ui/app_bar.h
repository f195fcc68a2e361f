#pragma once
#include <QColor>
#include <QWidget>

class QLabel;
class QHBoxLayout;
class QToolButton;

// The bar at the top of a screen: a back button that closes the page holding the bar, the title in Bebas Neue
// (size 25, white) and the screen's actions at the end, on a background colour (the company colour by
// default).
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr);

    void setBackground(const QColor& color);
    QColor background() const { return _background; }
    void setBarHeight(int height);
    void addActionWidget(QWidget* widget);
    // An icon button among the actions.
    QToolButton* addIconAction(const QString& icon, const QString& tooltip);

    QLabel* titleLabel() const { return _title; }
    // The title, cut to one line (TextClip::lineCut): the bar never wraps it.
    void setTitle(const QString& title);
    QString title() const;

    // The sheet of a bar of white icons on `background` (the widget named `objectName`): its buttons
    // keep their picture under the mouse, where a light panel would hide a white icon.
    static QString barSheet(const QString& objectName, const QColor& background);

signals:
    void backRequested();

private:
    QColor _background;
    QLabel* _title;
    QHBoxLayout* _actions;
};

// The background colour rule of the screens' bars.
class CustomAppBar {
public:
    // The company colour, whatever the state of the push link.
    static QColor getConnectionBackgroundColor();
};
