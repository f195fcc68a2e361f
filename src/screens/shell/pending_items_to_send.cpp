/*
 * Shows one row per upload kind with its number of waiting records, and below them a line for each
 * visit the server does not have yet. A load reads counts and visits, stores them in the page and
 * rebuilds both lists from there; it runs at construction, after any upload attempt ends and after
 * a tapped row's upload. Loads may overlap, so they are numbered and an older one never replaces a
 * newer result. The coroutines hold a QPointer to the page, because it can be destroyed while they
 * are suspended.
 */
#include "screens/shell/pending_items_to_send.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "records/send_attempts.h"
#include "records/upload_kinds.h"
#include "records/visit.h"
#include "screens/shell/pending_items.h"
#include "store/color_helper.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/overlay_notices.h"
#include "ui/plain_label.h"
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

// A card that reports taps.
class Row : public QFrame {
public:
    // Left empty on a row with nothing to send, which makes a tap on it do nothing.
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (onTap && e->button() == Qt::LeftButton)
            onTap();
        QFrame::mouseReleaseEvent(e);
    }
};

} // namespace

PendingItemsToSend::PendingItemsToSend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PendingItemsToSend"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _bar = new AppBar(QStringLiteral("Items por enviar"), this);
    _bar->setBarHeight(50);
    outer->addWidget(_bar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    auto* title = new PlainLabel(QStringLiteral("Pendientes por enviar:"));
    title->setFont(Theme::font(20, true));
    body->addWidget(title);
    body->addSpacing(5);
    auto* hint = new PlainLabel(QStringLiteral("Toca cualquier item para intentar el envio"));
    QFont italic = Theme::font(14);
    italic.setItalic(true);
    hint->setFont(italic);
    hint->setStyleSheet(QStringLiteral("color: #757575;"));
    body->addWidget(hint);
    body->addSpacing(15);
    // Rows and waiting visits get a layout each, so either list can be emptied and refilled
    // without touching the title and hint around them.
    _rows = new QVBoxLayout;
    body->addLayout(_rows);
    body->addSpacing(15);
    _waiting = new QVBoxLayout;
    body->addLayout(_waiting);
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
    // Draws every kind with 0 at once, as _counts is still empty; the load started next fills in
    // the real numbers.
    rebuildRows();
    Guarded::start(loadPendingItemsCount(), QStringLiteral("pending items"));
    // Any upload that ends, whatever started it, may change the rows.
    connect(SendAttempts::instance(), &SendAttempts::attemptEnded, this,
            [this] { Guarded::start(loadPendingItemsCount(), QStringLiteral("pending items")); });
}

// When pushLinkConnected is set, its answer replaces the socket's own state.
void PendingItemsToSend::refreshBar() {
    const bool connected = pushLinkConnected ? pushLinkConnected() : SocketCommunication::isConnected();
    _bar->setBackground(connected ? ColorHelper::companyColor() : QColor(Qt::gray));
}

void PendingItemsToSend::rebuildRows() {
    // takeAt hands the layout item over to the caller, and deleting an item does not delete its
    // widget, so both are deleted here. The row's labels go with it as its children.
    while (QLayoutItem* item = _rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const UploadKind& kind : UploadKinds::all()) {
        // A kind absent from _counts reads as 0 and gets a grey row without icon or tap.
        const int n = _counts.value(kind.key);
        const bool active = n >= 1;
        auto* row = new Row;
        row->setObjectName(QStringLiteral("row_") + kind.key);
        row->setFrameShape(QFrame::StyledPanel);
        // The selector names this one row, so the card's background and margin don't spread to the
        // labels inside it.
        row->setStyleSheet(
            QStringLiteral("QFrame#row_%1 { background: white; border-radius: 4px; margin: 2px 0; }")
                .arg(kind.key));
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(16, 12, 16, 12);
        const QString color = active ? QStringLiteral("black") : QStringLiteral("#9E9E9E");
        auto* name = new PlainLabel(kind.label);
        name->setFont(Theme::font(18));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(color));
        l->addWidget(name, 1);
        auto* count = new PlainLabel(QString::number(n) + QStringLiteral(" pendientes"));
        count->setObjectName(QStringLiteral("count"));
        count->setFont(Theme::font(18));
        count->setStyleSheet(QStringLiteral("color: %1;").arg(color));
        l->addWidget(count);
        if (active) {
            l->addSpacing(8);
            auto* icon = new PlainLabel;
            icon->setObjectName(QStringLiteral("touchIcon"));
            icon->setPixmap(Theme::icon(QStringLiteral("icons/touch_blue")).pixmap(QSize(16, 16)));
            l->addWidget(icon);
            // The handler keeps its own copy of the key and so does not depend on the loop's
            // reference.
            const QString key = kind.key;
            row->onTap = [this, key] {
                Guarded::start(syncSpecificType(key), QStringLiteral("pending items"));
            };
            row->setCursor(Qt::PointingHandCursor);
        }
        _rows->addWidget(row);
    }
}

