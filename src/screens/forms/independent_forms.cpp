/*
 * Shows a searchable list of the published forms that can be filled without a visit, and lets the
 * user open one or delete its drafts. loadData reads the forms, keeps the visible ones and calls
 * rebuildList, which makes fresh rows; a push or a change of the search text leads back to
 * rebuildList. Each row counts its own unfinished instances and reports taps and long presses as
 * signals, which start showForm and deleteForm. These are coroutines, and the page or a row can be
 * destroyed while they wait, so a QPointer is checked after waiting before members are touched
 * again.
 */
#include "screens/forms/independent_forms.h"

#include "controls/form_screen_opener.h"
#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/signal_wait.h"
#include "core/text_clip.h"
#include "forms/mobile_action_executor.h"
#include "platform/location_provider.h"
#include "records/form_link.h"
#include "records/social_group.h"
#include "screens/forms/forms_images.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/emergency_button_wrapper.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr QRgb pillGreen = 0xFF4CAF50;
constexpr QRgb dividerGrey = 0xFFE0E0E0;
} // namespace

// --- IndependentFormRow ---

IndependentFormRow::IndependentFormRow(const Form& form, QWidget* parent) : QWidget(parent), _form(form) {
    // Builds two stacked views, the spinner at index 0 and the content at index 1, which showCount
    // relies on when it adds the pill and switches over.
    setObjectName(QStringLiteral("independentFormRow"));
    // Without this attribute a QWidget subclass does not paint a background set by a style sheet.
    setAttribute(Qt::WA_StyledBackground);
    // With this policy a right click arrives as customContextMenuRequested, which is handled
    // below.
    setContextMenuPolicy(Qt::CustomContextMenu);
    _views = new QStackedLayout(this);

    auto* waiting = new QWidget(this);
    auto* waitingRow = new QHBoxLayout(waiting);
    waitingRow->setContentsMargins(16, 8, 16, 8);
    waitingRow->addWidget(new ProgressCircle(16, 2, QColor::fromRgba(Theme::primaryBlue), waiting), 0,
                          Qt::AlignLeft);
    _views->addWidget(waiting);

    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 8, 16, 8);
    _nameArea = new QWidget(content);
    _nameArea->setObjectName(QStringLiteral("formNameArea"));
    _nameArea->setCursor(Qt::PointingHandCursor);
    auto* texts = new QVBoxLayout(_nameArea);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // A row shows a few lines of each text: the list lays every row out at once.
    auto* name = new PlainLabel(_nameArea);
    name->setText(TextClip::displayCut(_form.formName, rowKeep, rowLines));
    name->setObjectName(QStringLiteral("formName"));
    name->setFont(Theme::font(16, true));
    texts->addWidget(name);
    if (!_form.formDescription.isEmpty()) {
        auto* description = new PlainLabel(_nameArea);
        description->setText(TextClip::displayCut(_form.formDescription, rowKeep, rowLines));
        description->setObjectName(QStringLiteral("formDescription"));
        description->setFont(Theme::font(13));
        description->setWordWrap(true);
        texts->addWidget(description);
    }
    row->addWidget(_nameArea, 1);
    _views->addWidget(content);
    // The name area is a plain QWidget with no signals, so its mouse events are watched from
    // eventFilter.
    _nameArea->installEventFilter(this);

    // Runs from press to release. If it fires first, the press has become a long press and _held
    // tells endHold not to count the release as a tap.
    _hold = new QTimer(this);
    _hold->setSingleShot(true);
    _hold->setInterval(holdMs);
    connect(_hold, &QTimer::timeout, this, [this] {
        _held = true;
        emit longPressed();
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("formRowMenu"));
        // Each request makes a new menu, so a closed one must delete itself or they would pile up
        // under the row.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<IndependentFormRow> self(this);
        menu->addAction(TextClip::displayCut(deleteMenuText), this, [self] {
            if (self)
                emit self->longPressed();
        });
        menu->popup(mapToGlobal(at));
    });
    // Started last: a QCoro task runs at once up to its first wait, and showCount needs _views and
    // the content layout in place.
    Guarded::start(count(), QStringLiteral("independent form count"));
}

