/*
 * Shows a text box with a clear and a search button and returns the text to the page stack as the
 * page's result. The search button and the Return key take the same path, which closes the page,
 * while the clear button only empties the box.
 */
#include "screens/agenda/search_agenda_screen.h"

#include "ui/app_bar.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

SearchAgendaScreen::SearchAgendaScreen(const QString& initialText, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("searchAgendaScreen"));
    setProperty("screenTitle", QStringLiteral("Buscar en Agenda"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    _bar = new AppBar(QStringLiteral("Buscar en Agenda"), this);
    _bar->setBackground(CustomAppBar::getConnectionBackgroundColor());
    col->addWidget(_bar);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    auto* intro = new PlainLabel(QStringLiteral("Ingresa el texto para filtrar las visitas."), this);
    intro->setFont(Theme::font(16));
    body->addWidget(intro);

    auto* boxRow = new QHBoxLayout();
    _box = new QLineEdit(this);
    ShownText::editorValue(_box, initialText);
    _box->setObjectName(QStringLiteral("searchBox"));
    _box->setPlaceholderText(QStringLiteral("Escribe aquí para buscar..."));
    _box->setFont(Theme::font(16));
    _box->setStyleSheet(
        QStringLiteral("QLineEdit{border:1px solid #9e9e9e;border-radius:4px;padding:10px;}"));
    boxRow->addWidget(_box, 1);
    _clear = new QToolButton(this);
    _clear->setObjectName(QStringLiteral("searchClear"));
    _clear->setIcon(QIcon(QStringLiteral(":/agenda/icons/clear.svg")));
    _clear->setAutoRaise(true);
    boxRow->addWidget(_clear);
    body->addLayout(boxRow);

    _search = new QPushButton(QStringLiteral("Buscar"), this);
    _search->setObjectName(QStringLiteral("searchButton"));
    // Maximum keeps the button no wider than its size hint, so it does not stretch across the
    // page.
    _search->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    body->addWidget(_search, 0, Qt::AlignLeft);
    body->addStretch(1);
    col->addLayout(body, 1);

    connect(_clear, &QToolButton::clicked, this, &SearchAgendaScreen::_clearSearchField);
    connect(_search, &QPushButton::clicked, this, &SearchAgendaScreen::_performSearch);
    connect(_box, &QLineEdit::returnPressed, this, &SearchAgendaScreen::_performSearch);
    // Reads the box and sets the clear button's visibility, so it has to follow the creation of
    // both and the setting of the initial text.
    redraw();
}

void SearchAgendaScreen::redraw() {
    // Drawn when the screen opens and after a clear, not while the user types.
    _clear->setVisible(!_box->text().isEmpty());
}

// Closes the page with the text exactly as typed, untrimmed; an empty box still gives an empty
// string as result. Without a stack, or once the stack no longer contains this page, the call does
// nothing.
void SearchAgendaScreen::_performSearch() {
    if (auto* stack = PageStack::of(this); stack && stack->contains(this))
        stack->close(this, _box->text());
}

// The redraw is needed because typing and clearing do not update the button by themselves.
void SearchAgendaScreen::_clearSearchField() {
    _box->clear();
    redraw();
}
