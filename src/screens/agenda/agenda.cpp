/*
 * Shows one day's visits as a painted list, with an optional calendar, a search filter and a menu.
 * Day picks, menu entries, pushes and callbacks from other pages all go through getVisits, which
 * numbers the load and lets runLoad read the store, ask the server when needed, filter, sort and
 * fill the model. Rows appear first without their point of sale; readPointsOfSale completes them
 * in a second pass. Since the coroutines can outlive the widget or be overtaken, they check a
 * QPointer before touching members after an await, and a load compares its number with _loadTag
 * before it changes the list.
 */
#include "screens/agenda/agenda.h"

#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "records/link_heads.h"
#include "records/state_machine.h"
#include "screens/agenda/add_visit_activity.h"
#include "screens/agenda/agenda_messages.h"
#include "screens/agenda/search_agenda_screen.h"
#include "screens/agenda/visit_page_opener.h"
#include "store/color_helper.h"
#include "store/user.h"
#include "sync/socket_communication.h"
#include "sync/sync_manager.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/emergency_button_wrapper.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Q_INIT_RESOURCE declares a symbol of the global namespace, so it has to be expanded in a
// function outside any namespace.
static void initAgendaIcons() {
    Q_INIT_RESOURCE(agenda_icons);
}

namespace {
constexpr qint64 calendarReachSecs = 31104000; // 360 days each way

// One row of the list: the visit and its point of sale as far as it has been read.
struct AgendaRow {
    // A row starts as loading and changes once, when readPointsOfSale ends. Loaded with an empty
    // pos means the read worked but found no point of sale; failed means the read threw.
    enum class State { loading, failed, loaded };
    Visit visit;
    State state = State::loading;
    std::optional<PointOfSale> pos;
};

// One painted line of a row.
struct RowLine {
    enum class Kind { plain, codeAndPhones, tag, syncPending, syncRunning };
    Kind kind = Kind::plain;
    QString text;
    QString right; // phones of the code line
    int size = 14;
    bool bold = false;
    QColor color = Qt::black;
};

// Gives the start as a 24-hour clock text: a time parsed as five past two in the afternoon becomes
// "14:05". A missing or unreadable start gives an empty string, so the row is still painted,
// without a time.
QString startTimeText(const Visit& v) {
    try {
        const QDateTime t = DateHelper::parseDateTimeMMDDYYYHHMM(v.startScheduled.value_or(QString()));
        if (!t.isValid())
            return QString();
        return QStringLiteral("%1:%2")
            .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
            .arg(t.time().minute(), 2, 10, QLatin1Char('0'));
    } catch (...) {
        return QString();
    }
}

// The one source of a row's content: sizeHint, paint and the row accessors of Agenda all call it,
// so the measured height and the painted lines cannot drift apart. The three pointers are written
// on every path and must not be null.
QList<RowLine> linesOf(const AgendaRow& row, QString* time, QColor* timeColor, bool* timeBold) {
    *time = startTimeText(row.visit);
    *timeBold = false;
    QList<RowLine> out;
    if (row.state == AgendaRow::State::loading) {
        *timeColor = Qt::gray;
        out.append({RowLine::Kind::plain, QStringLiteral("Cargando..."), {}, 16, true});
        out.append(
            {RowLine::Kind::plain, QStringLiteral("Cargando información del punto de venta..."), {}, 13});
        return out;
    }
    if (row.state == AgendaRow::State::failed) {
        *timeColor = Qt::red;
        out.append({RowLine::Kind::plain, QStringLiteral("Error al cargar visita"), {}, 16, true});
        out.append({RowLine::Kind::plain,
                    QStringLiteral("No se pudo cargar la información del punto de venta."),
                    {},
                    13});
        return out;
    }
    *timeColor = ColorHelper::companyColor();
    *timeBold = true;
    // A point of sale that was not found is shown as an empty one: its lines drop out, and the
    // visit's own description, node and sync state still appear.
    const PointOfSale pos = row.pos.value_or(PointOfSale());
    // The customer line is left out when it would only repeat the name below it, ignoring case:
    // "Kiosco Sol" with "KIOSCO SOL" gives one line, not two.
    if (!pos.CustomerName.isEmpty() &&
        pos.CustomerName.compare(pos.PointOfSalesName, Qt::CaseInsensitive) != 0)
        out.append({RowLine::Kind::plain, pos.CustomerName, {}, 14});
    if (!pos.PointOfSalesName.isEmpty())
        out.append({RowLine::Kind::plain, pos.PointOfSalesName, {}, 16, true});
    const QString place = (pos.Address + QLatin1Char(' ') + pos.City).trimmed();
    if (!place.isEmpty())
        out.append({RowLine::Kind::plain, place, {}, 15});
    // Trimming removes the blanks of missing outer phones: "", "555", "" gives "555". With all
    // three missing the text is empty, and paint then leaves out the phone icon too.
    const QString phones = QStringList{pos.Phone1, pos.Phone2, pos.Phone3}.join(QLatin1Char(' ')).trimmed();
    // Added even when code and phones are empty, so a loaded row has at least one line.
    out.append({RowLine::Kind::codeAndPhones, pos.PointOfSalesCode, phones, 13, false, QColor(Qt::blue)});
    if (!row.visit.description.value_or(QString()).isEmpty())
        out.append({RowLine::Kind::plain, *row.visit.description, {}, 14});
    if (!row.visit.nodeName.value_or(QString()).isEmpty())
        out.append({RowLine::Kind::tag, *row.visit.nodeName, {}, 13, false, Qt::white});
    // A missing status reads as -1 and adds no line; only 0 and 1 have one, the same two values
    // that give a tooltip in the model.
    const qint64 sync = row.visit.syncStatus.value_or(-1);
    if (sync == 0)
        out.append(
            {RowLine::Kind::syncPending, QStringLiteral("Sin conexión"), {}, 12, false, QColor(0xFB8C00)});
    else if (sync == 1)
        out.append({RowLine::Kind::syncRunning,
                    QStringLiteral("Sincronizando..."),
                    {},
                    12,
                    false,
                    QColor(Qt::blue)});
    // Painted on every repaint: a server's text of megabytes would hold the window each time.
    for (RowLine& line : out) {
        line.text = TextClip::displayCut(line.text);
        line.right = TextClip::displayCut(line.right);
    }
    return out;
}

// Must give the same height in sizeHint and paint, which both add these up line by line. The tag
// gets 10 extra pixels instead of 2, as paint insets its pill by 2 pixels at the top and at the
// bottom.
int lineHeight(const RowLine& l) {
    if (l.kind == RowLine::Kind::tag)
        return QFontMetrics(Theme::font(l.size)).height() + 10;
    return QFontMetrics(Theme::font(l.size, l.bold)).height() + 2;
}
} // namespace

