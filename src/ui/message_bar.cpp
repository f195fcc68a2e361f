/*
 * Shows queued messages one at a time in a strip along the bottom edge of a host widget. Both ways
 * of showing put a message in the queue and start it at once if no bar is up; when a bar ends, by
 * its timer or its action button, it starts the next one. A non-null _bar is the sign that a
 * message is on screen. The static functions go to the most recently created instance.
 */
#include "ui/message_bar.h"

#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "platform/app_settings_page.h"
#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
QPointer<MessageBar>& current() {
    static QPointer<MessageBar> s;
    return s;
}
} // namespace

MessageBar::MessageBar(QWidget* host) : QObject(host), _host(host) {
    host->installEventFilter(this);
    current() = this;
}

MessageBar::~MessageBar() {
    if (current() == this)
        current() = nullptr;
}

MessageBar* MessageBar::instance() {
    return current();
}

void MessageBar::showGlobal(const QString& text, const QColor& background, int durationMs) {
    if (auto* bar = instance())
        bar->show(text, background, durationMs);
    else
        DebugLog::print(QStringLiteral("Message: ") + text);
}

// A message's time starts when it appears, not when it is queued: two 4000 ms messages sent
// together end after about 4 and 8 seconds.
void MessageBar::show(const QString& text, const QColor& background, int durationMs) {
    _queue.enqueue({text, background, durationMs});
    if (!_bar)
        showNext();
}

void MessageBar::showWithAction(const QString& text, const QString& actionLabel, std::function<void()> action,
                                int durationMs) {
    _queue.enqueue({text, QColor::fromRgba(defaultBackground), durationMs, actionLabel, std::move(action)});
    if (!_bar)
        showNext();
}

void MessageBar::showGlobalWithAction(const QString& text, const QString& actionLabel,
                                      std::function<void()> action, int durationMs) {
    if (auto* bar = instance())
        bar->showWithAction(text, actionLabel, std::move(action), durationMs);
    else
        DebugLog::print(QStringLiteral("Message: ") + text);
}

void MessageBar::showGlobalWithSettings(const QString& text) {
    showGlobalWithAction(text, QStringLiteral("SETTINGS"), [] {
        Guarded::start([]() -> QCoro::Task<> { co_await AppSettingsPage::open(); }(),
                       QStringLiteral("settings page"));
    });
}

// The label outlives its bar in the field, so the bar is checked first.
QString MessageBar::currentActionLabel() const {
    return _bar ? _actionLabel : QString();
}

QString MessageBar::currentText() const {
    return _bar && _label ? _label->text() : QString();
}
QColor MessageBar::currentBackground() const {
    return _bar ? _background : QColor();
}

// Must run with no bar up, since it overwrites _bar and _label; the callers check this, and finish
// clears both first.
void MessageBar::showNext() {
    if (_queue.isEmpty())
        return;
    const Message m = _queue.dequeue();
    auto* bar = new FilledBackground(m.background, _host);
    bar->setObjectName(QStringLiteral("messageBar"));
    // Ends the message on screen (by its time or by its action) once.
    const auto finish = [this](QWidget* ending) {
        // The button and the timer can both end the same bar. Whichever comes second finds _bar
        // changed and must not cut the next message short.
        if (_bar != ending)
            return;
        ending->hide();
        // Deletion is deferred because this may run inside the clicked signal of a button that
        // belongs to the bar.
        ending->deleteLater();
        _bar = nullptr;
        _label = nullptr;
        showNext();
    };
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 14, 24, 14);
    _label = new PlainLabel(m.text, bar);
    _label->setWordWrap(true);
    _label->setFont(Theme::font(14));
    QPalette p = _label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    _label->setPalette(p);
    row->addWidget(_label, 1);
    if (m.action) {
        auto* button = new QPushButton(TextClip::displayCut(m.actionLabel), bar);
        button->setObjectName(QStringLiteral("messageBarAction"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("color: #F69E13; font-weight: bold; border: none;"));
        auto action = m.action;
        connect(button, &QPushButton::clicked, bar, [finish, bar, action] {
            finish(bar); // the message ends with its action
            action();
        });
        row->addWidget(button);
    }
    _actionLabel = m.actionLabel;
    // Set before messageShown is emitted, so a slot that shows another message queues it instead
    // of building a second bar.
    _bar = bar;
    _background = m.background;
    relayout();
    bar->show();
    bar->raise();
    emit messageShown(m.text);
    // The bar is the timer's context, so a bar deleted early takes its pending call with it.
    QTimer::singleShot(m.durationMs, bar, [finish, bar] { finish(bar); });
}

void MessageBar::relayout() {
    if (!_bar)
        return;
    const int w = _host->width();
    // heightForWidth is not positive when the layout has no width-dependent height; the size hint
    // is used then. In a 1024 by 720 host a 48-pixel bar lands at y 672.
    const int h = _bar->heightForWidth(w) > 0 ? _bar->heightForWidth(w) : _bar->sizeHint().height();
    _bar->setGeometry(0, _host->height() - h, w, h);
    _bar->raise();
}

// The bar is in no layout of the host, so it has to follow the host's size by hand. The event
// itself is passed on.
bool MessageBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host && event->type() == QEvent::Resize)
        relayout();
    return QObject::eventFilter(watched, event);
}