// Builds the sentence from the parts that are there. Description "Norte", start "lunes", no
// refusal and no work give: La visita "Norte" del lunes aún no ha llegado al servidor. With
// description and start empty it begins "La visita aún no ha llegado". A refusal replaces that
// state with the server's reason, and withWork adds that forms and status changes wait on the
// device.
QString PendingItemsToSend::waitingVisitText(const QString& description, const QString& start,
                                             const std::optional<QString>& refusal, bool withWork) {
    QString visit = QStringLiteral("La visita");
    if (!description.isEmpty())
        visit += QStringLiteral(" \"") + description + QLatin1Char('"');
    if (!start.isEmpty())
        visit += QStringLiteral(" del ") + start;
    const QString state = refusal ? QStringLiteral(" no fue aceptada por el servidor: ") + *refusal
                                  : QStringLiteral(" aún no ha llegado al servidor");
    if (!withWork)
        return visit + state + QLatin1Char('.');
    return visit + state + QStringLiteral(". Sus formularios y cambios de estado esperan en el dispositivo.");
}

void PendingItemsToSend::rebuildWaiting() {
    while (QLayoutItem* item = _waiting->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // With no waiting visits the heading is left out too.
    if (_waitingTexts.isEmpty())
        return;
    auto* heading = new PlainLabel(QStringLiteral("Visitas que esperan al servidor:"));
    heading->setFont(Theme::font(16, true));
    _waiting->addWidget(heading);
    for (const QString& text : _waitingTexts) {
        auto* line = new PlainLabel(text);
        line->setObjectName(QStringLiteral("waitingVisit"));
        line->setWordWrap(true);
        line->setFont(Theme::font(14));
        line->setStyleSheet(QStringLiteral("color: #C62828;"));
        _waiting->addWidget(line);
    }
}

QCoro::Task<QHash<QString, int>> PendingItemsToSend::countAll() {
    const PendingItems::Counts counts = co_await PendingItems::countByKind();
    co_return counts.byKind;
}

QCoro::Task<> PendingItemsToSend::loadPendingItemsCount() {
    QPointer<PendingItemsToSend> self(this);
    // The number is taken before the first suspension, so it gives the order in which loads
    // started, not the order in which they finish.
    const quint64 started = ++_loadsStarted;
    const QHash<QString, int> counts = co_await countAll();
    const QList<Visit::WaitingVisit> waiting = co_await Visit::waitingForServer();
    // The page is checked first, since _loadShown can't be read once it is gone. Then stale
    // results are dropped: if load 2 finishes before load 1, _loadShown is 2, and load 1 stops
    // here because 1 < 2.
    if (!self || started < _loadShown)
        co_return;
    _loadShown = started;
    // Nothing suspends from here to the signal, so counts and visit texts change together and
    // listeners of countsChanged find both lists already rebuilt.
    _counts = counts;
    _waitingTexts.clear();
    for (const Visit::WaitingVisit& w : waiting)
        _waitingTexts << waitingVisitText(w.visit.description.value_or(QString()),
                                          w.visit.startScheduled.value_or(QString()), w.refusal, w.withWork);
    rebuildRows();
    rebuildWaiting();
    emit countsChanged();
}

// Takes the key by value: the coroutine outlives the call, and a reference could dangle after the
// first suspension.
QCoro::Task<> PendingItemsToSend::syncSpecificType(QString kind) {
    // One send of a kind at a time: a tap while it runs starts nothing.
    if (_sending.contains(kind))
        co_return;
    QPointer<PendingItemsToSend> self(this);
    // Marked before anything is awaited, so a second tap already finds the kind here.
    _sending.insert(kind);
    // Null for an unregistered key: no notice is shown, and an upload runs only if uploads has an
    // entry for it.
    const UploadKind* registered = UploadKinds::find(kind);
    if (registered) {
        OverlayNotice notice;
        notice.text = registered->notice;
        notice.background = QColor::fromRgba(OverlayNotices::infoBlue);
        notice.durationMs = 3000;
        OverlayNotices::showGlobal(notice);
    }
    // The seller's own resend: a visit whose last upload got no answer is tried again now.
    Visit::beginUploadRound();
    try {
        // An entry in uploads takes precedence over the registered upload. The local copy keeps
        // the callable alive while its task is suspended.
        auto upload = uploads.value(kind);
        if (!upload && registered)
            upload = registered->upload;
        if (upload)
            co_await upload();
        // Waits before the recount without blocking the event loop. An upload that throws skips
        // the wait.
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(recountDelayMs);
        co_await pause;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error syncing %1: %2").arg(kind, currentErrorText()));
    }
    if (!self)
        co_return;
    // Reached after a failed upload too, since the catch above swallows the error; otherwise the
    // kind would stay blocked. It comes before the recount, so the row can be tapped again while
    // that runs.
    _sending.remove(kind);
    try {
        co_await loadPendingItemsCount();
    } catch (...) {
        DebugLog::print(QStringLiteral("Error syncing %1: %2").arg(kind, currentErrorText()));
    }
}
