/*
 * Lays notices over a host widget in two lists, one piling up from the bottom edge and one running
 * down from the top. A plain notice either reuses a box already on screen or gets a new one, and
 * refill writes the content in both cases; a card is built afresh. Each change ends in relayout,
 * which measures, places and raises the listed widgets. A notice's current content and cached
 * height are kept as dynamic properties on its widget, which is how later calls compare, list and
 * place it.
 */
#include "ui/overlay_notices.h"

#include "core/debug_log.h"
#include "core/text_clip.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {
QPointer<OverlayNotices>& current() {
    static QPointer<OverlayNotices> s;
    return s;
}
constexpr int margin = 12;
constexpr int gap = 8;
} // namespace

// The filter lets the notices follow the host's size and stay above children added later. The
// newest instance becomes the one showGlobal uses.
OverlayNotices::OverlayNotices(QWidget* host) : QObject(host), _host(host) {
    host->installEventFilter(this);
    current() = this;
}

OverlayNotices::~OverlayNotices() {
    if (current() == this)
        current() = nullptr;
}

OverlayNotices* OverlayNotices::instance() {
    return current();
}

QColor OverlayNotices::colorFor(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Info:
        return QColor::fromRgba(infoBlue);
    case NoticeKind::Success:
        return QColor::fromRgba(successGreen);
    case NoticeKind::Warning:
        return QColor::fromRgba(nothingToDoOrange);
    case NoticeKind::Error:
        return QColor::fromRgba(errorRed);
    }
    // Reached only by a value outside the enumerators; it is coloured like an information notice.
    return QColor::fromRgba(infoBlue);
}

QString OverlayNotices::iconFor(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Info:
        return QStringLiteral("info_white");
    case NoticeKind::Success:
        return QStringLiteral("check");
    case NoticeKind::Warning:
        return QStringLiteral("warning");
    case NoticeKind::Error:
        return QStringLiteral("error");
    }
    return {};
}

// An icon named by the notice wins over the one for its kind. The text colour is not taken from
// the notice, so it stays at the white default.
OverlayNotice OverlayNotices::fromNotice(const Notice& n) {
    OverlayNotice o;
    o.text = n.text;
    o.background = colorFor(n.kind);
    o.icon = n.icon.isEmpty() ? iconFor(n.kind) : n.icon;
    o.place = n.place;
    o.durationMs = n.durationMs;
    o.style = n.style;
    o.title = n.title;
    o.time = n.time;
    // Only a card takes its font sizes from the notice; a plain one keeps the defaults, 14 pixels
    // for the text, whatever the notice says.
    if (n.style == NoticeStyle::Card) {
        o.titlePixelSize = n.titleSize;
        o.textPixelSize = n.textSize;
    }
    return o;
}

void OverlayNotices::showGlobal(const OverlayNotice& notice) {
    if (auto* n = instance())
        n->show(notice);
    else
        DebugLog::print(QStringLiteral("Notice: ") + notice.text);
}

namespace {
// A plain notice's widgets, found by name.
QLabel* textOf(QWidget* box) {
    return box->findChild<QLabel*>(QStringLiteral("overlayNoticeText"));
}
// The id selector keeps the background and the rounded corners on the box, so its labels do not
// get them too. The colour is written with its alpha, for example #ff1e88e5 for infoBlue.
QString sheetFor(const QColor& background) {
    return QStringLiteral("#overlayNotice { background: %1; border-radius: 6px; }")
        .arg(background.name(QColor::HexArgb));
}
// Also false for a null pointer, which lets callers pass list entries whose widget has been
// deleted.
bool isPlain(const QWidget* w) {
    return w && w->objectName() == QLatin1String("overlayNotice");
}
} // namespace

