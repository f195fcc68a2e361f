#include "ui/emergency_button_wrapper.h"

#include "core/guarded.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "sync/emergency.h"
#include "ui/emergency_button.h"
#include "ui/emergency_dialog.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {
// The room a scroll area or its content holds for the button, so that it is set once and taken back.
const char* const roomProperty = "emergencyButtonRoom";

// Viewport margins are meant for the scroll area's own subclasses; named through one, they can be
// set on a scroll area of any kind.
struct ViewportMargins : QAbstractScrollArea {
    static QMargins get(const QAbstractScrollArea* area) {
        QMargins (QAbstractScrollArea::*getter)() const = &ViewportMargins::viewportMargins;
        return (area->*getter)();
    }
    static void set(QAbstractScrollArea* area, const QMargins& margins) {
        void (QAbstractScrollArea::*setter)(const QMargins&) = &ViewportMargins::setViewportMargins;
        (area->*setter)(margins);
    }
};

// A list that scrolls by pixels keeps the page's whole height for its rows and scrolls on past its
// last row by the room instead: a viewport margin would leave the room empty under a cut row.
void keepRoomAtEnd(QListView* list, int room) {
    if (list->property(roomProperty).toInt() == room)
        return;
    list->setProperty(roomProperty, room);
    QScrollBar* bar = list->verticalScrollBar();
    if (!list->property("emergencyButtonRoomWatched").toBool()) {
        list->setProperty("emergencyButtonRoomWatched", true);
        // The view sets its range at every layout; the room is added on top of it each time.
        auto extending = std::make_shared<bool>(false);
        QObject::connect(bar, &QScrollBar::rangeChanged, list, [list, bar, extending](int min, int max) {
            const int kept = list->property(roomProperty).toInt();
            QAbstractItemModel* model = list->model();
            if (*extending || kept <= 0 || !model || model->rowCount(list->rootIndex()) == 0)
                return;
            const int view = list->viewport()->height();
            const QModelIndex last =
                model->index(model->rowCount(list->rootIndex()) - 1, 0, list->rootIndex());
            const int content = max > 0 ? max + view : list->visualRect(last).bottom() + 1 + bar->value();
            *extending = true;
            bar->setRange(min, std::max(0, content + kept - view));
            *extending = false;
        });
    }
    list->doItemsLayout();
}

void setRoom(QAbstractScrollArea* area, int room) {
    if (auto* scroll = qobject_cast<QScrollArea*>(area)) {
        // The content itself ends with the room: it scrolls past the button and uses the whole
        // height until then.
        QWidget* content = scroll->widget();
        if (!content)
            return;
        const int kept = content->property(roomProperty).toInt();
        if (kept == room)
            return;
        QMargins m = content->contentsMargins();
        m.setBottom(m.bottom() - kept + room);
        content->setContentsMargins(m);
        content->setProperty(roomProperty, room);
        return;
    }
    // Views with headers lay out their viewport margins themselves.
    if (qobject_cast<QTableView*>(area) || qobject_cast<QTreeView*>(area))
        return;
    if (auto* list = qobject_cast<QListView*>(area);
        list && list->verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
        keepRoomAtEnd(list, room);
        return;
    }
    const int kept = area->property(roomProperty).toInt();
    if (kept == room)
        return;
    QMargins m = ViewportMargins::get(area);
    m.setBottom(m.bottom() - kept + room);
    ViewportMargins::set(area, m);
    area->setProperty(roomProperty, room);
}

// Screens build their scroll areas when their data arrive, long after the wrapper: each scroll
// area (or new content of one) that is shown inside a wrapped page is handed to its wrapper.
class ScrollAreaWatcher : public QObject {
public:
    using QObject::QObject;
    static void ensure() {
        static QPointer<ScrollAreaWatcher> watcher;
        if (watcher || !qApp)
            return;
        watcher = new ScrollAreaWatcher(qApp);
        qApp->installEventFilter(watcher);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        auto* area = qobject_cast<QAbstractScrollArea*>(widget);
        if (!area && widget->parentWidget()) // the content of a QScrollArea lies in its viewport
            area = qobject_cast<QScrollArea*>(widget->parentWidget()->parentWidget());
        if (!area)
            return false;
        for (QWidget* w = area->parentWidget(); w; w = w->parentWidget())
            if (auto* wrapper = qobject_cast<EmergencyButtonWrapper*>(w)) {
                wrapper->keepRoomIn(area);
                break;
            }
        return false;
    }
};