// Reads the unfinished instances for the link that loadData stored in the form, then passes their
// number to showCount. The list may be rebuilt during the read, which deletes this row, hence the
// check of self before showing anything.
QCoro::Task<> IndependentFormRow::count() {
    QPointer<IndependentFormRow> self(this);
    FormInstanceDatabaseHandler instances;
    const QList<FormInstance> unfinished = co_await instances.getPendingIndependentForm(_form.formLinkId);
    if (!self)
        co_return;
    showCount(int(unfinished.size()));
}

// Ends the counting state: adds the pill if there is something unfinished, then replaces the
// spinner with the content. It adds a pill without removing an earlier one, so it is meant to run
// once per row; a new count comes with a new row from rebuildList.
void IndependentFormRow::showCount(int count) {
    _count = count;
    _counting = false;
    if (count > 0) {
        auto* content = _views->widget(1);
        _pill = new QFrame(content);
        _pill->setObjectName(QStringLiteral("unfinishedPill"));
        _pill->setStyleSheet(QStringLiteral("#unfinishedPill { background: %1; border-radius: 10px; }")
                                 .arg(QColor::fromRgba(pillGreen).name()));
        auto* pillRow = new QHBoxLayout(_pill);
        pillRow->setContentsMargins(8, 2, 8, 2);
        _pillLabel = new PlainLabel(_pill);
        _pillLabel->setObjectName(QStringLiteral("pillContent"));
        // A form that allows several instances shows how many are open, so 3 drafts give "3".
        // Otherwise an hourglass is enough, and pillText() then returns an empty string because
        // the label holds a pixmap.
        if (_form.canOpenMultipleIndependentForms == 1) {
            _pillLabel->setText(QString::number(count));
            _pillLabel->setFont(Theme::font(12, true));
            _pillLabel->setStyleSheet(QStringLiteral("color: white;"));
        } else {
            _pillLabel->setPixmap(FormsImages::icon(QStringLiteral("hourglass_white")).pixmap(12, 12));
        }
        pillRow->addWidget(_pillLabel);
        // The cast holds because the constructor gives the content view a QHBoxLayout. The name
        // area has stretch 1 and the pill 0, so the pill stays at the right edge.
        static_cast<QHBoxLayout*>(content->layout())->addWidget(_pill, 0, Qt::AlignVCenter);
    }
    _views->setCurrentIndex(1);
    emit counted();
}

QString IndependentFormRow::pillText() const {
    return _pillLabel ? _pillLabel->text() : QString();
}

// Remembers the press in global coordinates, so that moves seen by the name area and by the row
// itself can be compared with the same point.
void IndependentFormRow::startHold(const QPoint& globalPos) {
    _held = false;
    _pressedAt = globalPos;
    _hold->start();
}

// The timer must be read before it is stopped, as its state is the answer. With holdMs at 500, a
// release after 200 ms finds it active and returns true; after 700 ms it has fired, so the result
// is false. A drag stops the timer early and gives false as well, without a long press.
bool IndependentFormRow::endHold() {
    const bool wasPress = _hold->isActive();
    _hold->stop();
    const bool held = _held;
    _held = false;
    return wasPress && !held;
}