// The list's rows; painted by the delegate so that a day of thousands of visits stays light.
class VisitListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows.size());
    }
    // Serves only the tooltip. The visible text never passes through here: the delegate reads rows
    // directly, so for the other roles the answer is an empty value.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::ToolTipRole && index.isValid()) {
            const qint64 sync = rows.at(index.row()).visit.syncStatus.value_or(-1);
            if (sync == 0)
                return QStringLiteral("Pendiente de sincronizar");
            if (sync == 1)
                return QStringLiteral("Sincronizando...");
        }
        return {};
    }
    // Puts every row back to loading, since each AgendaRow is built without a point of sale. The
    // reset signals must enclose the whole change, because the view may not use old indexes on the
    // new rows.
    void setVisits(const QList<Visit>& visits) {
        beginResetModel();
        rows.clear();
        rows.reserve(visits.size());
        for (const auto& v : visits) {
            AgendaRow row;
            row.visit = v;
            rows.append(row);
        }
        endResetModel();
    }
    // To be called after rows is edited in place. The layout signal is needed besides dataChanged
    // because heights change too: a loading row has two lines, a loaded one has between one and
    // seven. An empty list has no valid first index, hence the test.
    void changedAll() {
        if (!rows.isEmpty())
            emit dataChanged(index(0), index(int(rows.size()) - 1));
        emit layoutChanged();
    }
    // Open to the delegate, which reads it by row number, and to readPointsOfSale, which writes it
    // without signals and then calls changedAll.
    QList<AgendaRow> rows;
};

