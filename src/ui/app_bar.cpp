/*
 * Builds a page's top bar: back button, clipped title and a row of actions, coloured through a
 * style sheet. A click on back emits backRequested and then starts a coroutine that asks the
 * enclosing PageStack to pop the page holding the bar.
 */
#include "ui/app_bar.h"

#include "core/guarded.h"
#include "core/text_clip.h"
#include "store/color_helper.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appBar"));
    // A QWidget subclass does not paint a style sheet background without this attribute, so the
    // bar's colour would not show.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 8, 0);
    row->setSpacing(4);
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(Theme::icon(QStringLiteral("icons/back")));
    back->setIconSize(QSize(24, 24));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setToolTip(QStringLiteral("Atrás"));
    row->addWidget(back);
    _title = new PlainLabel(this);
    // Must follow the creation of the label, which setTitle writes to.
    setTitle(title);
    _title->setObjectName(QStringLiteral("appBarTitle"));
    // A long title (a point of sale's name from the server) is clipped at the bar's width rather
    // than widening the window to thousands of pixels.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _title->setFont(Theme::displayFont(25));
    QPalette p = _title->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    _title->setPalette(p);
    // The stretch gives the title the spare width and keeps the actions at the right edge.
    row->addWidget(_title, 1);
    _actions = new QHBoxLayout();
    _actions->setSpacing(2);
    row->addLayout(_actions);
    // The colour is read once here; a later change needs another call of setBackground.
    setBackground(CustomAppBar::getConnectionBackgroundColor());

    connect(back, &QToolButton::clicked, this, [this] {
        emit backRequested();
        // Close the page that holds this bar, asking it first.
        Guarded::start(
            [](QPointer<AppBar> bar) -> QCoro::Task<> {
                // The bar comes in as a parameter, not a capture: parameters live in the
                // coroutine's frame, while the lambda object is gone once the click handler
                // returns.
                if (!bar)
                    co_return;
                if (auto* stack = PageStack::of(bar)) {
                    // Climbs to the ancestor that is a direct child of the stack and pops only if
                    // that is the top page, so a bar on a covered page closes nothing.
                    for (QWidget* w = bar; w; w = w->parentWidget()) {
                        if (w->parentWidget() == stack && stack->top() == w) {
                            co_await stack->maybePop();
                            break;
                        }
                    }
                }
            }(this),
            QStringLiteral("back button"));
    });
}

QString AppBar::barSheet(const QString& objectName, const QColor& background) {
    // The rules are tied to the object name, so other widgets' buttons keep their look. HexArgb
    // keeps the alpha: opaque red becomes "#ffff0000".
    return QStringLiteral("#%1 { background: %2; }"
                          "#%1 QToolButton { border: none; border-radius: 4px; background: transparent; "
                          "padding: 4px; }"
                          "#%1 QToolButton:hover { background: rgba(255, 255, 255, 60); }"
                          "#%1 QToolButton:pressed { background: rgba(0, 0, 0, 40); }")
        .arg(objectName, background.name(QColor::HexArgb));
}

void AppBar::setBackground(const QColor& color) {
    _background = color;
    // The name here must match the object name set in the constructor, or no rule applies.
    setStyleSheet(barSheet(QStringLiteral("appBar"), color));
}

void AppBar::setBarHeight(int height) {
    setFixedHeight(height);
}
void AppBar::setTitle(const QString& title) {
    _title->setText(TextClip::lineCut(title));
}

QString AppBar::title() const {
    // Gives the label's text, already cut by lineCut, not the string passed to setTitle.
    return _title->text();
}

void AppBar::addActionWidget(QWidget* widget) {
    _actions->addWidget(widget);
}

// The bar owns the returned button; the caller connects its clicked signal.
QToolButton* AppBar::addIconAction(const QString& icon, const QString& tooltip) {
    auto* b = new QToolButton(this);
    b->setIcon(Theme::icon(QStringLiteral("icons/") + icon));
    b->setIconSize(QSize(24, 24));
    b->setToolTip(TextClip::displayCut(tooltip));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    addActionWidget(b);
    return b;
}

QColor CustomAppBar::getConnectionBackgroundColor() {
    return ColorHelper::companyColor();
}