QCoro::Task<> loadPosition(QPointer<EmergencyButtonWrapper> wrapper, double* left, double* bottom) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    if (!wrapper)
        co_return;
    *left = prefs->getDouble(EmergencyButtonWrapper::leftKey).value_or(-1);
    *bottom = prefs->getDouble(EmergencyButtonWrapper::bottomKey).value_or(EmergencyButtonWrapper::margin);
    wrapper->refresh();
}

QCoro::Task<> savePosition(double left, double bottom) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    const DatabasePreferences::Values position{{EmergencyButtonWrapper::leftKey, left},
                                               {EmergencyButtonWrapper::bottomKey, bottom}};
    co_await prefs->setAll(position);
}
} // namespace

EmergencyButtonWrapper::EmergencyButtonWrapper(QWidget* page, QWidget* parent)
    : QWidget(parent), _page(page), _button(new EmergencyButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_page)
        layout->addWidget(_page);
    connect(_button, &EmergencyButton::clicked, this, &EmergencyButtonWrapper::onPressed);
    connect(_button, &EmergencyButton::dragMoved, this, &EmergencyButtonWrapper::onDragMoved);
    connect(_button, &EmergencyButton::dragEnded, this, &EmergencyButtonWrapper::onDragEnded);
    _button->hide();

    ScrollAreaWatcher::ensure();
    Guarded::start(loadPosition(QPointer<EmergencyButtonWrapper>(this), &_left, &_bottom),
                   QStringLiteral("emergency button position"));
    Guarded::start(Emergency::initSms(), QStringLiteral("emergency permissions"));
    refresh();
}

int EmergencyButtonWrapper::roomForButton() {
    return EmergencyButton::size + int(margin);
}

void EmergencyButtonWrapper::keepRoomIn(QAbstractScrollArea* area) {
    if (!_page || !area || area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
        return;
    // Not a popup's list (a drop-down's), and not a scroll area inside another one.
    if (area->window() != _page->window())
        return;
    for (QWidget* w = area->parentWidget(); w; w = w->parentWidget()) {
        if (w == _page) {
            setRoom(area, _room);
            return;
        }
        if (qobject_cast<QAbstractScrollArea*>(w))
            return;
    }
}

void EmergencyButtonWrapper::keepRoomInPage() {
    if (!_page)
        return;
    for (auto* area : _page->findChildren<QAbstractScrollArea*>())
        keepRoomIn(area);
}

void EmergencyButtonWrapper::refresh() {
    // A page walk only when the button comes or goes, not on every move of a drag.
    const int room = User::showEmergencyButton ? roomForButton() : 0;
    if (room != _room) {
        _room = room;
        keepRoomInPage();
    }
    if (!User::showEmergencyButton) {
        _button->hide();
        return;
    }
    const int size = EmergencyButton::size;
    const double x = _left >= 0 ? _left : width() - margin - size;
    const double y = height() - _bottom - size;
    _button->move(qRound(x), qRound(y));
    _button->show();
    _button->raise();
}

void EmergencyButtonWrapper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void EmergencyButtonWrapper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void EmergencyButtonWrapper::onDragMoved(QPoint delta) {
    const double size = EmergencyButton::size;
    const double w = width();
    const double h = height();
    if (_left < 0)
        _left = w - margin - size;
    _left += delta.x();
    _bottom -= delta.y(); // moving down lowers the button
    _left = std::clamp(_left, 0.0, std::max(0.0, w - size));
    _bottom = std::clamp(_bottom, 0.0, std::max(0.0, h - size));
    refresh();
}

void EmergencyButtonWrapper::onDragEnded() {
    Guarded::start(savePosition(_left, _bottom), QStringLiteral("emergency button position"));
}

void EmergencyButtonWrapper::onPressed() {
    Guarded::start(EmergencyDialog::showEmergencyDialog(this), QStringLiteral("emergency dialog"));
}