namespace {
class VisitRowDelegate : public QStyledItemDelegate {
public:
    VisitRowDelegate(VisitListModel* model, QObject* parent) : QStyledItemDelegate(parent), _model(model) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        QString time;
        QColor color;
        bool bold = false;
        // The 8 pixels above the first line, where paint starts, and 8 below the last. Lines of 20
        // and 22 pixels give 16 + 42 = 58; a single line of 20 gives 36 and is raised to the
        // minimum of 56.
        int h = 16;
        for (const auto& l : linesOf(_model->rows.at(index.row()), &time, &color, &bold))
            h += lineHeight(l);
        // No width of its own: the list stretches each row to its viewport, beside the vertical
        // scroll bar (the list's own width would bring a horizontal one and clip the phones).
        return {0, std::max(h, 56)};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The view uses one painter for all its rows, so the pen, font and antialiasing set here
        // must be undone before the next row.
        p->save();
        const QRect r = option.rect;
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, QColor(0xF5F5F5));
        QString time;
        QColor timeColor;
        bool timeBold = false;
        const auto lines = linesOf(_model->rows.at(index.row()), &time, &timeColor, &timeBold);
        p->setFont(Theme::font(16, timeBold));
        p->setPen(timeColor);
        p->drawText(QRect(r.left() + 12, r.top() + 8, 56, 24), Qt::AlignLeft | Qt::AlignVCenter,
                    TextClip::displayCut(time));
        int y = r.top() + 8;
        // Text starts after a 12 pixel margin, the 56 pixel time column and a gap of 8. The width
        // leaves 12 free on the right: a row 400 wide has text from 76 to 388.
        const int x = r.left() + 76;
        const int w = r.width() - 88;
        for (const auto& l : lines) {
            const int h = lineHeight(l);
            QFont f = Theme::font(l.size, l.bold);
            p->setFont(f);
            QFontMetrics fm(f);
            switch (l.kind) {
            case RowLine::Kind::plain:
                p->setPen(l.color);
                p->drawText(QRect(x, y, w, h), Qt::AlignLeft | Qt::AlignVCenter,
                            fm.elidedText(TextClip::displayCut(l.text), Qt::ElideRight, w));
                break;
            case RowLine::Kind::codeAndPhones: {
                p->setPen(QColor(Qt::blue));
                // shown text: a row's lines are cut where the row is made
                p->drawText(QRect(x, y, w / 2, h), Qt::AlignLeft | Qt::AlignVCenter,
                            TextClip::displayCut(l.text));
                if (!l.right.isEmpty()) {
                    p->setPen(Qt::black);
                    // The width is measured because the icon stands directly left of the
                    // right-aligned phones: 14 pixels of icon and a gap of 2 make the offset of
                    // 16.
                    const int tw = fm.horizontalAdvance(TextClip::displayCut(l.right));
                    // shown text: a row's lines are cut where the row is made
                    p->drawText(QRect(x + w - tw, y, tw, h), Qt::AlignRight | Qt::AlignVCenter,
                                TextClip::displayCut(l.right));
                    QIcon(QStringLiteral(":/agenda/icons/phone.svg"))
                        .paint(p, QRect(x + w - tw - 16, y + (h - 14) / 2, 14, 14));
                }
                break;
            }
            case RowLine::Kind::tag: {
                // The pill fits its text, with 10 pixels of padding on each side.
                const int tw = fm.horizontalAdvance(TextClip::displayCut(l.text)) + 20;
                QPainterPath path;
                path.addRoundedRect(QRectF(x, y + 2, tw, h - 4), 15, 15);
                p->setRenderHint(QPainter::Antialiasing);
                p->fillPath(path, QColor(0x43A047));
                p->setPen(Qt::white);
                // shown text: a row's lines are cut where the row is made
                p->drawText(QRect(x, y + 2, tw, h - 4), Qt::AlignCenter, TextClip::displayCut(l.text));
                break;
            }
            case RowLine::Kind::syncPending:
                QIcon(QStringLiteral(":/agenda/icons/sync_problem.svg"))
                    .paint(p, QRect(x, y + (h - 14) / 2, 14, 14));
                p->setPen(l.color);
                // shown text: a row's lines are cut where the row is made
                p->drawText(QRect(x + 18, y, w - 18, h), Qt::AlignLeft | Qt::AlignVCenter,
                            TextClip::displayCut(l.text));
                break;
            case RowLine::Kind::syncRunning:
                p->setPen(QPen(l.color, 2));
                p->setRenderHint(QPainter::Antialiasing);
                // Qt counts arc angles in sixteenths of a degree: from twelve o'clock, three
                // quarters of a circle counterclockwise. The picture stands still; nothing here
                // animates it. The start at x + 1 leaves room for half of the 2 pixel pen.
                p->drawArc(QRect(x + 1, y + (h - 12) / 2, 12, 12), 90 * 16, 270 * 16);
                // shown text: a row's lines are cut where the row is made
                p->drawText(QRect(x + 18, y, w - 18, h), Qt::AlignLeft | Qt::AlignVCenter,
                            TextClip::displayCut(l.text));
                break;
            }
            // Moves on by the same height that sizeHint counted for this line; another step here
            // would push the last lines out of the row.
            y += h;
        }
        p->setPen(QColor(0xE0E0E0));
        p->drawLine(r.bottomLeft(), r.bottomRight());
        p->restore();
    }

private:
    // Not owned. The rows are read through this pointer and not through the index, so the delegate
    // works only in a view that shows this very model.
    VisitListModel* _model;
};

// A white icon button among the bar's actions.
QToolButton* iconAction(AppBar* bar, const QString& icon, const QString& tooltip) {
    auto* b = new QToolButton(bar);
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(24, 24));
    b->setToolTip(TextClip::displayCut(tooltip));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    bar->addActionWidget(b);
    return b;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#e0e0e0;"));
    return line;
}
} // namespace

