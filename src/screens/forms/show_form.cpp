#include "screens/forms/show_form.h"

#include "controls/field_control.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/file_gate.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/ordered_json.h"
#include "core/signal_wait.h"
#include "core/text_clip.h"
#include "core/xml_depth.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_engine.h"
#include "forms/form_screen_busy.h"
#include "forms/handed_turns.h"
#include "forms/mobile_action_executor.h"
#include "forms/store_batch.h"
#include "platform/share.h"
#include "records/form_field.h"
#include "records/form_instance.h"
#include "records/person.h"
#include "records/point_of_sale.h"
#include "records/state_machine.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "records/visit_references.h"
#include "screens/forms/form_submission.h"
#include "screens/forms/marquee_label.h"
#include "store/user.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/emergency_button_wrapper.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>

static void initFormScreenImages() {
    Q_INIT_RESOURCE(form_screen_images);
}

namespace {
using Fields = QList<std::shared_ptr<BaseField>>;

ShowForm::FormModeStart& formModeStart() {
    static ShowForm::FormModeStart hook;
    return hook;
}

// Raises the process-wide busy flag for its life; it comes down on every path out.
class BusyScope {
public:
    explicit BusyScope(const QString& text) { FormScreenBusy::set(true, text); }
    ~BusyScope() { lower(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    void text(const QString& t) {
        if (_up)
            FormScreenBusy::set(true, t);
    }
    void lower() {
        if (!_up)
            return;
        _up = false;
        FormScreenBusy::set(false, FormScreenBusy::progressText());
    }

private:
    bool _up = true;
};

QString counted(const QString& phase, int i, int n) {
    return phase + QStringLiteral("%1/%2)...").arg(i).arg(n);
}

enum class Pass { initialise, datasources, calculated, validation, visibility };

// The controls of one group widget, built in one turn of the event loop (see ShowForm::buildBody).
constexpr int kControlsPerGroup = 100;

// A group of controls in the form's column. A group whose controls are all hidden takes no room
// and no spacing, as those controls would in the column itself. Its sizes are kept until it
// changes, as for any widget in a layout; its least height for a width is the height it asks for
// (the column sits in a scroll area, which gives it that much anyway), so that a change of one
// group never lays out the controls of every other one again at a width they do not have.
class ControlGroupItem : public QWidgetItemV2 {
public:
    using QWidgetItemV2::QWidgetItemV2;
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
    bool isEmpty() const override {
        if (QWidgetItem::isEmpty())
            return true;
        const QObjectList& children = widget()->children();
        return std::none_of(children.cbegin(), children.cend(), [](const QObject* child) {
            return child->isWidgetType() && !static_cast<const QWidget*>(child)->isHidden();
        });
    }
};

QString currentRowOf(const std::shared_ptr<PelmoTableField>& table) {
    return table->calculatedProperties.get(QStringLiteral("currentRow")).value_or(QStringLiteral("1"));
}

// One field's operation of a pass: the field's own work, whatever its type. In the form's first
// load the sources pass reaches tables too (a table reloads its rows only when its row source gave
// other rows).
QCoro::Task<> runOn(std::shared_ptr<BaseField> field, Pass pass, BaseField::Sources sources) {
    switch (pass) {
    case Pass::initialise:
        co_await field->initializeField();
        break;
    case Pass::datasources:
        co_await field->sourcesPass(sources);
        break;
    case Pass::calculated:
        co_await field->valuesPass();
        break;
    case Pass::validation:
        co_await field->conditionsPass();
        break;
    case Pass::visibility:
        co_await field->updateVisiblity();
        break;
    }
}

using Turns = std::shared_ptr<HandedTurns>;

// The prefill of a new instance: each field takes the first prefill element with its id.
QCoro::Task<> prefill(Fields fields, QList<QDomElement> elements, Turns turns) {
    const int n = int(fields.size());
    for (int i = 0; i < n && !elements.isEmpty(); ++i) {
        FormScreenBusy::progress(counted(QStringLiteral("Cargando fillInfo ("), i + 1, n));
        for (const QDomElement& element : elements) {
            const QDomElement id = element.firstChildElement(QStringLiteral("id"));
            if (id.isNull())
                break; // a field element without an id ends this field's search
            if (id.text() == fields.at(i)->realId) {
                co_await fields.at(i)->loadWithFillInfo(element);
                break;
            }
        }
        co_await HandedTurns::pace(turns);
    }
}

// The fields and the fields of their rows.
QSet<const BaseField*> withRows(const Fields& fields) {
    QSet<const BaseField*> out;
    for (const auto& field : fields) {
        out.insert(field.get());
        for (const auto& cell : field->rowFields())
            out.insert(cell.get());
    }
    return out;
}

// Whether an edit touched one of the fields or of their rows.
bool editsAny(const QList<HandedTurns::Edit>& edits, const Fields& fields) {
    if (edits.isEmpty())
        return false;
    const QSet<const BaseField*> own = withRows(fields);
    return std::any_of(edits.cbegin(), edits.cend(), [&](const HandedTurns::Edit& edit) {
        const auto field = edit.field.lock();
        return field && own.contains(field.get());
    });
}

// A pass over the fields in definition order, with its counted progress text when it has one,
// handing the window a turn between fields once it has held it for a slice.
QCoro::Task<> runPass(Fields fields, Pass pass, QString phase, Turns turns,
                      BaseField::Sources sources = BaseField::Sources::DataSources) {
    const int n = int(fields.size());
    for (int i = 0; i < n; ++i) {
        if (!phase.isEmpty())
            FormScreenBusy::progress(counted(phase, i + 1, n));
        co_await runOn(fields.at(i), pass, sources);
        co_await HandedTurns::pace(turns);
    }
}

QToolButton* iconButton(const QString& icon, const QString& tooltip, int size, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(Theme::icon(QStringLiteral("icons/") + icon));
    b->setIconSize(QSize(size, size));
    b->setToolTip(TextClip::displayCut(tooltip));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A question with two buttons; true when the second was chosen. Closing it otherwise counts as
// the first.
QCoro::Task<bool> ask(QWidget* parent, QString objectName, QString title, QString text, QString no,
                      QString yes) {
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, TextClip::displayCut(title), QString(),
                                                QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(TextClip::displayCut(text));
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(TextClip::displayCut(no), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("dialogNo"));
    QPushButton* yesButton = box->addButton(TextClip::displayCut(yes), QMessageBox::AcceptRole);
    yesButton->setObjectName(QStringLiteral("dialogYes"));
    auto chosenFlag = std::make_shared<bool>(false);
    QObject::connect(yesButton, &QPushButton::clicked, [chosenFlag] { *chosenFlag = true; });
    box->open();
    co_await nextSignal(box.data(), &QMessageBox::finished);
    co_return *chosenFlag;
}

// A form screen hidden when it leaves its page stack (not when another page covers it): the
// refusal cards of its sends go with it, then and there.
class LeavingWatch : public QObject {
public:
    explicit LeavingWatch(ShowForm* screen) : QObject(screen), _screen(screen) {
        screen->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _screen && event->type() == QEvent::Hide) {
            const PageStack* stack = PageStack::of(_screen);
            if (!stack || !stack->contains(_screen))
                FormSubmission::closeRefusals(_screen->args().localId, _screen);
        }
        return false;
    }

private:
    ShowForm* _screen;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and views

ShowForm::ShowForm(ShowFormArgs args, QWidget* parent) : QWidget(parent), _args(std::move(args)) {
    static const bool images = (initFormScreenImages(), true);
    (void)images;
    setObjectName(QStringLiteral("showForm"));
    // The visit's row stays while its form is open, so that the form goes out tied to it.
    if (_args.visitId != -1)
        _visitHold = VisitReferences::hold(_args.visitId);
    _chain = std::make_shared<FormScreenChain>();
    _turns = std::make_shared<HandedTurns>();
    if (!isRowMode())
        new LeavingWatch(this);
    buildViews();
    connect(&FormScreenBusy::instance(), &FormScreenBusy::changed, this, &ShowForm::refreshView);
    SocketCommunication::connectedRefreshStream().listen(
        [self = QPointer<ShowForm>(this)](bool) {
            if (!self)
                return;
            const QColor color = CustomAppBar::getConnectionBackgroundColor();
            self->_bar->setBackground(color);
            self->_loadingBar->setBackground(color);
            // The whole sheet again: a background alone would drop its buttons' rules.
            if (self->_toolbar)
                self->_toolbar->setStyleSheet(AppBar::barSheet(self->_toolbar->objectName(), color));
        },
        this);
    refreshView();
    // The initialisation starts with the screen, not waited for; its first frame is the loading view.
    QTimer::singleShot(0, this,
                       [this] { Guarded::start(initialise(), QStringLiteral("ShowForm initialise")); });
}

ShowForm::~ShowForm() {
    // Leaving the form takes the cards that refused its sends with it (a screen closed while
    // another page covered it is not hidden again).
    if (!isRowMode())
        FormSubmission::closeRefusals(_args.localId, this);
    // A screen that leaves without a successor ends its chain of row screens.
    if (!_replaced && _chain)
        _chain->end();
}

void ShowForm::setFormModeStartHook(FormModeStart hook) {
    formModeStart() = std::move(hook);
}

void ShowForm::setAppBarExtra(QWidget* widget) {
    if (!_extraHolder || !widget)
        return;
    widget->setParent(_extraHolder);
    _extraHolder->layout()->addWidget(widget);
    _extraHolder->show();
}

void ShowForm::buildViews() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget();
    _views = new QStackedLayout(inner);
    // Every view stays shown and the one in front covers the others (showView): covering the
    // fields with the busy view and uncovering them shows, hides or lays out none of the controls,
    // which for a form of thousands would hold the window for seconds at each turn of the busy flag.
    _views->setStackingMode(QStackedLayout::StackAll);

    // Before a model exists: the loading view without text, with a back bar when the load cannot
    // go on (no signed-in person, a definition that does not read).
    _blank = new QWidget(inner);
    _blank->setAutoFillBackground(true);
    auto* blankColumn = new QVBoxLayout(_blank);
    blankColumn->setContentsMargins(0, 0, 0, 0);
    blankColumn->setSpacing(0);
    _loadingBar = new AppBar(_args.label, _blank);
    _loadingBar->setObjectName(QStringLiteral("loadingBar"));
    _loadingBar->hide();
    blankColumn->addWidget(_loadingBar);
    blankColumn->addWidget(new LogoWithProgressCircle(QString(), _blank), 1);
    _views->addWidget(_blank);

    _busyView = new LogoWithProgressCircle(QStringLiteral(" "), inner);
    _busyView->setObjectName(QStringLiteral("busyView"));
    _views->addWidget(_busyView);

    _content = new QWidget(inner);
    _content->setObjectName(QStringLiteral("formContent"));
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new AppBar(QString(), _content);
    _bar->titleLabel()->hide();
    auto* title = new MarqueeLabel(_args.label, _bar);
    title->setFont(Theme::displayFont(25));
    QPalette p = title->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(p);
    _bar->addActionWidget(title);
    column->addWidget(_bar);
    if (!isRowMode()) {
        _extraHolder = new QWidget(_bar);
        auto* extra = new QHBoxLayout(_extraHolder);
        extra->setContentsMargins(0, 0, 0, 0);
        _extraHolder->hide();
        _bar->addActionWidget(_extraHolder);
        _delete = iconButton(QStringLiteral("delete_forever_white"), QStringLiteral("Delete"), 24, _bar);
        _delete->setObjectName(QStringLiteral("deleteFormButton"));
        _bar->addActionWidget(_delete);
        connect(_delete, &QToolButton::clicked, this,
                [this] { Guarded::start(deleteForm(), QStringLiteral("deleteForm")); });
        _send = iconButton(QStringLiteral("send_white"), QStringLiteral("Submit"), 24, _bar);
        _send->setObjectName(QStringLiteral("submitButton"));
        _bar->addActionWidget(_send);
        connect(_send, &QToolButton::clicked, this,
                [this] { Guarded::start(submitForm(), QStringLiteral("submitForm")); });
        _spinner = new ProgressCircle(20, 2, Qt::white, _bar);
        _spinner->setObjectName(QStringLiteral("submitSpinner"));
        _spinner->hide();
        _bar->addActionWidget(_spinner);
    } else {
        _toolbar = new QWidget(_content);
        _toolbar->setObjectName(QStringLiteral("rowToolbar"));
        _toolbar->setAttribute(Qt::WA_StyledBackground);
        // The white icons keep their contrast under the mouse, as in the app bar.
        _toolbar->setStyleSheet(
            AppBar::barSheet(_toolbar->objectName(), CustomAppBar::getConnectionBackgroundColor()));
        auto* row = new QHBoxLayout(_toolbar);
        row->setContentsMargins(8, 2, 8, 6);
        row->addStretch(1);
        _addRow =
            iconButton(QStringLiteral("add_circle_white"), QStringLiteral("Agregar fila"), 30, _toolbar);
        _addRow->setObjectName(QStringLiteral("addRowButton"));
        _previous = iconButton(QStringLiteral("arrow_circle_left_white"), QStringLiteral("Fila anterior"), 30,
                               _toolbar);
        _previous->setObjectName(QStringLiteral("previousRowButton"));
        _position = new PlainLabel(_toolbar);
        _position->setObjectName(QStringLiteral("rowPosition"));
        _position->setFont(Theme::font(16));
        QPalette lp = _position->palette();
        lp.setColor(QPalette::WindowText, Qt::white);
        _position->setPalette(lp);
        _next = iconButton(QStringLiteral("arrow_circle_right_white"), QStringLiteral("Fila siguiente"), 30,
                           _toolbar);
        _next->setObjectName(QStringLiteral("nextRowButton"));
        _deleteRow =
            iconButton(QStringLiteral("delete_forever_white"), QStringLiteral("Borrar fila"), 30, _toolbar);
        _deleteRow->setObjectName(QStringLiteral("deleteRowButton"));
        row->addWidget(_addRow);
        row->addWidget(_previous);
        row->addWidget(_position);
        row->addWidget(_next);
        row->addSpacing(20);
        row->addWidget(_deleteRow);
        row->addStretch(1);
        connect(_addRow, &QToolButton::clicked, this,
                [this] { Guarded::start(addRow(), QStringLiteral("addRow")); });
        connect(_previous, &QToolButton::clicked, this,
                [this] { Guarded::start(previousRow(), QStringLiteral("previousRow")); });
        connect(_next, &QToolButton::clicked, this,
                [this] { Guarded::start(nextRow(), QStringLiteral("nextRow")); });
        connect(_deleteRow, &QToolButton::clicked, this,
                [this] { Guarded::start(deleteRow(), QStringLiteral("deleteRow")); });
        column->addWidget(_toolbar);
        refreshToolbar();
        connect(_args.tableField.get(), &BaseField::changed, this, &ShowForm::refreshToolbar);
    }

    auto* scroll = new QScrollArea(_content);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _body = new QWidget();
    _body->setObjectName(QStringLiteral("formBody"));
    // A palette, not a style sheet: a sheet on the body would be matched against every control.
    QPalette white = _body->palette();
    white.setColor(QPalette::Window, Qt::white);
    _body->setPalette(white);
    _body->setAutoFillBackground(true);
    _list = new QVBoxLayout(_body);
    _list->setContentsMargins(12, 8, 12, 8);
    _list->setSpacing(4);
    _list->addStretch(1);
    scroll->setWidget(_body);
    column->addWidget(scroll, 1);
    _views->addWidget(_content);
    _content->hide();

    outer->addWidget(new EmergencyButtonWrapper(inner, this));
    showView(_blank);
}

void ShowForm::showView(QWidget* view) {
    if (_shownView == view)
        return;
    // Keys typed on a covered view would reach a field the seller cannot see: the focus waits on
    // the cover and comes back with the fields.
    QWidget* focus = QApplication::focusWidget();
    if (_shownView == _content && focus && _content->isAncestorOf(focus)) {
        _contentFocus = focus;
        view->setFocus();
    }
    _shownView = view;
    view->raise();
    if (view == _content && _contentFocus) {
        _contentFocus->setFocus();
        _contentFocus = nullptr;
    }
}

bool ShowForm::showsLoadingView() const {
    return _shownView != _content;
}
bool ShowForm::showsFields() const {
    return _shownView == _content;
}
QString ShowForm::shownProgressText() const {
    if (_shownView != _busyView)
        return {};
    return _busyView->messageLabel()->text();
}

void ShowForm::refreshView() {
    if (!_formModel) {
        _loadingBar->setVisible(_missingPerson || _loadFailed);
        showView(_blank);
        return;
    }
    // Shown once there is a form, while it is still empty: its controls come behind the busy view.
    if (_content->isHidden())
        _content->show();
    if (FormScreenBusy::formScreenBusy() || _bodyState == Body::building || _bodyState == Body::gone) {
        _busyView->messageLabel()->setText(TextClip::displayCut(FormScreenBusy::progressText()));
        showView(_busyView);
        return;
    }
    // After the exit work the screen is closed: showing its fields again would lay out and paint
    // every control of a big form only to hide and delete them.
    if (_leaving)
        return;
    if (_bodyState == Body::unbuilt) {
        // A model the load has not built yet: the build shows it when done.
        Guarded::start(buildBody(), QStringLiteral("ShowForm buildBody"));
        return;
    }
    showView(_content);
}

QCoro::Task<> ShowForm::buildBody() {
    if (_bodyState != Body::unbuilt || !_formModel)
        co_return;
    QPointer<ShowForm> self(this);
    _bodyState = Body::building;
    const Fields fields = _formModel->fields;
    const Turns turns = _turns;
    QWidget* holder = nullptr;
    QVBoxLayout* group = nullptr;
    for (const auto& field : fields) {
        if (_controls.size() % kControlsPerGroup == 0) {
            // Made hidden, and shown whole once its controls are in it.
            holder = new QWidget(_body);
            holder->setObjectName(QStringLiteral("fieldGroup"));
            group = new QVBoxLayout(holder);
            group->setContentsMargins(0, 0, 0, 0);
            group->setSpacing(_list->spacing());
            _list->insertItem(_list->count() - 1, new ControlGroupItem(holder));
        }
        QWidget* control = _factory.build(field, _container, holder);
        group->addWidget(control);
        _controls << control;
        // A group per turn of the event loop, shown in the body behind the busy view: each turn
        // polishes, shows and lays out only its own controls. Each new widget also posts events,
        // Qt scans the whole queue of posted events for each layout request, and only a finished
        // turn empties it. Groups also keep the body from having thousands of children, which Qt
        // scans for each control it repaints.
        if (_controls.size() % kControlsPerGroup == 0 || _controls.size() == fields.size()) {
            // The column takes the new group's height before the group shows: shown in a column
            // still too short for it, every group above would be squeezed and moved, each laying
            // out its controls again, and once more when the scroll area gives the column its height.
            holder->ensurePolished();
            const QMargins margins = _list->contentsMargins();
            const int needed = _list->totalHeightForWidth(_body->width()) + _list->spacing() +
                               group->totalHeightForWidth(_body->width() - margins.left() - margins.right());
            // A least height, as the scroll area sizes the column itself; let go once laid out.
            _body->setMinimumHeight(needed);
            holder->show();
            if (_controls.size() < fields.size()) {
                co_await HandedTurns::pace(turns, true);
                if (!self)
                    co_return;
                _body->setMinimumHeight(0);
            }
        }
    }
    _body->setMinimumHeight(0);
    _bodyState = Body::built;
    refreshView();
}

QCoro::Task<> ShowForm::takeDownBody() {
    QPointer<ShowForm> self(this);
    if (_bodyState != Body::built)
        co_return;
    _bodyState = Body::gone;
    refreshView();
    _controls.clear();
    // The last first: the groups above it stay where they are.
    QList<QWidget*> groups =
        _body->findChildren<QWidget*>(QStringLiteral("fieldGroup"), Qt::FindDirectChildrenOnly);
    std::reverse(groups.begin(), groups.end());
    const Turns turns = _turns;
    for (QWidget* holder : groups) {
        delete holder;
        co_await HandedTurns::pace(turns);
        if (!self)
            co_return;
    }
    _container.clear();
}

QCoro::Task<> ShowForm::leave() {
    QPointer<ShowForm> self(this);
    if (auto* stack = PageStack::of(this); !stack || !stack->contains(this))
        co_return;
    co_await takeDownBody();
    if (self)
        closeScreen();
}

void ShowForm::refreshSendButton() {
    if (!_send)
        return;
    _send->setVisible(!_isSubmitting);
    _spinner->setVisible(_isSubmitting);
}

QString ShowForm::tableCurrentRow() const {
    if (!table())
        return QStringLiteral("1");
    return table()->calculatedProperties.get(QStringLiteral("currentRow")).value_or(QStringLiteral("1"));
}

void ShowForm::refreshToolbar() {
    if (!_toolbar || !table())
        return;
    const Toolbar t =
        toolbarFor(readRows(table()->calculatedProperties.value(QStringLiteral("tableRows"))),
                   tableCurrentRow(), table()->calculatedProperties.value(QStringLiteral("sql")));
    _addRow->setVisible(t.add);
    _deleteRow->setVisible(t.remove);
    _previous->setVisible(t.arrows);
    _next->setVisible(t.arrows);
    _position->setVisible(t.arrows);
    _position->setText(TextClip::displayCut(t.position));
}

void ShowForm::closeScreen() {
    if (auto* stack = PageStack::of(this); stack && stack->contains(this))
        stack->close(this);
}

// ---------------------------------------------------------------------------------------------
// Row list rules

QList<int> ShowForm::readRows(const QString& text) {
    return PelmoTableField::rowNumbers(text);
}

QString ShowForm::rowsText(const QList<int>& rows) {
    QStringList parts;
    for (int n : rows)
        parts << QString::number(n);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

int ShowForm::rowAfter(const QList<int>& rows, int current) {
    const qsizetype i = rows.indexOf(current);
    if (i < 0 || i + 1 >= rows.size())
        return rows.first();
    return rows.at(i + 1);
}

int ShowForm::rowBefore(const QList<int>& rows, int current) {
    const qsizetype i = rows.indexOf(current);
    if (i <= 0)
        return rows.last();
    return rows.at(i - 1);
}

ShowForm::Toolbar ShowForm::toolbarFor(const QList<int>& rows, const QString& currentRow,
                                       const QString& sql) {
    Toolbar t;
    t.add = sql.isEmpty();
    t.remove = sql.isEmpty();
    t.arrows = rows.size() >= 2;
    bool ok = false;
    const int current = currentRow.toInt(&ok);
    const int position = ok ? int(rows.indexOf(current)) + 1 : 0;
    t.position = QStringLiteral("%1/%2").arg(position).arg(rows.size());
    return t;
}

// ---------------------------------------------------------------------------------------------
// Services

QCoro::Task<> ShowForm::loadAllFormFields() {
    co_await FormEngine::loadAllFormFields();
}

QCoro::Task<> ShowForm::createFormFieldsOfADatasourcedRow(std::shared_ptr<PelmoTableField> tableField,
                                                          int rowNumber) {
    co_await FormEngine::createFormFieldsOfADatasourcedRow(std::move(tableField), rowNumber);
}

QCoro::Task<QList<QDomElement>> ShowForm::getFieldsInFillInfo(qint64 visitId, qint64 originalFormId) {
    QList<QDomElement> out;
    VisitDatabaseHandler visits;
    const std::optional<Visit> visit = co_await visits.getById(visitId);
    if (!visit || visit->fillInfo.value_or(QString()).isEmpty())
        co_return out;
    try {
        XmlDepth::check(*visit->fillInfo, QStringLiteral("fill information"));
    } catch (const PelmoError& e) {
        DebugLog::print(
            QStringLiteral("Fill information of visit %1 not applied: %2").arg(visitId).arg(e.message()));
        co_return out;
    }
    QDomDocument doc;
    if (!doc.setContent(*visit->fillInfo))
        co_return out;
    const QDomNodeList forms = doc.elementsByTagName(QStringLiteral("form"));
    QDomElement match;
    for (int i = 0; i < forms.size(); ++i) {
        const QDomElement form = forms.at(i).toElement();
        const QDomElement id = form.firstChildElement(QStringLiteral("formOriginalFormId"));
        if (id.isNull())
            break; // a form element without the id ends the search
        if (id.text() == QString::number(originalFormId)) {
            match = form;
            break;
        }
    }
    if (match.isNull())
        co_return out;
    const QDomElement fields = match.firstChildElement(QStringLiteral("fields"));
    for (QDomElement f = fields.firstChildElement(QStringLiteral("field")); !f.isNull();
         f = f.nextSiblingElement(QStringLiteral("field")))
        out << f;
    co_return out;
}

QCoro::Task<> ShowForm::raiseEvent(QString event, QString parentFieldId, QString currentRow) {
    const ShowFormArgs a = _args;
    try {
        co_await MobileActionExecutor::executeMobileActions(a.actionGuid, a.localId, a.formLinkId,
                                                            a.originalFormId, parentFieldId, currentRow,
                                                            a.visitId, event);
    } catch (...) {
        DebugLog::print(
            QStringLiteral("Error running the mobile actions of %1: %2").arg(event, currentErrorText()));
    }
}

// ---------------------------------------------------------------------------------------------
// Load pipeline

QCoro::Task<> ShowForm::initialise() {
    QPointer<ShowForm> self(this);
    const ShowFormArgs a = _args;
    const bool rowMode = bool(a.tableField);
    // Created busy so that a screen made while another loads shows the loading view at once.
    BusyScope busy(QStringLiteral("Inicializando campos..."));
    // Opened again, the form is judged again: earlier refusals of the instance go.
    if (!rowMode)
        FormSubmission::closeRefusals(a.localId);
    try {
        if (!rowMode && formModeStart())
            formModeStart()(this);
        if (rowMode)
            co_await rowLoad();
        else
            co_await formLoad();
        if (!self)
            co_return;
        const QString parent = rowMode
                                   ? a.tableField->realId
                                   : (a.parentFieldId.isEmpty() ? QStringLiteral("null") : a.parentFieldId);
        const QString event = rowMode ? QStringLiteral("onRowShow") : QStringLiteral("onFormShow");
        co_await raiseEvent(event, parent, a.currentRow);
        if (!self)
            co_return;
        co_await refreshAfterMobileActions();
        if (!self)
            co_return;
    } catch (...) {
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("Error loading form %1: %2").arg(a.originalFormId).arg(error));
        if (self) {
            _loadFailed = true;
            FormSubmission::showErrorNotice(QStringLiteral("No se pudo cargar el formulario: ") + error);
        }
    }
    busy.text(QStringLiteral("Finalizando..."));
    // The controls are built behind the loading view.
    if (self)
        co_await buildBody();
    if (self)
        co_await keepTurnEdits();
    busy.lower();
    if (!self)
        co_return;
    // What the load computed (restored, prefilled, set by the show event) is stored once now.
    co_await storeLoadedStates();
    if (!self)
        co_return;
    _loaded = true;
    refreshView();
    emit loadFinished();
}

Fields ShowForm::loadedFields() const {
    if (!_formModel)
        return {};
    Fields fields = _formModel->fields;
    for (const auto& field : _formModel->fields)
        fields << field->rowFields();
    return fields;
}

QCoro::Task<> ShowForm::keepTurnEdits() {
    QPointer<ShowForm> self(this);
    const QList<HandedTurns::Edit> edits = _turns->takeEdits();
    if (edits.isEmpty())
        co_return;
    const QSet<const BaseField*> own = withRows(_formModel ? _formModel->fields : Fields());
    for (const auto& edit : edits) {
        const auto field = edit.field.lock();
        if (!field || field->isDetached() || !own.contains(field.get()))
            continue;
        // Stored with the load's states, whether or not the load had set it up over the edit.
        _pristine.remove(field.get());
        co_await field->setProperty(edit.key, edit.value);
        if (!self)
            co_return;
    }
}

void ShowForm::notePristineStates() {
    _pristine.clear();
    for (const auto& field : loadedFields())
        if (!field->hasStoredRow())
            _pristine.insert(field.get(), {field, field->headMembers()});
}

QCoro::Task<> ShowForm::storeLoadedStates() {
    const Fields fields = loadedFields();
    const auto pristine = std::exchange(_pristine, {});
    StoreBatch batch;
    for (const auto& field : fields) {
        // A field without a row that nothing changed since its set-up from the definition needs
        // none: the next open sets it up the same way. Its first change stores it.
        if (!field->hasStoredRow() && !field->storedAfterEveryLoad()) {
            const auto it = pristine.constFind(field.get());
            if (it != pristine.cend() && it->first.lock() == field &&
                BaseField::sameMembers(field->headMembers(), it->second))
                continue;
        }
        co_await field->storeState();
    }
    batch.finish();
}

QCoro::Task<> ShowForm::formLoad() {
    QPointer<ShowForm> self(this);
    const ShowFormArgs a = _args;
    FormScreenBusy::progress(QStringLiteral("Inicializando campos..."));
    const qint64 personId = User::personId.value_or(-1);
    PersonDatabaseHandler people;
    const std::optional<Person> person = co_await people.getById(personId);
    if (!person) {
        OverlayNotice notice;
        notice.text = QStringLiteral("No se encontró ninguna persona con el ID: %1").arg(personId);
        notice.background = OverlayNotices::colorFor(NoticeKind::Error);
        notice.icon = QStringLiteral("cloud_download");
        OverlayNotices::showGlobal(notice);
        if (self) {
            _missingPerson = true;
            refreshView();
        }
        co_return;
    }
    co_await FormEngine::restoreFormContext(a.localId, a.actionGuid, a.formLinkId, a.originalFormId,
                                            a.visitId);
    FormModel model = co_await FormModel::loadFromXml(a.form, a.actionGuid, a.localId, a.formLinkId,
                                                      a.originalFormId, a.currentRow, a.visitId, person);
    if (!self)
        co_return;
    _formModel = model;
    const Fields fields = model.fields;
    const Turns turns = _turns;
    co_await runPass(fields, Pass::initialise, QStringLiteral("Inicializando campos ("), turns);
    co_await runPass(fields, Pass::datasources, QStringLiteral("Actualizando origenes de datos ("), turns,
                     BaseField::Sources::AndTables);
    co_await runPass(fields, Pass::calculated, QStringLiteral("Actualizando campos calculados ("), turns);
    co_await runPass(fields, Pass::validation, QStringLiteral("Validando campos ("), turns);
    co_await runPass(fields, Pass::visibility, QStringLiteral("Actualizando visibilidad ("), turns);
    if (!self)
        co_return;
    notePristineStates();
    if (a.isNew) {
        const QList<QDomElement> elements = co_await getFieldsInFillInfo(a.visitId, a.originalFormId);
        co_await prefill(fields, elements, turns);
    }
}

QCoro::Task<> ShowForm::rowLoad() {
    QPointer<ShowForm> self(this);
    const ShowFormArgs a = _args;
    auto tableField = a.tableField;
    FormScreenBusy::progress(QStringLiteral("Inicializando campos..."));
    FormModel model = co_await FormModel::loadFromXmlToTable(
        a.actionGuid, a.localId, a.formLinkId, a.originalFormId, a.currentRow, a.visitId, tableField,
        tableField->parentForm, tableField->properties.value(QStringLiteral("tableXML")));
    if (!self)
        co_return;
    _formModel = model;
    const Fields fields = model.fields;
    const Turns turns = _turns;
    co_await runPass(fields, Pass::initialise, QStringLiteral("Inicializando campos ("), turns);
    // A row counts only the fields with work in its sources pass.
    Fields sources;
    for (const auto& f : fields)
        if (f->readsSources(BaseField::Sources::DataSources))
            sources << f;
    for (int i = 0; i < sources.size(); ++i) {
        FormScreenBusy::progress(
            counted(QStringLiteral("Actualizando origenes de datos ("), i + 1, int(sources.size())));
        DebugLog::print(QStringLiteral("Updating field: ") + sources.at(i)->id);
        co_await sources.at(i)->sourcesPass(BaseField::Sources::DataSources);
        co_await HandedTurns::pace(turns);
    }
    co_await runPass(fields, Pass::calculated, QStringLiteral("Actualizando campos calculados ("), turns);
    co_await runPass(fields, Pass::validation, QStringLiteral("Validando campos ("), turns);
    co_await runPass(fields, Pass::visibility, QStringLiteral("Actualizando visibilidad ("), turns);
    if (!self)
        co_return;
    notePristineStates();
    if (a.isNew) {
        const QList<QDomElement> elements = co_await getFieldsInFillInfo(a.visitId, a.originalFormId);
        co_await prefill(fields, elements, turns);
    }
}

QCoro::Task<> ShowForm::refreshAfterMobileActions() {
    if (!_formModel)
        co_return;
    FormScreenBusy::progress(QStringLiteral("Actualizando después de acciones móviles..."));
    const Fields fields = _formModel->fields;
    const Turns turns = _turns;
    co_await runPass(fields, Pass::datasources, QString(), turns);
    co_await runPass(fields, Pass::calculated, QString(), turns);
    co_await runPass(fields, Pass::validation, QString(), turns);
    // Tables reload their rows here and set each row up again, naming table and row in the progress.
    for (const auto& field : fields) {
        co_await field->rowsPass();
        co_await HandedTurns::pace(turns);
    }
    co_await runPass(fields, Pass::visibility, QString(), turns);
}

// ---------------------------------------------------------------------------------------------
// Submission

QCoro::Task<> ShowForm::submitForm() {
    QPointer<ShowForm> self(this);
    // A form goes out whole: not while it loads.
    if (_isSubmitting || !_formModel || !_loaded)
        co_return;
    const ShowFormArgs a = _args;
    const FormModel model = *_formModel;
    _isSubmitting = true;
    refreshSendButton();
    // No total goes out that its rows do not add up to, whatever edit came last; counted before
    // the busy flag, so that what is sent is also what is stored.
    for (const auto& field : model.fields)
        if (auto t = std::dynamic_pointer_cast<PelmoTableField>(field))
            co_await t->rowsChanged();
    if (!self)
        co_return;
    {
        BusyScope busy(QStringLiteral("Validando..."));
        const Turns turns = _turns;
        (void)turns->takeEdits();
        // The checks hand the window turns; an edit of the form made in one may undo a check
        // already passed, so the checks start again after it.
        bool checked = false;
        while (!checked) {
            for (const auto& field : model.fields) {
                busy.text(QStringLiteral("Validando %1 %2...").arg(field->id, field->type));
                const ValidationResult result = co_await FormSubmission::validateWithTimeout(field);
                if (!result.isValid) {
                    QWidget* card = FormSubmission::showInvalidFieldNotice(result);
                    busy.text(QString());
                    busy.lower();
                    // A screen left while it validated has no card to keep.
                    if (self)
                        FormSubmission::keepRefusal(a.localId, card, this);
                    else
                        FormSubmission::closeNotices({card});
                    if (self) {
                        _isSubmitting = false;
                        refreshSendButton();
                    }
                    co_return;
                }
                co_await HandedTurns::pace(turns);
            }
            checked = !editsAny(turns->takeEdits(), model.fields);
        }
        busy.text(QString());
    }
    if (!self)
        co_return;
    // A control that never built its input answers for its field with the error its view shows.
    for (QWidget* w : std::as_const(_controls)) {
        auto* control = qobject_cast<FieldControl*>(w);
        const QString reason = control ? control->inputRefusal() : QString();
        if (reason.isEmpty())
            continue;
        QWidget* card = FormSubmission::showInvalidFieldNotice(
            ValidationResult(false, control->field().displayName(), reason));
        FormSubmission::keepRefusal(a.localId, card, this);
        _isSubmitting = false;
        refreshSendButton();
        co_return;
    }
    if (!_container.validate()) {
        _isSubmitting = false;
        refreshSendButton();
        co_return;
    }
    _container.save();

    bool failed = false;
    QString error;
    try {
        // The visit's id of now: a visit made on the device may have reached the server, and
        // taken its server id, while the form was open.
        const std::optional<qint64> movedTo = co_await FormInstanceDatabaseHandler::visitIdOf(a.localId);
        const qint64 visitId = movedTo.value_or(VisitReferences::current(a.visitId));
        VisitDatabaseHandler visits;
        const std::optional<Visit> visit = co_await visits.getById(visitId);
        const qint64 categoryId = visit ? visit->categoryId.value_or(-1) : -1;
        const qint64 posId = visit ? visit->posId.value_or(-1) : -1;
        std::optional<VisitCategory> category = co_await VisitCategoryDatabaseHandler::getById(categoryId);
        std::optional<PointOfSale> point = co_await PointOfSaleDatabaseHandler::getById(posId);
        const QString xml = co_await model.toFilledFormXml(visit, category, point, a.localId);
        if (xml.trimmed().isEmpty())
            throw PelmoError(QStringLiteral("el formulario no se pudo escribir"));
        const QString parent = a.parentFieldId.isEmpty() ? QStringLiteral("null") : a.parentFieldId;
        try {
            co_await MobileActionExecutor::executeMobileActions(a.actionGuid, a.localId, a.formLinkId,
                                                                a.originalFormId, parent, a.currentRow,
                                                                a.visitId, QStringLiteral("onFormSubmit"));
        } catch (...) {
            DebugLog::print(QStringLiteral("Error running onFormSubmit: ") + currentErrorText());
        }
        const qint64 linkId = a.form.formLinkId >= 0 ? a.form.formLinkId : a.formLinkId;
        co_await BackgroundFormSender::instance().send(a.form.formVersion, a.form.formName, linkId, xml,
                                                       a.localId);
        // The form is on its way: what refused its earlier attempts no longer holds.
        FormSubmission::closeRefusals(a.localId);
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    if (failed) {
        // Nothing went out: the instance stays as it was and the user can try again.
        DebugLog::print(QStringLiteral("Error submitting form %1: %2").arg(a.localId).arg(error));
        FormSubmission::showErrorNotice(QStringLiteral("No se pudo enviar el formulario: ") + error);
        if (self) {
            _isSubmitting = false;
            refreshSendButton();
        }
        co_return;
    }
    if (!self)
        co_return;
    try {
        if (a.form.canShare == 1)
            co_await captureAndShare();
        if (a.visitId != -1) {
            const std::optional<StateMachineLink> link =
                co_await StateMachineLinkDatabaseHandler::getByGUID(a.actionGuid);
            if (link && a.sendVisitStatusChange)
                co_await a.sendVisitStatusChange(*link);
        }
    } catch (...) {
        // The form is on its way already; what follows must not hold the screen open.
        DebugLog::print(
            QStringLiteral("Error after submitting form %1: %2").arg(a.localId).arg(currentErrorText()));
    }
    if (self)
        co_await leave();
}

QCoro::Task<> ShowForm::captureAndShare() {
    QPointer<ShowForm> self(this);
    const QString formName = _args.form.formName;
    const bool yes = co_await ask(this, QStringLiteral("shareDialog"), QStringLiteral("Compartir formulario"),
                                  QStringLiteral("Desea compartir este formulario?"), QStringLiteral("No"),
                                  QStringLiteral("Si"));
    if (!yes || !self)
        co_return;
    const QByteArray png = FormSubmission::capturePng(_body);
    if (png.isEmpty()) {
        DebugLog::print(QStringLiteral("Error capturing the form picture"));
        FormSubmission::showErrorNotice(QStringLiteral("No se pudo capturar la imagen del formulario"));
        co_return;
    }
    // A private directory (0700) of its own, removed when the share is done.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pelmo-share-XXXXXX"));
    if (!dir.isValid()) {
        FormSubmission::showErrorNotice(QStringLiteral("No se pudo capturar la imagen del formulario"));
        co_return;
    }
    const QString path = dir.filePath(
        QStringLiteral("screenshot-%1.png").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QString reason;
    if (!FileGate::write(path, png, &reason)) {
        DebugLog::print(QStringLiteral("Error saving the form picture: ") + reason);
        FormSubmission::showErrorNotice(QStringLiteral("No se pudo capturar la imagen del formulario"));
        co_return;
    }
    // The desktop saves a copy where the user chooses: a cancelled or failed copy is said.
    const bool shared = co_await Share::instance().shareFile(path, formName);
    if (!shared)
        Notices::show(QStringLiteral("No se compartio el formulario"), NoticeKind::Warning);
}

// ---------------------------------------------------------------------------------------------
// Leaving, deleting and rows

QCoro::Task<bool> ShowForm::willPop() {
    QPointer<ShowForm> self(this);
    // A form leaves whole: a back pressed while it loads takes effect once the load is done, so
    // that the load is stored whole and the exit's actions meet the whole form.
    if (!_loaded) {
        co_await nextSignal(this, &ShowForm::loadFinished);
        // One back is enough: the others pressed meanwhile end here.
        if (!self || !_loaded || _leaving)
            co_return false;
    }
    _leaving = true;
    co_await onWillPop();
    // The stack closes the screen next, on top: its controls go first, a group at a time.
    if (auto* stack = self ? PageStack::of(self) : nullptr; stack && stack->top() == self)
        co_await takeDownBody();
    // One that stays (a page came on top meanwhile) shows its fields again, built again if they went.
    if (self)
        QTimer::singleShot(0, self, [self] {
            if (!self)
                return;
            auto* stack = PageStack::of(self);
            if (!stack || !stack->contains(self))
                return;
            self->_leaving = false;
            if (self->_bodyState == Body::gone)
                self->_bodyState = Body::unbuilt;
            self->refreshView();
        });
    co_return true;
}

QCoro::Task<> ShowForm::onWillPop() {
    const ShowFormArgs a = _args;
    BusyScope busy(QStringLiteral("Actualizando..."));
    if (!a.tableField) {
        const QString parent = a.parentFieldId.isEmpty() ? QStringLiteral("null") : a.parentFieldId;
        co_await raiseEvent(QStringLiteral("onFormExit"), parent, a.currentRow);
    } else {
        auto t = a.tableField;
        t->markGridForRefresh();
        co_await t->rowsChanged();
        co_await raiseEvent(QStringLiteral("onRowExit"), t->realId, a.currentRow);
        co_await raiseEvent(QStringLiteral("onFormShow"), QStringLiteral("null"), QStringLiteral("-1"));
    }
}

QCoro::Task<> ShowForm::deleteForm() {
    QPointer<ShowForm> self(this);
    const ShowFormArgs a = _args;
    const bool yes =
        co_await ask(this, QStringLiteral("deleteFormDialog"), QStringLiteral("Borrar formulario"),
                     QStringLiteral("Esta seguro de borrar este formulario?"), QStringLiteral("Cancelar"),
                     QStringLiteral("Borrar"));
    if (!yes)
        co_return;
    const QString parent = a.parentFieldId.isEmpty() ? QStringLiteral("null") : a.parentFieldId;
    co_await raiseEvent(QStringLiteral("onFormDelete"), parent, a.currentRow);
    co_await FormInstance::deleteFormFromDevice(a.localId);
    if (self)
        co_await leave();
    MessageBar::showGlobal(QStringLiteral("El formulario ha sido borrado"),
                           QColor::fromRgba(MessageBar::defaultBackground), 4000);
}

QCoro::Task<> ShowForm::openRowScreen() {
    auto t = table();
    if (!t)
        co_return;
    ShowFormArgs next;
    next.form = t->parentForm;
    next.label = t->calculatedProperties.value(QStringLiteral("label"));
    next.tableField = t;
    next.localId = t->formInstanceId;
    next.actionGuid = t->actionGuid;
    next.formLinkId = t->formLinkId;
    next.originalFormId = t->originalFormId;
    next.parentFieldId = t->parentFieldId;
    next.currentRow = t->calculatedProperties.get(QStringLiteral("currentRow")).value_or(QStringLiteral("1"));
    next.visitId = t->visitId;
    next.sendVisitStatusChange = _args.sendVisitStatusChange;
    next.isNew = false;
    auto* screen = new ShowForm(std::move(next));
    screen->setChain(_chain);
    _replaced = true;
    if (auto* stack = PageStack::of(this); stack && stack->contains(this) && stack->top() == this) {
        stack->replace(screen);
    } else {
        _replaced = false;
        delete screen;
    }
}

QCoro::Task<> ShowForm::nextRow() {
    return stepRow(true);
}

QCoro::Task<> ShowForm::previousRow() {
    return stepRow(false);
}

QCoro::Task<> ShowForm::stepRow(bool forward) {
    QPointer<ShowForm> self(this);
    auto t = table();
    if (!t)
        co_return;
    co_await raiseEvent(QStringLiteral("onRowExit"), t->realId, _args.currentRow);
    const QList<int> rows = readRows(t->calculatedProperties.value(QStringLiteral("tableRows")));
    if (rows.isEmpty() || !self)
        co_return;
    const int current = currentRowOf(t).toInt();
    const int target = forward ? rowAfter(rows, current) : rowBefore(rows, current);
    co_await t->setProperty(QStringLiteral("currentRow"), QString::number(target));
    if (self)
        co_await openRowScreen();
}

QCoro::Task<> ShowForm::addRow() {
    QPointer<ShowForm> self(this);
    auto t = table();
    if (!t)
        co_return;
    co_await raiseEvent(QStringLiteral("onRowExit"), t->realId, _args.currentRow);
    QList<int> rows = readRows(t->calculatedProperties.value(QStringLiteral("tableRows")));
    int next = 0;
    for (int n : rows)
        next = std::max(next, n + 1);
    rows << next;
    co_await t->setProperty(QStringLiteral("tableRows"), rowsText(rows));
    co_await t->setProperty(QStringLiteral("currentRow"), QString::number(next));
    if (self)
        co_await openRowScreen();
}

QCoro::Task<> ShowForm::deleteRow() {
    QPointer<ShowForm> self(this);
    auto t = table();
    if (!t)
        co_return;
    BaseField::clearCache();
    co_await raiseEvent(QStringLiteral("onRowDelete"), t->realId, _args.currentRow);
    const QString current = currentRowOf(t);
    BaseField::deleteMatchingFields(t->actionGuid, t->formInstanceId, t->formLinkId, t->originalFormId,
                                    t->realId, current, t->visitId);
    FormFieldDatabaseHandler states;
    co_await states.deleteAllForRow(t->actionGuid, t->formInstanceId, t->formLinkId, t->originalFormId,
                                    current, t->visitId, t->realId);
    QList<int> rows = readRows(t->calculatedProperties.value(QStringLiteral("tableRows")));
    bool ok = false;
    const int number = current.toInt(&ok);
    const qsizetype place = ok ? rows.indexOf(number) : -1;
    if (place >= 0)
        rows.removeAt(place);
    co_await t->setProperty(QStringLiteral("tableRows"), rowsText(rows));
    t->markGridForRefresh();
    co_await t->rowsChanged();
    if (!rows.isEmpty()) {
        const int shown = place >= 0 && place < rows.size() ? rows.at(place) : rows.first();
        co_await t->setProperty(QStringLiteral("currentRow"), QString::number(shown));
        if (self)
            co_await openRowScreen();
        co_return;
    }
    co_await t->setProperty(QStringLiteral("currentRow"), QStringLiteral("-1"));
    if (self)
        co_await leave();
}
