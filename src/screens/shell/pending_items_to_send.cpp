#include "screens/shell/pending_items_to_send.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "records/attendance.h"
#include "records/form_instance.h"
#include "records/geolocate.h"
#include "records/visit.h"
#include "records/visit_change_status.h"
#include "screens/shell/pending_items.h"
#include "sync/socket_communication.h"
#include "store/color_helper.h"
#include "ui/app_bar.h"
#include "ui/overlay_notices.h"
#include "ui/theme.h"

#include <QCoro/QCoroTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The upload of each kind; their results are not looked at here.
QCoro::Task<> upload(QString kind) {
    if (kind == QStringLiteral("geo"))
        co_await Geolocate::sendPendingItemsToServer();
    else if (kind == QStringLiteral("attendance"))
        co_await Attendance::sendPendingItemsToServer();
    else if (kind == QStringLiteral("forms"))
        co_await FormInstance::sendPendingItemsToServer();
    else if (kind == QStringLiteral("visitStatus"))
        co_await VisitChangeStatus::sendPendingToServer();
    else if (kind == QStringLiteral("visits"))
        co_await Visit::sendPendingAddVisitsToServer();
}

// A card that reports taps.
class Row : public QFrame {
public:
    std::function<void()> onTap;
protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (onTap && e->button() == Qt::LeftButton)
            onTap();
        QFrame::mouseReleaseEvent(e);
    }
};

} // namespace

const QList<PendingItemsToSend::Kind>& PendingItemsToSend::kinds() {
    static const QList<Kind> list{
        {QStringLiteral("geo"), QStringLiteral("Geolocalización: "),
         QStringLiteral("Intentado enviar datos de geolocalización...")},
        {QStringLiteral("attendance"), QStringLiteral("In&Out: "), QStringLiteral("Intentado enviar datos de In&Out...")},
        {QStringLiteral("forms"), QStringLiteral("Formularios: "), QStringLiteral("Intentado enviar datos de formularios...")},
        {QStringLiteral("visitStatus"), QStringLiteral("Cambio de Estado de Visitas: "),
         QStringLiteral("Intentado enviar datos de cambios de estado de visitas...")},
        {QStringLiteral("visits"), QStringLiteral("Visitas: "), QStringLiteral("Intentado enviar datos de visitas...")},
    };
    return list;
}

PendingItemsToSend::PendingItemsToSend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PendingItemsToSend"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _bar = new AppBar(QStringLiteral("Items por enviar"), this);
    _bar->setBarHeight(50);
    outer->addWidget(_bar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    auto* title = new QLabel(QStringLiteral("Pendientes por enviar:"));
    title->setFont(Theme::font(20, true));
    body->addWidget(title);
    body->addSpacing(5);
    auto* hint = new QLabel(QStringLiteral("Toca cualquier item para intentar el envio"));
    QFont italic = Theme::font(14);
    italic.setItalic(true);
    hint->setFont(italic);
    hint->setStyleSheet(QStringLiteral("color: #757575;"));
    body->addWidget(hint);
    body->addSpacing(15);
    _rows = new QVBoxLayout;
    body->addLayout(_rows);
    body->addStretch(1);
    outer->addLayout(body, 1);
    refreshBar();
    // The bar's colour follows the push link's connects and drops.
    SocketCommunication::connectedRefreshStream().listen(
        [self = QPointer<PendingItemsToSend>(this)](bool) {
            if (self)
                self->refreshBar();
        },
        this);
    rebuildRows();
    Guarded::start(loadPendingItemsCount(), QStringLiteral("pending items"));
}

void PendingItemsToSend::refreshBar() {
    const bool connected = pushLinkConnected ? pushLinkConnected() : SocketCommunication::isConnected();
    _bar->setBackground(connected ? ColorHelper::companyColor() : QColor(Qt::gray));
}

void PendingItemsToSend::rebuildRows() {
    while (QLayoutItem* item = _rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Kind& kind : kinds()) {
        const int n = _counts.value(kind.key);
        const bool active = n >= 1;
        auto* row = new Row;
        row->setObjectName(QStringLiteral("row_") + kind.key);
        row->setFrameShape(QFrame::StyledPanel);
        row->setStyleSheet(QStringLiteral("QFrame#row_%1 { background: white; border-radius: 4px; margin: 2px 0; }").arg(kind.key));
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(16, 12, 16, 12);
        const QString color = active ? QStringLiteral("black") : QStringLiteral("#9E9E9E");
        auto* name = new QLabel(kind.label);
        name->setFont(Theme::font(18));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(color));
        l->addWidget(name, 1);
        auto* count = new QLabel(QString::number(n) + QStringLiteral(" pendientes"));
        count->setObjectName(QStringLiteral("count"));
        count->setFont(Theme::font(18));
        count->setStyleSheet(QStringLiteral("color: %1;").arg(color));
        l->addWidget(count);
        if (active) {
            l->addSpacing(8);
            auto* icon = new QLabel;
            icon->setObjectName(QStringLiteral("touchIcon"));
            icon->setPixmap(Theme::icon(QStringLiteral("icons/touch_blue")).pixmap(QSize(16, 16)));
            l->addWidget(icon);
            const QString key = kind.key;
            row->onTap = [this, key] { Guarded::start(syncSpecificType(key), QStringLiteral("pending items")); };
            row->setCursor(Qt::PointingHandCursor);
        }
        _rows->addWidget(row);
    }
}

QCoro::Task<QHash<QString, int>> PendingItemsToSend::countAll() {
    const PendingItems::Counts counts = co_await PendingItems::countByKind();
    QHash<QString, int> byKey;
    byKey[QStringLiteral("geo")] = counts.geo;
    byKey[QStringLiteral("attendance")] = counts.attendance;
    byKey[QStringLiteral("forms")] = counts.forms;
    byKey[QStringLiteral("visitStatus")] = counts.visitStatus;
    byKey[QStringLiteral("visits")] = counts.visits;
    co_return byKey;
}

QCoro::Task<> PendingItemsToSend::loadPendingItemsCount() {
    QPointer<PendingItemsToSend> self(this);
    const QHash<QString, int> counts = co_await countAll();
    if (!self)
        co_return;
    _counts = counts;
    rebuildRows();
    emit countsChanged();
}

QCoro::Task<> PendingItemsToSend::syncSpecificType(QString kind) {
    // One send of a kind at a time: a tap while it runs starts nothing.
    if (_sending.contains(kind))
        co_return;
    QPointer<PendingItemsToSend> self(this);
    _sending.insert(kind);
    for (const Kind& k : kinds()) {
        if (k.key != kind)
            continue;
        OverlayNotice notice;
        notice.text = k.notice;
        notice.background = QColor::fromRgba(OverlayNotices::infoBlue);
        notice.durationMs = 3000;
        OverlayNotices::showGlobal(notice);
    }
    try {
        const auto replaced = uploads.value(kind);
        if (replaced)
            co_await replaced();
        else
            co_await upload(kind);
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(recountDelayMs);
        co_await pause;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error syncing %1: %2").arg(kind, currentErrorText()));
    }
    if (!self)
        co_return;
    _sending.remove(kind);
    try {
        co_await loadPendingItemsCount();
    } catch (...) {
        DebugLog::print(QStringLiteral("Error syncing %1: %2").arg(kind, currentErrorText()));
    }
}