bool IndependentFormRow::eventFilter(QObject* watched, QEvent* event) {
    // The name area reports its own tap; the hold is timed for the whole row.
    if (watched == _nameArea) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                startHold(e->globalPosition().toPoint());
            // Consumed here, so the press does not travel up to the row's mousePressEvent and
            // start the hold a second time.
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            // endHold() must come before the position test, so that a release outside the name
            // area still stops the timer. Such a release is then no tap.
            if (e->button() == Qt::LeftButton && endHold() &&
                _nameArea->rect().contains(e->position().toPoint()))
                emit tapped();
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            auto* e = static_cast<QMouseEvent*>(event);
            // Moving further than the platform's drag distance means a drag or scroll, so the
            // press can no longer become a tap or a long press. Smaller jitter is tolerated.
            if ((e->globalPosition().toPoint() - _pressedAt).manhattanLength() >
                QApplication::startDragDistance())
                _hold->stop();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Handles presses outside the name area, such as on the margins or the pill. They can turn into a
// long press but never into a tap.
void IndependentFormRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        startHold(event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

void IndependentFormRow::mouseReleaseEvent(QMouseEvent* event) {
    // The result is dropped on purpose: only the name area opens the form, and here the hold just
    // has to end.
    if (event->button() == Qt::LeftButton)
        endHold();
    QWidget::mouseReleaseEvent(event);
}

void IndependentFormRow::mouseMoveEvent(QMouseEvent* event) {
    // The same drag rule as in eventFilter, for presses that began outside the name area.
    if ((event->globalPosition().toPoint() - _pressedAt).manhattanLength() >
        QApplication::startDragDistance())
        _hold->stop();
    QWidget::mouseMoveEvent(event);
}

// --- IndependentForms ---

IndependentForms::IndependentForms(QWidget* parent) : QWidget(parent) {
    // Builds the bar and the three body views, subscribes to the refresh streams and starts the
    // first load.
    setObjectName(QStringLiteral("independentForms"));
    setProperty("screenTitle", title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget;
    outer->addWidget(new EmergencyButtonWrapper(page, this));

    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _bar = new AppBar(title, page);
    _bar->setBarHeight(50);
    _search = new QLineEdit(_bar);
    _search->setObjectName(QStringLiteral("searchBox"));
    _search->setPlaceholderText(TextClip::displayCut(searchHint));
    _search->setFont(Theme::font(18));
    _search->setFrame(false);
    _search->setStyleSheet(
        QStringLiteral("QLineEdit { color: white; background: transparent; border: none; }"));
    QPalette hint = _search->palette();
    hint.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 150));
    _search->setPalette(hint);
    // Hidden until toggleSearch swaps it with the title, so that only one of the two takes up the
    // bar.
    _search->hide();
    // In the title's place.
    if (auto* barRow = qobject_cast<QHBoxLayout*>(_bar->layout()))
        barRow->insertWidget(barRow->indexOf(_bar->titleLabel()) + 1, _search, 1);
    _searchButton = new QToolButton(_bar);
    _searchButton->setObjectName(QStringLiteral("searchButton"));
    _searchButton->setIconSize(QSize(24, 24));
    _searchButton->setAutoRaise(true);
    _searchButton->setCursor(Qt::PointingHandCursor);
    _searchButton->setIcon(FormsImages::icon(QStringLiteral("search_white")));
    _bar->addActionWidget(_searchButton);
    col->addWidget(_bar);

    auto* bodyHost = new QWidget(page);
    // The order of the pages matters: 0 is the spinner, 1 the empty text and 2 the list.
    // rebuildList and emptyText use these numbers.
    _body = new QStackedLayout(bodyHost);
    auto* waiting = new QWidget(bodyHost);
    auto* waitingCol = new QVBoxLayout(waiting);
    waitingCol->addWidget(new ProgressCircle(36, 4, QColor::fromRgba(Theme::primaryBlue), waiting), 0,
                          Qt::AlignCenter);
    _body->addWidget(waiting);
    _empty = new PlainLabel(bodyHost);
    _empty->setObjectName(QStringLiteral("emptyText"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setFont(Theme::font(16));
    _empty->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    _body->addWidget(_empty);
    auto* scroll = new QScrollArea(bodyHost);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _list = new QWidget(scroll);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    // This stretch keeps the rows at the top and stays the last item of the layout. rebuildList
    // inserts in front of it and leaves it in place when clearing.
    _listLayout->addStretch(1);
    scroll->setWidget(_list);
    _body->addWidget(scroll);
    col->addWidget(bodyHost, 1);

    connect(_searchButton, &QToolButton::clicked, this, &IndependentForms::toggleSearch);
    connect(_search, &QLineEdit::textChanged, this, &IndependentForms::filterFromSearch);

    // The listener captures this, so the returned id is kept for the destructor to cancel.
    _formStream = SocketCommunication::formRefreshStream().listen(
        [this](const QString& item) { onFormPush(item); }, this);
    // The value sent is ignored; the colour is asked for anew on each change of connection.
    _connectedStream = SocketCommunication::connectedRefreshStream().listen(
        [this](bool) { _bar->setBackground(CustomAppBar::getConnectionBackgroundColor()); }, this);

    // Last in the constructor, because the load ends in rebuildList, which uses the widgets made
    // above.
    Guarded::start(loadData(), QStringLiteral("independent forms"));
}

// The listeners would otherwise call into a destroyed page. The search box is a child and is
// destroyed only after this destructor's body, so it is disconnected too, lest a late text change
// reach filterFromSearch.
IndependentForms::~IndependentForms() {
    SocketCommunication::formRefreshStream().cancel(_formStream);
    SocketCommunication::connectedRefreshStream().cancel(_connectedStream);
    disconnect(_search, nullptr, this, nullptr);
}

// Compares code units, so capitals come before small letters: "Zona" sorts ahead of "abc", since Z
// is 0x5A and a is 0x61. The stable sort leaves forms of equal name in their incoming order.
void IndependentForms::sortByName(QList<Form>& forms) {
    std::stable_sort(forms.begin(), forms.end(), [](const Form& a, const Form& b) {
        return QString::compare(a.formName, b.formName, Qt::CaseSensitive) < 0;
    });
}

// Both sides are lowered, so "INV" finds "Inventario". An empty text keeps the whole list, and the
// input itself is not changed.
QList<Form> IndependentForms::filterForms(const QList<Form>& forms, const QString& text) {
    const QString needle = text.toLower();
    QList<Form> shown;
    for (const Form& f : forms)
        if (needle.isEmpty() || f.formName.toLower().contains(needle))
            shown << f;
    sortByName(shown);
    return shown;
}

// Collects everything in local variables and touches the page only at the end, so the old list
// stays usable during a reload and a failed read changes nothing on screen.
QCoro::Task<> IndependentForms::loadData() {
    QPointer<IndependentForms> self(this);
    // Numbers this load. If loads 1 and 2 overlap and 2 finishes first, _appliedGeneration becomes
    // 2 and load 1 is dropped on arrival; if 1 finishes first, both are applied in turn.
    const quint64 generation = ++_loadGeneration;
    SocialGroupsDatabaseHandler socialGroups;
    // Heads only, read apart from the window: names and definitions may run to megabytes, and the
    // list sorts and filters what it shows. A tap reads the whole form.
    const QList<SocialGroup> groups = co_await socialGroups.getHeads(false, TextClip::rowHead);
    const QList<Form> published = co_await FormDatabaseHandler::getPublishedHeads(TextClip::rowHead);
    FormLinkDatabaseHandler linksHandler;
    QList<Form> kept;
    // A copy for each pass, because the link id is written into it below.
    for (Form form : published) {
        const QList<FormLink> links = co_await linksHandler.getIndependentFormLink(form.originalFormId);
        for (const FormLink& link : links) {
            const bool visible = co_await link.canSeeForm(groups);
            if (visible) {
                // The first link that lets the user see the form wins, and the break keeps a form
                // with several visible links from being listed more than once. Later steps find
                // the drafts through this id.
                form.formLinkId = link.serverId;
                kept << form;
                break;
            }
        }
    }
    sortByName(kept);
    // A load that a newer one has already overtaken leaves the list alone.
    if (!self || generation <= self->_appliedGeneration)
        co_return;
    self->_appliedGeneration = generation;
    self->_allForms = kept;
    self->_shownForms = kept;
    // Set to false here and not set back, so the spinner belongs to the first load only.
    self->_loading = false;
    ++self->_loadsApplied;
    self->rebuildList();
}

// Filters the full list each time rather than the shown one, so deleting a letter brings forms
// back.
void IndependentForms::filterFromSearch() {
    _shownForms = filterForms(_allForms, _search->text());
    rebuildList();
}

QString IndependentForms::searchText() const {
    return _search->text();
}
void IndependentForms::setSearchText(const QString& text) {
    ShownText::editorValue(_search, text);
}

// Switching the search off clears the box, and the textChanged signal that follows restores the
// full list through filterFromSearch. If the box was already empty there is no signal and nothing
// to restore.
void IndependentForms::toggleSearch() {
    _searching = !_searching;
    _bar->titleLabel()->setVisible(!_searching);
    _search->setVisible(_searching);
    _searchButton->setIcon(_searching ? Theme::icon(QStringLiteral("icons/close_white"))
                                      : FormsImages::icon(QStringLiteral("search_white")));
    if (_searching)
        _search->setFocus();
    else
        _search->clear();
}

// A null item or a repeat of the last one only rebuilds the rows, which recounts their drafts. For
// the items "A", "A", "B" the list is read twice, for the first "A" and for "B".
void IndependentForms::onFormPush(const QString& item) {
    // Every push rebuilds the screen; a new one reads the list again after this frame.
    rebuildList();
    if (item.isNull() || item == _lastFormPush)
        return;
    _lastFormPush = item;
    QPointer<IndependentForms> self(this);
    // With this as context object the timer does not fire once the page is destroyed.
    QTimer::singleShot(0, this, [self] {
        if (self)
            Guarded::start(self->loadData(), QStringLiteral("independent forms"));
    });
}

// Shows the page that fits the state: spinner, empty text or list. listRebuilt is emitted on all
// three paths, after the page has been switched.
void IndependentForms::rebuildList() {
    if (_loading) {
        _body->setCurrentIndex(0);
        emit listRebuilt();
        return;
    }
    // Rows are made again: each reads its unfinished instances anew.
    while (_listLayout->count() > 1) {
        // takeAt hands over the layout item but not its widget, so both are released separately.
        // The widget goes through deleteLater, as a rebuild may run while one of its events is
        // still being handled.
        QLayoutItem* item = _listLayout->takeAt(0);
        if (auto* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // An empty search box means there is nothing to list at all, while a text means that nothing
    // matched; each case has its own wording.
    if (_shownForms.isEmpty()) {
        const QString text = _search->text();
        _empty->setText(TextClip::displayCut(
            text.isEmpty()
                ? noFormsText
                : QStringLiteral("No se encontraron formularios que coincidan con \"%1\"").arg(text)));
        _body->setCurrentIndex(1);
        emit listRebuilt();
        return;
    }
    int index = 0;
    for (const Form& form : _shownForms) {
        // Dividers go between rows only, so three forms give two dividers.
        if (index > 0) {
            auto* divider = new QFrame(_list);
            divider->setObjectName(QStringLiteral("formDivider"));
            divider->setFixedHeight(1);
            divider->setStyleSheet(
                QStringLiteral("background: %1;").arg(QColor::fromRgba(dividerGrey).name()));
            // count() - 1 is the position just before the closing stretch.
            _listLayout->insertWidget(_listLayout->count() - 1, divider);
        }
        auto* row = new IndependentFormRow(form, _list);
        QPointer<IndependentForms> self(this);
        // The lambda holds its own copy of the form and showForm takes it by value, so opening
        // goes on even if a rebuild deletes the row meanwhile.
        connect(row, &IndependentFormRow::tapped, this, [self, form] {
            if (self)
                Guarded::start(self->showForm(form), QStringLiteral("open independent form"));
        });
        connect(row, &IndependentFormRow::longPressed, this, [self, form] {
            if (self)
                Guarded::start(self->deleteForm(form), QStringLiteral("delete independent form"));
        });
        _listLayout->insertWidget(_listLayout->count() - 1, row);
        ++index;
    }
    _body->setCurrentIndex(2);
    emit listRebuilt();
}

// Reads the rows from the layout in screen order. Dividers fail the cast and the stretch has no
// widget, so both are skipped.
QList<IndependentFormRow*> IndependentForms::rows() const {
    QList<IndependentFormRow*> out;
    for (int i = 0; i < _listLayout->count(); ++i)
        if (auto* row = qobject_cast<IndependentFormRow*>(_listLayout->itemAt(i)->widget()))
            out << row;
    return out;
}

// Matches the full name exactly. With duplicate names the first row is returned, and a form hidden
// by the search gives nullptr.
IndependentFormRow* IndependentForms::row(const QString& formName) const {
    for (auto* r : rows())
        if (r->form().formName == formName)
            return r;
    return nullptr;
}

QString IndependentForms::emptyText() const {
    return _body->currentIndex() == 1 ? _empty->text() : QString();
}

void IndependentForms::updateLocation(const FormInstance&) {
    // The desktop has no position to record.
    DebugLog::print(LocationProvider::notSupportedText);
}

// Reads the whole form, picks or creates the instance, then hands both to the form screen.
// _opening is set before the first wait and has to be released on each path that leaves this page
// alive, or later taps would be ignored.
QCoro::Task<> IndependentForms::showForm(Form form) {
    // A second tap while a form is being opened would make a second instance.
    if (_opening)
        co_return;
    _opening = true;
    QPointer<IndependentForms> self(this);
    FormInstance instance;
    bool isNew = false;
    try {
        // The list holds heads: the form screen gets the whole form.
        const std::optional<Form> whole = co_await FormDatabaseHandler::getPublishedById(form._id);
        // The form is no longer among the published ones, so nothing is opened and the row can be
        // tapped again.
        if (!whole) {
            if (self)
                self->_opening = false;
            co_return;
        }
        // The link id was filled in by loadData, so it is saved before the whole form overwrites
        // the head and then put back.
        const qint64 linkId = form.formLinkId;
        form = *whole;
        form.formLinkId = linkId;
        FormInstanceDatabaseHandler instances;
        const QList<FormInstance> unfinished = co_await instances.getPendingIndependentForm(form.formLinkId);
        // Without a draft a new instance is made; otherwise work goes on with an existing one.
        // isNew tells the form screen which case it is.
        if (unfinished.isEmpty()) {
            // A pseudo visit of its own, which no visit made on the device can ever take.
            const qint64 pseudoVisitId = co_await instances.nextIndependentVisitId();
            instance = co_await FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId,
                                                                    pseudoVisitId);
            isNew = true;
            updateLocation(instance);
        } else {
            // The latest draft is the one to go on with.
            instance = *std::max_element(
                unfinished.begin(), unfinished.end(),
                [](const FormInstance& a, const FormInstance& b) { return a.localId < b.localId; });
            if (instance.latitude == 0)
                updateLocation(instance);
        }
    } catch (...) {
        // Releases the flag so that the form can be tapped again, then passes the error on to the
        // caller.
        if (self)
            self->_opening = false;
        throw;
    }
    // The page may have been closed during the reads above; from here on this is used directly.
    if (!self)
        co_return;

    ShowFormArgs args;
    args.form = form;
    // Gives the name with the version in brackets, such as "Encuesta (3)".
    args.label = QStringLiteral("%1 (%2)").arg(form.formName).arg(form.formVersion);
    args.localId = instance.localId;
    args.actionGuid = QString();
    args.formLinkId = form.formLinkId;
    args.originalFormId = form.originalFormId;
    args.parentFieldId = QString();
    args.currentRow = QStringLiteral("-1");
    args.visitId = -1;
    args.sendVisitStatusChange = [](StateMachineLink) -> QCoro::Task<> { co_return; };
    args.isNew = isNew;

    FormScreenOpener* opener = FormScreenOpener::instance();
    if (!opener) {
        DebugLog::print(QStringLiteral("No form screen to open ") + form.formName);
        _opening = false;
        co_return;
    }
    PageStack* stack = PageStack::of(this);
    // Inside a page stack the page closes itself first, so the form is opened on the stack and
    // neither this nor _opening is touched afterwards.
    if (stack && stack->contains(this)) {
        // The form screen takes this screen's place: this page is gone from here on.
        stack->close(this);
        co_await opener->openForm(stack, std::move(args));
        co_return;
    }
    // Without a stack the page stays as host, so the flag is released once the opener is done,
    // provided the page still exists.
    co_await opener->openForm(this, std::move(args));
    if (self)
        self->_opening = false;
}

// Returns true only if the user pressed the delete button. Cancelling, or the dialog being
// destroyed along with its window, counts as a no.
QCoro::Task<bool> IndependentForms::confirmDelete() {
    QPointer<QDialog> dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("deleteFormDialog"));
    dialog->setWindowTitle(TextClip::displayCut(deleteTitle));
    auto* col = new QVBoxLayout(dialog);
    auto* heading = new PlainLabel(deleteTitle, dialog);
    heading->setFont(Theme::font(20, true));
    col->addWidget(heading);
    col->addWidget(new PlainLabel(deleteText, dialog));
    auto* buttons = new QDialogButtonBox(dialog);
    auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    auto* remove = buttons->addButton(TextClip::displayCut(deleteTitle), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    remove->setObjectName(QStringLiteral("deleteButton"));
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    col->addWidget(buttons);
    // open() shows the dialog without blocking, and the coroutine waits for finished, which is
    // emitted for accepting and rejecting alike.
    dialog->open();
    QDialog* raw = dialog.data();
    co_await nextSignal(raw, &QDialog::finished);
    if (!dialog)
        co_return false;
    const bool accepted = dialog->result() == QDialog::Accepted;
    // The dialog belongs to the window and would stay there until the window closes. Its result is
    // read before it is released.
    dialog->deleteLater();
    co_return accepted;
}

// Gathers the drafts first, so a form without any brings up no question. The set is fixed before
// the dialog opens: a draft made while it is showing is not deleted.
QCoro::Task<> IndependentForms::deleteForm(Form form) {
    QPointer<IndependentForms> self(this);
    // Only this form's drafts (unsent, opened as an independent form) go: what waits to be sent
    // and what was filled in a visit stay.
    FormLinkDatabaseHandler linksHandler;
    const QList<FormLink> links = co_await linksHandler.getIndependentFormLink(form.originalFormId);
    // All independent links of the form count here, not just the one stored in the row, so drafts
    // opened through another such link are included.
    QSet<qint64> independentLinks;
    for (const FormLink& link : links)
        independentLinks.insert(link.serverId);
    FormInstanceDatabaseHandler instances;
    const QList<FormInstance> all = co_await instances.getAllByOriginalFormId(form.originalFormId);
    QList<FormInstance> drafts;
    // A draft has to pass all four tests: not waiting to be sent, not being sent, not part of a
    // sub-form, and opened through an independent link.
    for (const FormInstance& instance : all)
        if (instance.pendingToSend == 0 && instance.isSending == 0 && instance.subFormFieldId.isEmpty() &&
            independentLinks.contains(instance.formLinkId))
            drafts << instance;
    if (!self || drafts.isEmpty())
        co_return;

    const bool confirmed = co_await self->confirmDelete();
    if (!self || !confirmed)
        co_return;
    // Works on local data only, so a confirmed deletion runs to its end even if the page is closed
    // meanwhile.
    for (const FormInstance& instance : drafts) {
        try {
            // The form's delete actions run first, while the instance they are given still exists.
            co_await MobileActionExecutor::executeMobileActions(
                QString(), instance.localId, instance.formLinkIdUsedToOpenTheForm, instance.originalFormId,
                QStringLiteral("null"), QString::number(instance.row), instance.visitId,
                QStringLiteral("onFormDelete"));
        } catch (...) {
            // A failing action is only logged, so it blocks neither this deletion nor those of the
            // remaining drafts.
            DebugLog::print(QStringLiteral("Error running onFormDelete: ") + currentErrorText());
        }
        co_await FormInstance::deleteFormFromDevice(instance.localId);
    }
    // Reads the list again, which makes new rows and so refreshes the pills.
    if (self)
        co_await self->loadData();
}
