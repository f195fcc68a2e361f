#pragma once
#include <QString>

class AppBar;
class QVBoxLayout;
class QWidget;

// A screen's bar over its content, inside the emergency button wrapper.
struct ScreenFrame {
    QWidget* content;
    QVBoxLayout* layout;
    AppBar* bar;
};

// Lays the frame out on the screen; the bar takes the connection colour again each time the push
// link's state changes, for as long as the screen lives.
ScreenFrame buildScreenFrame(QWidget* screen, const QString& title);