// The widget returned may be one that was already on screen, so two calls can give the same
// pointer, and closing it then closes both notices. The limit counts each place separately and
// leaves cards out.
QWidget* OverlayNotices::show(const OverlayNotice& notice) {
    if (notice.style == NoticeStyle::Card)
        return showCard(notice);
    // A flood of notices (a server's backlog of commands) keeps a few on screen: one like a notice
    // shown is folded into it, and past the limit a new one takes the place of the newest.
    QList<QPointer<QWidget>>& list = notice.place == NoticePlace::Top ? _top : _bottom;
    QWidget* newest = nullptr;
    int plain = 0;
    for (const auto& w : list) {
        if (!isPlain(w))
            continue;
        ++plain;
        newest = w;
        // The duration is not compared: a repeat with another duration still folds into the box,
        // and refill restarts the timer with the new value.
        if (w->property("noticeText").toString() == notice.text &&
            w->property("noticeIcon").toString() == notice.icon &&
            w->property("noticeBackground").value<QColor>() == notice.background &&
            w->property("noticeTextColor").value<QColor>() == notice.textColor &&
            w->property("noticeTextSize").toInt() == notice.textPixelSize) {
            refill(w, notice);
            return w;
        }
    }
    // With four different plain notices A, B, C and D shown, a fifth one E is written into D's
    // box, leaving A, B, C and E.
    if (plain >= maxPlainNotices && newest) {
        refill(newest, notice);
        return newest;
    }

    auto* box = new QFrame(_host);
    box->setObjectName(QStringLiteral("overlayNotice"));
    box->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(10);
    auto* icon = new PlainLabel(box);
    icon->setObjectName(QStringLiteral("overlayNoticeIcon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* text = new PlainLabel(box);
    text->setObjectName(QStringLiteral("overlayNoticeText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);

    if (notice.place == NoticePlace::Top) {
        auto* close = new QToolButton(box);
        close->setObjectName(QStringLiteral("closeNotice"));
        close->setIcon(Theme::icon(QStringLiteral("icons/close_white")));
        close->setAutoRaise(true);
        close->setCursor(Qt::PointingHandCursor);
        row->addWidget(close, 0, Qt::AlignTop);
        // Top notices get a button and no timer, so they stay until they are dismissed.
        connect(close, &QToolButton::clicked, this, [this, box] { dismiss(box); });
    } else {
        // The timer is a child of the box, so it cannot fire for a box that has been deleted. It
        // is started by refill, which finds it by its object name.
        auto* timer = new QTimer(box);
        timer->setObjectName(QStringLiteral("overlayNoticeTimer"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, box] { dismiss(box); });
    }
    // The box must be listed before refill runs, because the relayout at its end places only
    // listed widgets.
    list.append(box);
    box->show();
    refill(box, notice);
    return box;
}

// Serves new and reused boxes alike. Each part is compared with the property left by the previous
// fill and touched only if it differs, so a repeated notice costs little. The properties are
// written after all the comparisons; writing them earlier would make the new content look already
// applied.
void OverlayNotices::refill(QWidget* box, const OverlayNotice& notice) {
    // On a new box the missing property reads as an invalid colour, which would equal an unset
    // background; the empty style sheet tells that case apart.
    if (box->property("noticeBackground").value<QColor>() != notice.background || box->styleSheet().isEmpty())
        box->setStyleSheet(sheetFor(notice.background));
    // A new box reads its missing icon property as an empty string. Without the flag, a first
    // notice with no icon would seem unchanged and its icon label would not be hidden.
    if (box->property("noticeIcon").toString() != notice.icon || !box->property("noticeIconSet").toBool()) {
        auto* icon = box->findChild<QLabel*>(QStringLiteral("overlayNoticeIcon"));
        if (!icon)
            return;
        if (notice.icon.isEmpty())
            icon->clear();
        else
            icon->setPixmap(Theme::icon(QStringLiteral("icons/") + notice.icon).pixmap(22, 22));
        icon->setVisible(!notice.icon.isEmpty());
        box->setProperty("noticeIconSet", true);
    }
    QLabel* text = textOf(box);
    if (!text)
        return;
    if (box->property("noticeText").toString() != notice.text || text->text().isEmpty())
        text->setText(TextClip::displayCut(notice.text));
    // A missing property reads as 0, so the first fill of a new box sets the font for any other
    // size.
    if (box->property("noticeTextSize").toInt() != notice.textPixelSize)
        text->setFont(Theme::font(notice.textPixelSize));
    if (box->property("noticeTextColor").value<QColor>() != notice.textColor) {
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, notice.textColor);
        text->setPalette(p);
    }
    // The text is stored as given, not as cut for display, so the comparison in show and the list
    // from visibleTexts work on the full text.
    box->setProperty("noticeText", notice.text);
    box->setProperty("noticeIcon", notice.icon);
    box->setProperty("noticeBackground", notice.background);
    box->setProperty("noticeTextColor", notice.textColor);
    box->setProperty("noticeTextSize", notice.textPixelSize);
    // Starting a running timer begins its time again, so a folded repeat stays up for its full
    // duration. A negative duration counts as 0 and ends the notice on the next pass of the event
    // loop. Top notices have no timer to find.
    if (auto* timer = box->findChild<QTimer*>(QStringLiteral("overlayNoticeTimer")))
        timer->start(qMax(0, notice.durationMs));
    // Only this notice's height is measured again.
    box->setProperty("noticeHeightFor", QSize());
    box->raise();
    relayout();
}

// Each call adds a new card to the top list, whatever place the notice names: cards are neither
// folded together nor limited in number.
QWidget* OverlayNotices::showCard(const OverlayNotice& notice) {
    auto* card = new QFrame(_host);
    card->setObjectName(QStringLiteral("noticeCard"));
    // Cards carry the same text property as plain boxes, so visibleTexts can read both in the same
    // way.
    card->setProperty("noticeText", notice.text);
    card->setProperty("noticeIcon", notice.icon);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#noticeCard { background: white; border: 1px solid #BBDEFB; }"
                                       "#noticeCardHeader { background: #E3F2FD; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(card);
    header->setObjectName(QStringLiteral("noticeCardHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 6, 8);
    row->setSpacing(10);
    if (!notice.icon.isEmpty()) {
        auto* icon = new PlainLabel(header);
        icon->setObjectName(QStringLiteral("noticeCardIcon"));
        icon->setPixmap(Theme::icon(QStringLiteral("icons/") + notice.icon).pixmap(24, 24));
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new PlainLabel(notice.title, header);
    title->setObjectName(QStringLiteral("noticeCardTitle"));
    QFont titleFont = Theme::font(notice.titlePixelSize);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setWordWrap(true);
    titles->addWidget(title);
    auto* time = new PlainLabel(notice.time, header);
    time->setObjectName(QStringLiteral("noticeCardTime"));
    time->setFont(Theme::font(12));
    time->setStyleSheet(QStringLiteral("color: grey;"));
    // An explicitly hidden label stays hidden when the card is shown, and the layout gives it no
    // room.
    time->setVisible(!notice.time.isEmpty());
    titles->addWidget(time);
    row->addLayout(titles, 1);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeNotice"));
    close->setIcon(Theme::icon(QStringLiteral("icons/close")));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    row->addWidget(close, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("noticeCardBody"));
    // The body follows the width of the viewport, so long text wraps and scrolls only vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget hands it over to the scroll area.
    auto* body = new PlainLabel(notice.text);
    body->setObjectName(QStringLiteral("noticeCardText"));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setFont(Theme::font(notice.textPixelSize));
    body->setContentsMargins(12, 8, 12, 8);
    scroll->setWidget(body);
    column->addWidget(scroll);

    connect(close, &QToolButton::clicked, this, [this, card] { dismiss(card); });
    // As with plain boxes, the card has to be listed before relayout can place it.
    _top.append(card);
    card->show();
    card->raise();
    relayout();
    return card;
}

// A null pointer or a widget in neither list is ignored. A dismissed notice has already left the
// lists, so closing it again before its deletion does nothing.
void OverlayNotices::close(QWidget* notice) {
    if (notice && (_bottom.contains(notice) || _top.contains(notice)))
        dismiss(notice);
}

// Expects a non-null widget. It leaves the lists first, so that the relayout at the end closes the
// gap it left. Deletion is deferred because the call can come from a signal of the notice's own
// button or timer.
void OverlayNotices::dismiss(QWidget* notice) {
    _bottom.removeAll(notice);
    _top.removeAll(notice);
    notice->hide();
    notice->deleteLater();
    relayout();
}

// Within each place the order is oldest first; entries whose widget is already gone are skipped.
QList<QWidget*> OverlayNotices::visibleNotices() const {
    QList<QWidget*> out;
    for (const auto& list : {_bottom, _top})
        for (const auto& w : list)
            if (w)
                out << w.data();
    return out;
}

QStringList OverlayNotices::visibleTexts() const {
    QStringList out;
    for (QWidget* w : visibleNotices())
        out << w->property("noticeText").toString();
    return out;
}

// The room serves as the cache key. A widget not measured yet, or reset by refill, holds an
// invalid size that matches no real room, so it is measured; a later call with the same room
// returns the stored height.
int OverlayNotices::heightOf(QWidget* w, const QSize& room) {
    // Measured once for each size of the window: placing one notice does not lay out the others
    // again.
    if (w->property("noticeHeightFor").toSize() == room)
        return w->property("noticeHeight").toInt();
    const int h =
        w->heightForWidth(room.width()) > 0 ? w->heightForWidth(room.width()) : w->sizeHint().height();
    w->setProperty("noticeHeightFor", room);
    w->setProperty("noticeHeight", h);
    return h;
}

void OverlayNotices::relayout() {
    // A host 1024 wide gives a width of 640 at x 192; one 600 wide gives 576 at x 12.
    const int width = qMin(_host->width() - 2 * margin, 640);
    const int x = (_host->width() - width) / 2;
    // Bottom notices pile up from the bottom edge, the newest lowest.
    int y = _host->height() - margin;
    // Goes from the newest entry to the oldest. In a host 720 high y starts at 708: a newest
    // notice 44 high is placed at 664, and the one before it must end at 656.
    for (int i = int(_bottom.size()) - 1; i >= 0; --i) {
        QWidget* w = _bottom[i];
        if (!w)
            continue;
        const int h = heightOf(w, QSize(width, _host->height()));
        y -= h;
        w->setGeometry(x, y, width, h);
        w->raise();
        y -= gap;
    }
    y = margin;
    // Top notices run downwards in the order they were added: the first starts at 12, and if it is
    // 44 high the next starts at 64. A deleted entry takes up no space.
    for (const auto& w : _top) {
        if (!w)
            continue;
        QRect target;
        // Only a card has a scroll area with this name, so finding it is what tells the two styles
        // apart.
        if (auto* body = w->findChild<QScrollArea*>(QStringLiteral("noticeCardBody"))) {
            // A card spans the window; its body is a third of the window high.
            body->setFixedHeight(_host->height() / 3);
            target = QRect(0, y, _host->width(), heightOf(w, QSize(-_host->width(), _host->height())));
        } else {
            target = QRect(x, y, width, heightOf(w, QSize(width, _host->height())));
        }
        // Top notices may be in the middle of sliding in, so they are not given their geometry
        // directly as bottom ones are.
        placeTop(w, target);
        w->raise();
        y += target.height() + gap;
    }
}

// The animation deletes itself when it stops, so a missing child means that the notice is not
// moving.
bool OverlayNotices::isSliding(const QWidget* notice) {
    const auto* slide =
        notice->findChild<QPropertyAnimation*>(QStringLiteral("noticeSlide"), Qt::FindDirectChildrenOnly);
    return slide && slide->state() == QAbstractAnimation::Running;
}

// Handles three cases: a first placement starts the slide, a running slide is redirected, and a
// settled notice is moved at once. The slidIn property outlasts the animation, so a later relayout
// does not make the notice slide in again.
void OverlayNotices::placeTop(QWidget* notice, const QRect& target) {
    auto* slide =
        notice->findChild<QPropertyAnimation*>(QStringLiteral("noticeSlide"), Qt::FindDirectChildrenOnly);
    if (!slide && !notice->property("slidIn").toBool()) {
        // First placement: it comes down from above the window's top edge to its place.
        notice->setProperty("slidIn", true);
        // Only the position is animated, so the size has to be set here.
        notice->resize(target.size());
        slide = new QPropertyAnimation(notice, "pos", notice);
        slide->setObjectName(QStringLiteral("noticeSlide"));
        slide->setDuration(slideMs);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        // For a target at (192, 12) that is 44 high, the slide runs from (192, -44) to (192, 12),
        // starting just out of sight.
        slide->setStartValue(QPoint(target.x(), -target.height()));
        slide->setEndValue(target.topLeft());
        notice->move(target.x(), -target.height());
        slide->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    if (slide && slide->state() == QAbstractAnimation::Running) {
        // Still sliding: it goes on towards its new place.
        notice->resize(target.size());
        // Setting the position directly would be undone by the animation's next step, so its end
        // value is moved instead.
        slide->setEndValue(target.topLeft());
        return;
    }
    notice->setGeometry(target);
}

bool OverlayNotices::eventFilter(QObject* watched, QEvent* event) {
    // Deferred because ChildAdded arrives while the new child may still be under construction. By
    // the time the posted relayout runs, the child is in place and the notices are raised above
    // it. With this object as context, the call is dropped if the object goes first.
    if (watched == _host && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        QTimer::singleShot(0, this, [this] { relayout(); });
    return QObject::eventFilter(watched, event);
}
