#pragma once
#include <QWidget>

class AppBar;
class QLineEdit;
class QPushButton;
class QToolButton;

// The page on which the user types the text that narrows the agenda. It closes with the box's
// text on "Buscar", and without a result on the back action.
class SearchAgendaScreen : public QWidget {
    Q_OBJECT
public:
    explicit SearchAgendaScreen(const QString& initialText, QWidget* parent = nullptr);

    QLineEdit* searchBox() const { return _box; }
    // The clear button, shown only when the box held text when the screen was last drawn.
    QToolButton* clearButton() const { return _clear; }
    QPushButton* searchButton() const { return _search; }
    AppBar* appBar() const { return _bar; }

    void _performSearch();
    void _clearSearchField();

private:
    void redraw();

    AppBar* _bar;
    QLineEdit* _box;
    QToolButton* _clear;
    QPushButton* _search;
};