// Builds the widgets but loads nothing: the first showEvent starts the first load. Until a load
// succeeds, the centered loading text stands in the list's place.
Agenda::Agenda(QWidget* parent) : QWidget(parent) {
    initAgendaIcons();
    setObjectName(QStringLiteral("agenda"));
    setProperty("screenTitle", QStringLiteral("Agenda"));
    _selectedDay = Clock::now();
    _focusedDay = _selectedDay.date();
    // The day is kept twice: runLoad takes the store's date from this text and asks the server
    // with _selectedDay. Code that changes the day must set both, as pickDay does.
    _selectedDayText = DateHelper::dateToString(_selectedDay, QStringLiteral("MM/dd/yyyy hh:mm a"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    outer->addWidget(new EmergencyButtonWrapper(page, this));

    _bar = new AppBar(QStringLiteral("Agenda"), page);
    _bar->setBarHeight(50);
    _bar->setBackground(CustomAppBar::getConnectionBackgroundColor());
    _busyCircle = new ProgressCircle(20, 3, Qt::white, _bar);
    _busyCircle->setObjectName(QStringLiteral("agendaBusy"));
    _busyCircle->setFixedSize(20, 20);
    _busyCircle->hide();
    _bar->addActionWidget(_busyCircle);
    _searchButton = iconAction(_bar, QStringLiteral(":/agenda/icons/search.svg"), QStringLiteral("Buscar"));
    _searchButton->setIcon(QIcon(QStringLiteral(":/agenda/icons/search.svg")));
    _searchButton->setObjectName(QStringLiteral("agendaSearch"));
    // A missing permission counts as no. It is read once, here: a permission that arrives later
    // does not bring the button to an agenda already built.
    if (User::canSeeAddVisitsButton.value_or(0) == 1) {
        _addButton =
            iconAction(_bar, QStringLiteral(":/agenda/icons/add.svg"), QStringLiteral("Nueva actividad"));
        _addButton->setIcon(QIcon(QStringLiteral(":/agenda/icons/add.svg")));
        _addButton->setObjectName(QStringLiteral("agendaAdd"));
    }
    _menuButton = iconAction(_bar, QStringLiteral(":/agenda/icons/more_vert.svg"), QStringLiteral("Menú"));
    _menuButton->setIcon(QIcon(QStringLiteral(":/agenda/icons/more_vert.svg")));
    _menuButton->setObjectName(QStringLiteral("agendaMenu"));
    _menu = new QMenu(this);
    col->addWidget(_bar);

    _calendarHolder = new QWidget(page);
    auto* calCol = new QVBoxLayout(_calendarHolder);
    calCol->setContentsMargins(0, 0, 0, 0);
    col->addWidget(_calendarHolder);
    col->addWidget(divider(page));
    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 6, 12, 6);
    _total = new PlainLabel(page);
    _total->setObjectName(QStringLiteral("agendaTotal"));
    _total->setFont(Theme::font(16));
    _filterLabel = new PlainLabel(page);
    _filterLabel->setObjectName(QStringLiteral("agendaFilter"));
    _filterLabel->setFont(Theme::font(16, true));
    header->addWidget(_total);
    header->addStretch(1);
    header->addWidget(_filterLabel);
    col->addLayout(header);
    col->addWidget(divider(page));

    _loadingText = new PlainLabel(QStringLiteral("Cargando..."), page);
    _loadingText->setAlignment(Qt::AlignCenter);
    _loadingText->setFont(Theme::font(16));
    col->addWidget(_loadingText, 1);
    _model = new VisitListModel(this);
    _list = new QListView(page);
    _list->setObjectName(QStringLiteral("agendaList"));
    _list->setModel(_model);
    // A view does not take ownership of its delegate, so the list is made its parent.
    _list->setItemDelegate(new VisitRowDelegate(_model, _list));
    // Rows differ in height, so the view must ask sizeHint for each one instead of reusing the
    // first answer.
    _list->setUniformItemSizes(false);
    _list->setFrameShape(QFrame::NoFrame);
    // Lets the view see the mouse move without a pressed button, so that paint gets the hover
    // state for its grey background.
    _list->setMouseTracking(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    col->addWidget(_list, 1);

    connect(_searchButton, &QToolButton::clicked, this,
            [this] { startTask(openSearchScreen(), QStringLiteral("openSearchScreen")); });
    if (_addButton)
        connect(_addButton, &QToolButton::clicked, this,
                [this] { startTask(addVisit(), QStringLiteral("addVisit")); });
    // The menu is filled anew at each click, because its first entry and that entry's icon depend
    // on the calendar being shown and on the permission.
    connect(_menuButton, &QToolButton::clicked, this, [this] {
        _menu->clear();
        const QStringList texts = menuTexts();
        // Must keep the length and order of menuTexts, and icons likewise: one index runs through
        // all three lists. An entry added to only one of them would run the wrong action or read
        // past the end.
        const QStringList values =
            User::canSeeCalendarButton.value_or(0) == 1
                ? QStringList{QStringLiteral("calendar"), QStringLiteral("refresh"), QStringLiteral("sync")}
                : QStringList{QStringLiteral("refresh"), QStringLiteral("sync")};
        const QStringList icons =
            User::canSeeCalendarButton.value_or(0) == 1
                ? QStringList{_calendarShown ? QStringLiteral("calendar") : QStringLiteral("view_day"),
                              QStringLiteral("refresh"), QStringLiteral("sync")}
                : QStringList{QStringLiteral("refresh"), QStringLiteral("sync")};
        for (int i = 0; i < texts.size(); ++i) {
            const QString value = values.at(i);
            _menu->addAction(QIcon(QStringLiteral(":/agenda/icons/%1.svg").arg(icons.at(i))),
                             TextClip::displayCut(texts.at(i)), this,
                             [this, value] { startTask(onMenu(value), QStringLiteral("agenda menu")); });
        }
        // Opens the menu under the button and returns at once; the chosen action arrives later
        // through its lambda.
        _menu->popup(_menuButton->mapToGlobal(QPoint(0, _menuButton->height())));
    });
    // openVisit takes the visit by value, so a reload that replaces the rows while the visit is
    // being opened does not pull it away.
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() < _model->rows.size())
            startTask(openVisit(_model->rows.at(index.row()).visit), QStringLiteral("openVisit"));
    });
    // A push before the first show is ignored, as that show loads the day anyway.
    SocketCommunication::agendaRefreshStream().listen(
        [this](const VisitNotification&) {
            // Each delivered event is a new one: a push counts once. Covered by another page the
            // agenda still listens, as it is still open.
            if (_started)
                getVisits(false);
        },
        this);
    rebuild();
}

Agenda::~Agenda() = default;

void Agenda::startTask(QCoro::Task<> task, const QString& what) {
    Guarded::start(std::move(task), what);
}

// Acts on the first show only, so coming back from another page does not reload by itself. runLoad
// returns at once while _started is false.
void Agenda::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started)
        return;
    _started = true;
    _selectedDayText = DateHelper::nowMMDDYYYYHHMMa();
    getVisits(false);
    SocketCommunication::connectToServer();
}

// True for a visit created on this device that still waits for its upload or is being uploaded.
// Both fields must be present. Such visits pass filterVisits unasked and can be opened whatever
// their server id is.
bool Agenda::isOfflinePending(const Visit& v) {
    if (!v.syncStatus || !v.createdOffline)
        return false;
    return (*v.syncStatus == 0 || *v.syncStatus == 1) && *v.createdOffline == 1;
}

// A part of any of these texts is enough, ignoring case. The description is tested first, so a
// visit can match even when its point of sale is not stored.
bool Agenda::visitMatchesSearch(const Visit& visit, const std::optional<PointOfSale>& pos,
                                const QString& text) {
    const QString needle = text.toLower();
    if (visit.description && visit.description->toLower().contains(needle))
        return true;
    if (!pos)
        return false;
    for (const QString* column :
         {&pos->PointOfSalesCode, &pos->PointOfSalesName, &pos->Neighborhood, &pos->Address, &pos->City,
          &pos->Phone1, &pos->Phone2, &pos->Phone3, &pos->PointOfSaleTypeName, &pos->CustomerCode,
          &pos->CustomerName, &pos->CustomerDescription, &pos->website, &pos->customerStatusName,
          &pos->DefaultPaymentTermName, &pos->PriceListName})
        if (column->toLower().contains(needle))
            return true;
    return false;
}

namespace {
std::optional<QDateTime> sortKey(const Visit& v) {
    // Only the am/pm form counts; the debug line of an unreadable text is not wanted for each
    // comparison, so the pattern is tested first.
    const QString text = v.startScheduled.value_or(QString());
    if (!text.endsWith(QLatin1String("AM"), Qt::CaseInsensitive) &&
        !text.endsWith(QLatin1String("PM"), Qt::CaseInsensitive))
        return std::nullopt;
    try {
        // Read as UTC because only the order matters: there each clock time exists once, while a
        // local zone skips or repeats an hour when the clocks change.
        const QDateTime t = DateHelper::parse(text, QStringLiteral("MM/dd/yyyy h:mm a"), Qt::UTC);
        return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace

// Visits with a readable start come first, by time; the others follow. Two without a start compare
// as equal in both directions, which the sort requires: answering true both ways would break its
// ordering rule.
bool Agenda::compareVisitByStartScheduled(const Visit& a, const Visit& b) {
    const auto da = sortKey(a);
    const auto db = sortKey(b);
    if (!da || !db)
        return da.has_value() && !db.has_value();
    return *da < *db;
}

// Keeps the visits that have somewhere to go from their node, as LinkHeads answers. The test for
// offline visits must come first: it keeps them even when they are marked as sending, a mark that
// drops the others.
QCoro::Task<QList<Visit>> Agenda::filterVisits(QList<Visit> visits) {
    QList<Visit> kept;
    kept.reserve(visits.size());
    // Nodes repeat across a day: each (category, node) is asked once per load.
    QHash<QString, bool> open;
    for (const auto& v : visits) {
        if (isOfflinePending(v)) {
            kept << v;
            continue;
        }
        if (v.isSending.value_or(0) == 1)
            continue;
        // The separator keeps pairs apart: category 1 with node "23" gives "1|23", category 12
        // with node "3" gives "12|3". Without it both would be "123".
        const QString key =
            QString::number(v.categoryId.value_or(-1)) + QLatin1Char('|') + v.nodeGUID.value_or(QString());
        auto it = open.find(key);
        if (it == open.end()) {
            const bool any =
                co_await LinkHeads::anyAt(v.categoryId.value_or(-1), v.nodeGUID.value_or(QString()));
            it = open.insert(key, any);
        }
        if (*it)
            kept << v;
    }
    co_return kept;
}

// Narrows by the search text, then by open nodes, then sorts. Searching first spares the node
// questions for visits that would be dropped anyway. An empty text skips the search and its reads
// of points of sale.
QCoro::Task<QList<Visit>> Agenda::prepareDay(QList<Visit> visits, QString searchText) {
    if (!searchText.isEmpty()) {
        QList<Visit> matching;
        // Also remembers ids that were not found, so several visits to the same point of sale cost
        // one read.
        QHash<qint64, std::optional<PointOfSale>> points;
        for (const auto& v : visits) {
            const qint64 posId = v.posId.value_or(-1);
            auto it = points.find(posId);
            if (it == points.end()) {
                const std::optional<PointOfSale> read =
                    co_await PointOfSaleDatabaseHandler::getHeadById(posId, TextClip::shownHead);
                it = points.insert(posId, read);
            }
            if (visitMatchesSearch(v, *it, searchText))
                matching << v;
        }
        visits = matching;
    }
    QList<Visit> kept = co_await filterVisits(visits);
    // A stable sort keeps the store's order among visits with the same start and among those
    // without one.
    std::stable_sort(kept.begin(), kept.end(), &Agenda::compareVisitByStartScheduled);
    co_return kept;
}

// Raising _loadTag outdates every earlier load at once, before the new one runs: if load 4 is
// waiting for the server when a push starts load 5, load 4 ends without touching the list. The
// timer lets the caller finish its own changes first. Called without a search text, it lists the
// whole day.
void Agenda::getVisits(bool refresh, const QString& searchText) {
    const int tag = ++_loadTag;
    QPointer<Agenda> self(this);
    QTimer::singleShot(0, this, [self, tag, refresh, searchText] {
        if (self)
            self->startTask(self->runLoad(tag, refresh, searchText), QStringLiteral("getVisits"));
    });
}

void Agenda::refreshAgenda() {
    getVisits(true);
}

QCoro::Task<> Agenda::runLoad(int tag, bool refresh, QString searchText) {
    QPointer<Agenda> self(this);
    if (!_started)
        co_return;
    setBusy(true);
    // Copied before the first await, as pickDay can change the member while this load is waiting;
    // both store reads and the server request must concern the same day.
    const QDateTime selectedDay = _selectedDay;
    QString day;
    try {
        // Cuts the time off, leaving the date the store is asked for. An unreadable text falls
        // back to the selected day.
        day = DateHelper::dateToString(DateHelper::parseDateTimeMMDDYYYHHMM(_selectedDayText),
                                       QStringLiteral("MM/dd/yyyy"));
    } catch (...) {
        day = DateHelper::dateToString(selectedDay, QStringLiteral("MM/dd/yyyy"));
    }
    // A placeholder that a stopped program left behind is never listed nor uploaded.
    co_await AddVisitActivity::removeLeftPlaceholders();
    QList<Visit> visits = co_await VisitDatabaseHandler::getHeadsByDate(day, TextClip::shownHead);
    if (!self)
        co_return;
    // An empty day is not taken as the answer: it may never have been fetched, so the server is
    // asked even without a wish to refresh.
    if (visits.isEmpty() || refresh) {
        QString failure;
        bool failed = false;
        try {
            co_await Visit::refresh(selectedDay);
        } catch (...) {
            failed = true;
            // The text comes from the exception being handled, so it must be taken inside the
            // catch block; the notice itself waits until the agenda is known to be alive.
            failure = currentErrorText();
        }
        if (!self)
            co_return;
        if (failed) {
            // Only the newest load reports its failure and stops the busy circle; for an older
            // one, the newer load is still working. The list and filter shown before stay as they
            // were.
            if (tag == _loadTag) {
                setBusy(false);
                AgendaMessages::show(failure, QColor::fromRgba(OverlayNotices::errorRed));
                ++_loadsFinished;
                emit loadFinished();
            }
            co_return;
        }
        // The refresh hands back no visits here: what it brought is picked up by reading the same
        // day from the store again.
        visits = co_await VisitDatabaseHandler::getHeadsByDate(day, TextClip::shownHead);
        if (!self)
            co_return;
    }
    QList<Visit> shown = co_await prepareDay(visits, searchText);
    if (!self)
        co_return;
    // A newer load (another day, a refresh) was asked for meanwhile: its answer counts, not this one.
    if (tag != _loadTag)
        co_return;
    // From here on the list replaces the loading text, even for a day without visits: an empty
    // list is a value too.
    _visits = shown;
    // The label names the filter only while the list is narrowed by it: a push, "Actualizar" or the
    // return from a visit lists the whole day again.
    _filterText = searchText;
    _model->setVisits(shown);
    setBusy(false);
    rebuild();
    // Counted and signalled while the rows still show their loading text; whoever waits for
    // loadFinished must not expect points of sale yet.
    ++_loadsFinished;
    emit loadFinished();
    co_await readPointsOfSale(tag, shown);
}

// Reads each distinct point of sale once, then completes all rows in one go, so the list is laid
// out a single time. Until the last read ends, all rows stay in the loading state.
QCoro::Task<> Agenda::readPointsOfSale(int tag, QList<Visit> visits) {
    QPointer<Agenda> self(this);
    QHash<qint64, std::optional<PointOfSale>> points;
    QSet<qint64> failedIds;
    for (const auto& v : visits) {
        const qint64 posId = v.posId.value_or(-1);
        if (points.contains(posId) || failedIds.contains(posId))
            continue;
        try {
            const std::optional<PointOfSale> read =
                co_await PointOfSaleDatabaseHandler::getHeadById(posId, TextClip::shownHead);
            points.insert(posId, read);
        } catch (...) {
            DebugLog::print(QStringLiteral("Error reading the point of sale of a visit: ") +
                            currentErrorText());
            // A failed read marks only the visits of this id; the remaining ids are still read.
            failedIds.insert(posId);
        }
        // The order matters: _loadTag is a member and may be read only once the agenda is known to
        // exist.
        if (!self || tag != _loadTag)
            co_return;
    }
    // These rows still belong to this load: setVisits runs only for a newer one, and that would
    // have raised _loadTag and ended the loop above.
    for (auto& row : _model->rows) {
        const qint64 posId = row.visit.posId.value_or(-1);
        if (failedIds.contains(posId)) {
            row.state = AgendaRow::State::failed;
        } else {
            row.state = AgendaRow::State::loaded;
            row.pos = points.value(posId);
        }
    }
    _model->changedAll();
    // Has the list measure all rows again, as the loaded ones differ in height from their loading
    // form.
    _list->doItemsLayout();
}

void Agenda::setBusy(bool busy) {
    _busy = busy;
    _busyCircle->setVisible(busy);
}

QString Agenda::totalText() const {
    return QStringLiteral("Total visitas: ") + QString::number(_visits ? _visits->size() : 0);
}

QString Agenda::filterLabel() const {
    return _filterText.isEmpty() ? QString() : QStringLiteral("Filtro: [") + _filterText + QLatin1Char(']');
}

void Agenda::updateHeader() {
    _total->setText(TextClip::displayCut(totalText()));
    _filterLabel->setText(TextClip::displayCut(filterLabel()));
}

AgendaCalendar* Agenda::calendar() const {
    return _calendar;
}

// The constructor pairs these texts by position with its action names and icons; a change of order
// or number here must be made there too.
QStringList Agenda::menuTexts() const {
    QStringList out;
    if (User::canSeeCalendarButton.value_or(0) == 1)
        out << (_calendarShown ? QStringLiteral("Ocultar calendario") : QStringLiteral("Mostrar calendario"));
    out << QStringLiteral("Actualizar") << QStringLiteral("Sincronizar");
    return out;
}

bool Agenda::showsLoadingText() const {
    return !_visits.has_value();
}

int Agenda::rowCount() const {
    return int(_model->rows.size());
}

// The time comes first, then one text per painted line, with phones joined to their code by a bar,
// as in "A12|555". The row must exist: it is not checked here.
QStringList Agenda::rowTexts(int row) const {
    QString time;
    QColor color;
    bool bold = false;
    QStringList out;
    const auto lines = linesOf(_model->rows.at(row), &time, &color, &bold);
    out << time;
    for (const auto& l : lines)
        out << (l.right.isEmpty() ? l.text : l.text + QLatin1Char('|') + l.right);
    return out;
}

// Shows the row's state: gray while loading, red after a failed read, the company color once
// loaded.
QColor Agenda::rowTimeColor(int row) const {
    QString time;
    QColor color;
    bool bold = false;
    linesOf(_model->rows.at(row), &time, &color, &bold);
    return color;
}

// Brings the widgets in line with the fields and can be called at any time. The calendar exists
// only while shown; its format, page and day live in the agenda's fields, so a calendar shown
// again opens where it was left.
void Agenda::rebuild() {
    const bool showCalendar = _calendarShown && User::canSeeCalendarButton.value_or(0) == 1;
    if (showCalendar && !_calendar) {
        const QDateTime now = Clock::now();
        _calendar = new AgendaCalendar(now.addSecs(-calendarReachSecs).date(),
                                       now.addSecs(calendarReachSecs).date(), _calendarHolder);
        _calendar->setCompanyColor(ColorHelper::companyColor());
        _calendar->setFormat(_calendarFormat);
        _calendar->setFocusedDay(_focusedDay);
        _calendar->setSelectedDay(_selectedDay.date());
        _calendarHolder->layout()->addWidget(_calendar);
        // Connected after the state has been restored, so that setting the day above cannot reach
        // pickDay and start a load.
        connect(_calendar, &AgendaCalendar::daySelected, this, &Agenda::pickDay);
        connect(_calendar, &AgendaCalendar::formatChanged, this,
                [this](AgendaCalendar::Format f) { _calendarFormat = f; });
        connect(_calendar, &AgendaCalendar::pageChanged, this, [this](QDate d) { _focusedDay = d; });
    } else if (!showCalendar && _calendar) {
        // Deleting the widget also takes it out of its layout and ends its connections.
        delete _calendar;
        _calendar = nullptr;
    }
    _calendarHolder->setVisible(showCalendar);
    updateHeader();
    _loadingText->setVisible(!_visits.has_value());
    _list->setVisible(_visits.has_value());
}

// Reloads the chosen day from the server, even if the store already has it. The filter is cleared
// here as well, so that its label goes at once and not only when the load ends.
void Agenda::pickDay(QDate day) {
    _filterText.clear();
    const QTime keep = Clock::now().time();
    // The picked date gets the present time of day, as the calendar gives no time.
    _selectedDay = QDateTime(day, keep);
    _focusedDay = _calendar ? _calendar->focusedDay() : day;
    _selectedDayText = DateHelper::dateToString(_selectedDay, QStringLiteral("MM/dd/yyyy hh:mm a"));
    // A pick made in the calendar has already set the day there; only a call from elsewhere has to
    // pass it on.
    if (_calendar && _calendar->selectedDay() != day)
        _calendar->setSelectedDay(day);
    rebuild();
    getVisits(true);
}

// The values are those the constructor puts into the menu; any other does nothing. After a
// successful sync the day is loaded again, while without a connection only a notice appears.
QCoro::Task<> Agenda::onMenu(QString value) {
    QPointer<Agenda> self(this);
    if (value == QLatin1String("calendar")) {
        _calendarShown = !_calendarShown;
        rebuild();
    } else if (value == QLatin1String("refresh")) {
        getVisits(true);
    } else if (value == QLatin1String("sync")) {
        const bool done = co_await SyncManager::instance().manualSync();
        if (!self)
            co_return;
        if (done) {
            AgendaMessages::show(QStringLiteral("Sincronización completada"),
                                 QColor::fromRgba(MessageBar::defaultBackground), 2000);
            getVisits(true);
        } else {
            AgendaMessages::show(QStringLiteral("No hay conexión para sincronizar"),
                                 QColor::fromRgba(OverlayNotices::nothingToDoOrange), 2000);
        }
    }
}

QCoro::Task<> Agenda::openSearchScreen() {
    QPointer<Agenda> self(this);
    auto* stack = PageStack::of(this);
    if (!stack)
        co_return;
    // Waits here until the search page closes. A page closed without an answer gives an invalid
    // value, which becomes an empty text and brings back the whole day. The filter in use is
    // handed to the page to start from.
    const QVariant result = co_await stack->push(new SearchAgendaScreen(_filterText));
    if (!self)
        co_return;
    // The header names the filter once the list it narrows is shown (see runLoad).
    getVisits(true, result.isValid() ? result.toString() : QString());
}

// Runs in three steps: look for another unfinished visit, mark this one as ongoing if visits start
// by opening, then open its page. A missing permission for several visits counts as no, so the
// look is then taken.
QCoro::Task<> Agenda::openVisit(Visit visit) {
    QPointer<Agenda> self(this);
    if (User::canOpenSeveralSimultaneousVisits.value_or(0) == 0) {
        VisitDatabaseHandler handler;
        const QList<Visit> ongoing = co_await handler.getOngoing(visit.localId.value_or(-1));
        if (!self)
            co_return;
        // A visit on a final node is finished, though it stays stored (and marked in progress)
        // until its last change has gone: it blocks nothing.
        std::optional<Visit> blocking;
        // Stops at the first unfinished visit, as one is enough to block. The loop uses only
        // locals and static calls, so a single check of the agenda after it is enough.
        for (const Visit& other : ongoing) {
            const bool finished = co_await Visit::standsOnFinalNode(other);
            if (!finished) {
                blocking = other;
                break;
            }
        }
        if (!self)
            co_return;
        if (blocking) {
            const auto pos = co_await PointOfSaleDatabaseHandler::getById(blocking->posId.value_or(-1));
            if (!self)
                co_return;
            // If the blocking visit's point of sale is not found, the notice still appears, with
            // empty brackets and no name.
            const PointOfSale p = pos.value_or(PointOfSale());
            AgendaMessages::show(QStringLiteral("Primero termine la visita con [") + p.PointOfSalesCode +
                                 QStringLiteral("] ") + p.PointOfSalesName +
                                 QStringLiteral(" y después abra esta."));
            co_return;
        }
    }
    if (User::visitStartsByOpeningIt.value_or(0) == 1) {
        // The list holds its visits cut for display: only the mark is written.
        visit.ongoing = 1;
        VisitDatabaseHandler handler;
        co_await handler.markOngoing(visit.serverId);
        if (!self)
            co_return;
        // updateVisitLocation: the desktop has no location service.
        DebugLog::print(QStringLiteral("Geolocation is not supported on Windows."));
    }
    // A missing server id reads as -1 and fails the first test, so such a visit opens only while
    // it is an offline one. For example, 1000 opens, while 999 opens only if pending.
    if (visit.serverId.value_or(-1) >= 1000 || isOfflinePending(visit)) {
        // The callback holds a weak pointer because the visit's page may call it after the agenda
        // is gone; it then does nothing.
        QPointer<Agenda> agenda(this);
        VisitPageOpener::RefreshAgenda refresh = [agenda] {
            if (agenda)
                agenda->refreshAgenda();
        };
        co_await VisitPageOpener::open(this, visit.posId.value_or(-1), visit.serverId.value_or(-1), refresh);
        co_return;
    }
    // A visit the server does not know yet cannot open: the day is asked again and stays shown.
    getVisits(true);
}

// The placeholder is stored before the page opens, because the page needs its local id. With no
// connection nothing was stored and the agenda stays as it is.
QCoro::Task<> Agenda::addVisit() {
    QPointer<Agenda> self(this);
    const qint64 localId = co_await AddVisitActivity::storePlaceholder(_selectedDay);
    if (!self || localId == AddVisitActivity::noConnection)
        co_return;
    auto* stack = PageStack::of(this);
    if (!stack)
        co_return;
    QPointer<Agenda> agenda(this);
    AddVisitActivity::RefreshAgenda refresh = [agenda] {
        if (agenda)
            agenda->refreshAgenda();
    };
    // Nothing follows the wait: the list is reloaded through the callback given to the page, not
    // when the page closes.
    co_await stack->push(new AddVisitActivity(localId, refresh));
}
