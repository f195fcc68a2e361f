/*
 * Builds the configuration screen as a scrolling column of white blocks and runs the work behind
 * them: the first download, the choice of server environment and the sign-out. The download's
 * state lives in a shared InitialDownload, whose changed signal makes refreshDownloadSection
 * redraw the section, so the widgets hold no state of their own there. The button, the environment
 * choice and the two checks for a refused device all end in signOut, which wipes the local store
 * before it touches anything else and lets one run at a time through _signingOut. Because the form
 * can be destroyed during a co_await, the coroutines hold a QPointer to it and test that before
 * they use members again. The constructor must build the blocks before it calls the refresh
 * methods, as these write to the widgets without checking them.
 */
#include "screens/shell/configuration_form.h"
#include "core/signal_wait.h"

#include "controls/formula_flags.h"
#include "core/debug_log.h"
#include "core/environments.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "records/person.h"
#include "records/upload_kinds.h"
#include "screens/shell/login_page.h"
#include "screens/shell/query_screen.h"
#include "screens/shell/terms_dialog.h"
#include "store/color_helper.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/logo_helper.h"
#include "store/user.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/emergency_config_section.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The same red is written out again in the style sheet of _signOutError, in the formula text and
// in the message bar of signOut, so a change here does not reach those.
const QColor kRed(218, 10, 10);
const QColor kLinkBlue(30, 136, 229);

// The label is usually made without a parent; the layout it is added to gives it one, and with it
// an owner. Word wrap is on for every label made here, so a caller that needs one line, as the
// rows of buildAbout do, has to switch it off again.
QLabel* label(const QString& text, int size = 14, bool bold = false, QWidget* parent = nullptr) {
    auto* l = new PlainLabel(text, parent);
    l->setFont(Theme::font(size, bold));
    l->setWordWrap(true);
    return l;
}

// A small picture beside a heading.
QLabel* iconLabel(const QString& icon, int size) {
    auto* l = new PlainLabel;
    l->setPixmap(Theme::icon(QStringLiteral("icons/") + icon).pixmap(QSize(size, size)));
    l->setFixedSize(size, size);
    return l;
}

// A row of a picture, a gap of 8 and a text.
QWidget* iconAndText(const QString& icon, int iconSize, QLabel* text) {
    // The stretch of 1 gives the text the width left over by the fixed-size picture, so a long
    // heading wraps beside it.
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(iconLabel(icon, iconSize));
    row->addWidget(text, 1);
    return w;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #d0d0d0;"));
    return line;
}

// A modal question answered by one of its buttons; false when closed any other way.
QCoro::Task<bool> ask(QWidget* parent, const QString& objectName, const QString& title, QWidget* content,
                      const QString& cancelText, const QString& acceptText, const QString& acceptIcon = {}) {
    // The dialog deletes itself when closed, so it is held by a QPointer. It is opened without an
    // event loop of its own: open() returns at once and the coroutine sleeps until finished
    // arrives.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(TextClip::displayCut(title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    // The layout puts the content under the dialog, so it is deleted along with it. Callers hand
    // over a widget without a parent and must not use it after the answer.
    layout->addWidget(content);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* cancel = buttons->addButton(TextClip::displayCut(cancelText), QDialogButtonBox::RejectRole);
    auto* accept = buttons->addButton(TextClip::displayCut(acceptText), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    accept->setObjectName(QStringLiteral("accept"));
    if (!acceptIcon.isEmpty()) {
        accept->setIcon(Theme::icon(QStringLiteral("icons/") + acceptIcon));
        accept->setIconSize(QSize(18, 18));
    }
    accept->setStyleSheet(
        QStringLiteral("background: #D32F2F; color: white; font-weight: bold; padding: 4px 10px;"));
    // Enter must never confirm a loss of data: Cancel is the default and has the focus.
    accept->setAutoDefault(false);
    accept->setDefault(false);
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setModal(true);
    dialog->open();
    cancel->setFocus(Qt::OtherFocusReason);
    // The answer is kept outside the dialog because the dialog may be gone when the coroutine
    // resumes. It starts as Rejected, so only a real accept turns it into true. The lambda shares
    // ownership, which keeps the number valid however long the connection lives.
    auto result = std::make_shared<int>(QDialog::Rejected);
    // Connected before the wait below: Qt calls slots in the order they were connected, so the
    // result is stored before the coroutine wakes up and reads it.
    QObject::connect(dialog.data(), &QDialog::finished, [result](int r) { *result = r; });
    co_await nextSignal(dialog.data(), &QDialog::finished);
    co_return *result == QDialog::Accepted;
}

} // namespace

// Puts the bar, the hidden error line and the scrolling blocks together, then fills them from the
// current state. With autoStart false init() is not run, and then the version stays empty and no
// download begins by itself.
ConfigurationForm::ConfigurationForm(QWidget* parent, bool autoStart)
    : QWidget(parent), _download(InitialDownload::forScreen()) {
    setObjectName(QStringLiteral("ConfigurationForm"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _bar = new AppBar(QStringLiteral("Configuracion"), this);
    _bar->setBarHeight(50);
    _bar->setBackground(CustomAppBar::getConnectionBackgroundColor());
    QToolButton* logoutButton = _bar->addIconAction(QStringLiteral("logout_white"), QStringLiteral("logout"));
    logoutButton->setObjectName(QStringLiteral("logoutButton"));
    connect(logoutButton, &QToolButton::clicked, this,
            [this] { Guarded::start(logout(), QStringLiteral("logout")); });
    outer->addWidget(_bar);

    // Stays above the scroll area, so a failed sign-out is visible wherever the user has scrolled.
    // signOut fills and shows it, and signOutError reads it back.
    _signOutError = label(QString(), 14, true);
    _signOutError->setObjectName(QStringLiteral("signOutError"));
    _signOutError->setStyleSheet(QStringLiteral("color: rgb(218,10,10); background: white; padding: 8px;"));
    _signOutError->hide();
    outer->addWidget(_signOutError);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new FilledBackground(QColor(245, 245, 245));
    column->setObjectName(QStringLiteral("configColumn"));
    auto* blocks = new QVBoxLayout(column);
    blocks->setContentsMargins(15, 15, 15, 15);
    blocks->setSpacing(8);
    blocks->addWidget(block(buildAbout()));
    // The row counts sit right under the download section, without a gap.
    auto* downloadPair = new QWidget;
    auto* pairLayout = new QVBoxLayout(downloadPair);
    pairLayout->setContentsMargins(0, 0, 0, 0);
    pairLayout->setSpacing(0);
    pairLayout->addWidget(block(buildDownloadSection()));
    // Hidden explicitly from the start, because refreshDownloadSection takes the change from
    // hidden to shown as its sign to load the counts.
    _rowCountsBlock = block(buildRowCounts());
    _rowCountsBlock->hide();
    pairLayout->addWidget(_rowCountsBlock);
    blocks->addWidget(downloadPair);
    blocks->addWidget(block(buildFormulaToggle()));
    blocks->addWidget(block(buildQueryEntry()));
    blocks->addWidget(block(new EmergencyConfigSection));
    blocks->addWidget(block(buildServer()));
    blocks->addStretch(1);
    _scroll->setWidget(column);
    outer->addWidget(_scroll, 1);

    // Progress, errors and the row count switch all reach the screen through this one signal. The
    // direct call after it is needed because a download taken over from an earlier screen may
    // already be running, and its state must show before its next signal.
    connect(_download, &InitialDownload::changed, this, &ConfigurationForm::refreshDownloadSection);
    refreshDownloadSection();
    refreshFormulaToggle();
    refreshServer();
    // Started once the screen has its place on the stack: a sign-out inside the constructor would
    // put the login screen under this one.
    if (autoStart)
        QTimer::singleShot(0, this, [this] { Guarded::start(init(), QStringLiteral("configuration init")); });
}

ConfigurationForm::~ConfigurationForm() {
    // Leaving the screen does not stop its download: the download goes when it has ended.
    _download->release();
}

// Wraps a section in the white box shared by the whole column. The box takes ownership of the
// content, and its caller has to put the box itself into a layout.
QWidget* ConfigurationForm::block(QWidget* content) {
    auto* box = new FilledBackground(Qt::white);
    box->setObjectName(QStringLiteral("whiteBlock"));
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(5, 5, 5, 5);
    l->addWidget(content);
    return box;
}

// The device id and the owner show what User holds at this moment, which may still be empty;
// init() sets them again after it has loaded the stored preferences. The version is filled in by
// init() alone.
QWidget* ConfigurationForm::buildAbout() {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    auto* title = label(QStringLiteral("App Pelmora"), 16, true);
    title->setContentsMargins(0, 10, 0, 10);
    l->addWidget(title);
    l->addWidget(divider());
    // The pointer is taken by reference, so each call stores the new value label straight into the
    // member it is given. The value gets the stretch and wraps, while the name keeps its one line.
    auto row = [&](const QString& name, QLabel*& value) {
        auto* r = new QHBoxLayout;
        auto* n = label(name);
        n->setWordWrap(false);
        r->addWidget(n, 0, Qt::AlignTop);
        value = label(QString());
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        r->addWidget(value, 1, Qt::AlignTop);
        l->addLayout(r);
    };
    row(QStringLiteral("Version:"), _versionValue);
    row(QStringLiteral("ID del dispositivo:"), _deviceValue);
    row(QStringLiteral("Asociado con:"), _ownerValue);
    _versionValue->setObjectName(QStringLiteral("versionValue"));
    _ownerValue->setObjectName(QStringLiteral("ownerValue"));
    _deviceValue->setText(TextClip::displayCut(User::deviceId.value_or(QString())));
    _ownerValue->setText(TextClip::displayCut(User::ownerNameAndCompany.value_or(QString())));
    l->addWidget(label(QString()));
    // The "terms" target is no real address. QLabel does not open links by itself unless told to,
    // so the click only emits linkActivated, which opens the dialog.
    auto* terms =
        label(QStringLiteral("Ver <a href=\"terms\" style=\"color:#1E88E5\">terminos y condiciones</a>"));
    terms->setTextFormat(Qt::RichText);
    connect(terms, &QLabel::linkActivated, this, [this] { TermsDialog::open(this); });
    l->addWidget(terms);
    return w;
}

QWidget* ConfigurationForm::buildDownloadSection() {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    auto* header = new QHBoxLayout;
    _syncTitle = label(QString(), 16, true);
    _syncTitle->setObjectName(QStringLiteral("syncTitle"));
    header->addWidget(_syncTitle, 1);
    _syncButton = new QToolButton;
    _syncButton->setObjectName(QStringLiteral("syncButton"));
    _syncButton->setToolTip(QStringLiteral("sync"));
    _syncButton->setIcon(Theme::icon(QStringLiteral("icons/download")));
    _syncButton->setIconSize(QSize(22, 22));
    _syncButton->setAutoRaise(true);
    // The button is disabled and hidden during a download, but the state is asked again here so
    // that a late click cannot start a second one. The row counts are switched off first, since
    // they would describe the store as it was before the download.
    connect(_syncButton, &QToolButton::clicked, this, [this] {
        if (_download->isSyncing())
            return;
        _download->setShowRowCounts(false);
        Guarded::start(runSync(QString(), QString()), QStringLiteral("sync"));
    });
    header->addWidget(_syncButton);
    // While the download runs, a small spinner stands where the button was.
    _syncSpinner = new ProgressCircle(20, 2, Qt::black);
    _syncSpinner->setObjectName(QStringLiteral("syncSpinner"));
    _syncSpinner->hide();
    header->addWidget(_syncSpinner);
    _countsButton = new QToolButton;
    _countsButton->setObjectName(QStringLiteral("countsButton"));
    _countsButton->setToolTip(QStringLiteral("ver"));
    _countsButton->setIcon(Theme::icon(QStringLiteral("icons/list_numbered")));
    _countsButton->setIconSize(QSize(22, 22));
    _countsButton->setAutoRaise(true);
    // The switch is a flag of the download, not of the form. Nothing is shown here directly:
    // refreshDownloadSection reads the flag and shows or hides the block.
    connect(_countsButton, &QToolButton::clicked, this,
            [this] { _download->setShowRowCounts(!_download->showRowCounts()); });
    header->addWidget(_countsButton);
    l->addLayout(header);
    l->addWidget(divider());
    _syncText = label(QString());
    l->addWidget(_syncText);
    l->addSpacing(10);
    _statusList = new QListWidget;
    _statusList->setObjectName(QStringLiteral("statusList"));
    _statusList->setFixedHeight(100);
    _statusList->setStyleSheet(
        QStringLiteral("QListWidget { background: rgb(247,247,247); border: none; margin: 5px; }"));
    l->addWidget(_statusList);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("syncProgress"));
    // QProgressBar counts in whole numbers, so the fraction from the download is spread over 1000
    // steps.
    _progress->setRange(0, 1000);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(2);
    _progress->setStyleSheet(
        QStringLiteral(
            "QProgressBar { background: white; border: none; } QProgressBar::chunk { background: %1; }")
            .arg(ColorHelper::hexToColor(ColorHelper::strColor()).name()));
    l->addWidget(_progress);
    _syncMessage = label(QString(), 14, true);
    _syncMessage->setObjectName(QStringLiteral("syncMessage"));
    l->addWidget(_syncMessage);
    return w;
}

QWidget* ConfigurationForm::buildRowCounts() {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("rowCounts"));
    auto* l = new QVBoxLayout(w);
    l->addWidget(
        label(QStringLiteral("La siguiente es la informacion que se encuentra cargada en el dispositivo. Si "
                             "necesitas descargar una entidad haz clic sobre la entidad deseada.")));
    _rowCountsLines = new QVBoxLayout;
    l->addLayout(_rowCountsLines);
    return w;
}

// Redraws the section from the download's state alone, so it can be called at any time and any
// number of times. While syncing, the spinner replaces both buttons and the list is shown; after
// errors the list stays so they can be read; otherwise only the closing message is left, and only
// if a sync was started.
void ConfigurationForm::refreshDownloadSection() {
    const bool syncing = _download->isSyncing();
    const bool errors = _download->hasErrors();
    _syncTitle->setText(syncing ? QStringLiteral("Preparando...") : QStringLiteral("Prepara tu dispositivo"));
    _syncButton->setEnabled(!syncing);
    _syncButton->setVisible(!syncing);
    _syncSpinner->setVisible(syncing);
    _countsButton->setVisible(!syncing);
    _syncText->setText(
        syncing ? QStringLiteral("Estamos preparando tu dispositivo... por favor espera.")
                : QStringLiteral(
                      "Al preparar tu dispositivo descargas la información que necesitas para hacer tu "
                      "trabajo (en "
                      "particular si necesitas trabajar en modo offline).\n\nLa descarga de información es "
                      "un proceso "
                      "que realizas solo una vez. Una vez completada, no necesitarás repetirla regularmente. "
                      "Recomendamos repetir este proceso solo si se te solicita preparar tu dispositivo "
                      "nuevamente."
                      "\n\nLa descarga de informacion solo baja informacion a tu dispositivo. Este proceso "
                      "no envía "
                      "ninguna información adicional a la nube, ya que el envio de los datos de tu "
                      "dispositivo ocurre "
                      "de manera automática e independiente."));
    const bool showList = syncing || errors;
    _statusList->setVisible(showList);
    _progress->setVisible(showList);
    // The list is rebuilt from nothing on each change, which keeps it equal to entityStatus
    // without tracking single lines. It also loses the scroll position, hence the jump to the
    // newest line below.
    _statusList->clear();
    for (const auto& s : _download->entityStatus()) {
        auto* item = new QListWidgetItem(TextClip::displayCut(s.name + QLatin1Char(' ') + s.text));
        // The colour depends on the whole download: one error turns all lines red, not just the
        // line of the entity that failed.
        item->setForeground(errors ? kRed : QColor(Qt::black));
        _statusList->addItem(item);
    }
    _statusList->scrollToBottom();
    // Adding 0.5 before the cut to int rounds to the nearest step: a progress of 0.3337 gives
    // 333.7 + 0.5 = 334.2, shown as 334.
    _progress->setValue(int(_download->progress() * 1000 + 0.5));
    _syncMessage->setVisible(!showList && _download->syncStarted());
    _syncMessage->setText(TextClip::displayCut(_download->syncMessage()));
    if (_rowCountsBlock) {
        // isHidden tells whether the block itself was hidden, even if the window is not on screen
        // yet; isVisible would also depend on the parents. The counts are queried only when the
        // block goes from hidden to shown, so the many changes during a download do not each start
        // a query.
        const bool wasShown = !_rowCountsBlock->isHidden();
        _rowCountsBlock->setVisible(_download->showRowCounts());
        if (!wasShown && _download->showRowCounts())
            Guarded::start(refreshRowCounts(), QStringLiteral("row counts"));
    }
}

// Loads the counts and replaces the lines with one button per entity. An error takes the place of
// the lines, so old counts are not left standing as if they were current.
QCoro::Task<> ConfigurationForm::refreshRowCounts() {
    QPointer<ConfigurationForm> self(this);
    // Numbers the calls so that only the latest may write. If the block is closed and opened again
    // while request 1 is waiting, request 2 starts; when 1 returns it finds _rowCountRequest at 2
    // and leaves, and the lines are not added twice.
    const int request = ++_rowCountRequest;
    QList<RowCountItem> items;
    QString error;
    try {
        items = co_await _download->getEntityRowCounts();
    } catch (...) {
        error = currentErrorText();
    }
    if (!self || request != self->_rowCountRequest)
        co_return;
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both have to be deleted here.
    while (QLayoutItem* item = _rowCountsLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!error.isEmpty()) {
        _rowCountsLines->addWidget(label(QStringLiteral("Error: ") + error));
        co_return;
    }
    for (const RowCountItem& item : items) {
        // "&" would turn into a keyboard mnemonic ("In&Out"): doubled, it shows as itself.
        QString text = item.name + QStringLiteral(" (") + QString::number(item.count) + QLatin1Char(')');
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* line = new QPushButton(TextClip::displayCut(text));
        line->setObjectName(QStringLiteral("rowCountLine"));
        line->setIcon(Theme::icon(QStringLiteral("icons/download_blue")));
        line->setIconSize(QSize(20, 20));
        line->setFlat(true);
        line->setCursor(Qt::PointingHandCursor);
        line->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; text-align: left; margin: 8px; border: none; "
                           "border-bottom: 1px dashed %1; }")
                .arg(kLinkBlue.name()));
        // Copied, because the click comes long after the loop and its list are gone.
        const QString name = item.name;
        const QString id = item.strDatasourceId;
        // An entity with a datasource id is downloaded by that id and one without it by its name,
        // so exactly one of the two arguments is passed. The sync button passes both empty, which
        // names no single entity.
        connect(line, &QPushButton::clicked, this, [this, name, id] {
            if (id.isEmpty())
                Guarded::start(runSync(name, QString()), QStringLiteral("sync"));
            else
                Guarded::start(runSync(QString(), id), QStringLiteral("sync"));
        });
        _rowCountsLines->addWidget(line);
    }
}

// The strings are taken by value: they live in the coroutine's frame and stay valid during the
// wait, whereas references to the caller's temporaries would not.
QCoro::Task<> ConfigurationForm::runSync(QString specificEntity, QString strDatasourceId) {
    co_await _download->sync(specificEntity, strDatasourceId);
}

QWidget* ConfigurationForm::buildFormulaToggle() {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Ver información detallada en formularios"), 16, true), 1);
    _formulaButton = new QToolButton;
    _formulaButton->setObjectName(QStringLiteral("formulaToggle"));
    _formulaButton->setCheckable(true);
    _formulaButton->setAutoRaise(true);
    _formulaButton->setIconSize(QSize(35, 35));
    // A checkable button flips its own state on a click. The member _showFormulas is what counts,
    // and refreshFormulaToggle sets the button to it again, so the two cannot drift apart.
    connect(_formulaButton, &QToolButton::clicked, this,
            [this] { Guarded::start(toggleShowFormulas(), QStringLiteral("show formulas")); });
    header->addWidget(_formulaButton);
    l->addLayout(header);
    l->addWidget(divider());
    _formulaText = label(QString());
    _formulaText->setObjectName(QStringLiteral("formulaText"));
    _formulaText->setTextFormat(Qt::RichText);
    l->addWidget(_formulaText);
    return w;
}

// Brings button, icon, tooltip and text in line with _showFormulas. It changes no setting, so
// init() can use it for the stored value and toggleShowFormulas for a new one.
void ConfigurationForm::refreshFormulaToggle() {
    _formulaButton->setChecked(_showFormulas);
    _formulaButton->setIcon(
        Theme::icon(_showFormulas ? QStringLiteral("icons/toggle_on") : QStringLiteral("icons/toggle_off")));
    _formulaButton->setToolTip(_showFormulas ? QStringLiteral("ON") : QStringLiteral("OFF"));
    // shown text: the program's own markup
    _formulaText->setText(
        QStringLiteral("Esta opción te permite mostar/ocultar las propiedades de los campos en los "
                       "formularios. Actualmente las propiedades estan") +
        (_showFormulas ? QStringLiteral("<b style=\"color:rgb(218,10,10)\"> visibles.</b>")
                       : QStringLiteral("<b style=\"color:black\"> ocultas.</b>")));
}

QCoro::Task<> ConfigurationForm::toggleShowFormulas() {
    QPointer<ConfigurationForm> self(this);
    _showFormulas = !_showFormulas;
    // The member may be flipped again by another click during the wait below. This copy makes sure
    // that what this call stores is also what it applies to the forms.
    const bool value = _showFormulas;
    refreshFormulaToggle();
    co_await User::setShowFormulasInForms(value);
    FormulaFlags::setAll(value);
    if (setShowFieldDetails)
        setShowFieldDetails(value);
}

QWidget* ConfigurationForm::buildQueryEntry() {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Consultar informacion del dispositivo"), 16, true), 1);
    auto* open = new QToolButton;
    open->setObjectName(QStringLiteral("openQuery"));
    open->setIcon(Theme::icon(QStringLiteral("icons/search_in_page")));
    open->setIconSize(QSize(20, 20));
    open->setAutoRaise(true);
    connect(open, &QToolButton::clicked, this, &ConfigurationForm::openQueryDatabase);
    header->addWidget(open);
    l->addLayout(header);
    l->addWidget(divider());
    l->addWidget(label(
        QStringLiteral("Esta opción te permite realizar consultas a la base de datos local. Esta opción esta "
                       "diseñada para los desarrolladores de tu compañia.")));
    return w;
}

void ConfigurationForm::openQueryDatabase() {
    // Outside a page stack there is nowhere to open the query screen, and the click does nothing.
    if (auto* stack = PageStack::of(this))
        stack->open(new QueryScreen());
}

// Builds the server block with the options folded away. The stored environment is read in the
// background, so the block is returned before the choice can be used.
QWidget* ConfigurationForm::buildServer() {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    auto* header = new QHBoxLayout;
    header->addWidget(iconAndText(QStringLiteral("power"), 20, label(QStringLiteral("Servidor"), 16, true)),
                      1);
    _serverEdit = new QToolButton;
    _serverEdit->setObjectName(QStringLiteral("serverEdit"));
    _serverEdit->setIconSize(QSize(22, 22));
    _serverEdit->setAutoRaise(true);
    connect(_serverEdit, &QToolButton::clicked, this, [this] {
        _showServerOptions = !_showServerOptions;
        refreshServer();
        if (_showServerOptions) {
            QPointer<ConfigurationForm> self(this);
            // The box has only just been made visible and the longer text needs room too. The new
            // layout is worked out when the event loop runs, so scrolling at once would aim at the
            // old positions.
            QTimer::singleShot(100, this, [self] {
                if (self)
                    self->_scroll->ensureWidgetVisible(self->_serverChoice);
            });
        }
    });
    header->addWidget(_serverEdit);
    l->addLayout(header);
    l->addWidget(divider());
    _serverText = label(QString());
    _serverText->setTextFormat(Qt::RichText);
    l->addWidget(_serverText);
    _serverChoice = new QComboBox;
    _serverChoice->setObjectName(QStringLiteral("serverChoice"));
    for (const auto& env : Environments::all())
        _serverChoice->addItem(TextClip::displayCut(env.name));
    // activated is emitted only when the user picks an entry, not when the program sets one. That
    // is why setCurrentText can put the old environment back without starting another change.
    connect(_serverChoice, &QComboBox::activated, this, [this](int index) {
        Guarded::start(chooseEnvironment(_serverChoice->itemText(index)), QStringLiteral("environment"));
    });
    l->addWidget(_serverChoice);
    // Locked until _environment is known, as chooseEnvironment compares the pick with it; before
    // that, picking the environment already in use would look like a change.
    _serverChoice->setEnabled(false);
    // The form is passed as a parameter and not captured: parameters are copied into the
    // coroutine's frame, while captures belong to the lambda object, which is gone once this
    // function returns.
    auto load = [](QPointer<ConfigurationForm> self) -> QCoro::Task<> {
        auto* prefs = co_await DatabasePreferences::getInstance();
        if (!self)
            co_return;
        // A device where no environment was ever stored counts as being on production.
        self->_environment =
            prefs->getString(QStringLiteral("environment")).value_or(Environments::production);
        // The name goes through the same displayCut as the entries did, because the box selects an
        // entry only if the text matches.
        self->_serverChoice->setCurrentText(TextClip::displayCut(self->_environment));
        self->_serverChoice->setEnabled(true);
    };
    Guarded::start(load(QPointer<ConfigurationForm>(this)), QStringLiteral("environment"));
    return w;
}

// Shows the short hint or the full warning with the choice, depending on _showServerOptions.
// Folding the options away does not undo anything, as a pick takes effect at once.
void ConfigurationForm::refreshServer() {
    _serverEdit->setIcon(
        Theme::icon(_showServerOptions ? QStringLiteral("icons/edit_off") : QStringLiteral("icons/edit")));
    _serverChoice->setVisible(_showServerOptions);
    if (!_showServerOptions) {
        _serverText->setText(QStringLiteral("Cambia el ambiente de conexion."));
        return;
    }
    _serverText->setText(QStringLiteral(
        "Selecciona a donde deseas conectar este dispositivo.<br><b>Produccion.</b> Es la conexion que "
        "normalmente usarias. No la cambies a menos que estes seguro de lo que estas haciendo.<br>"
        "<b>Pruebas.</b> Usada para realizar pruebas.<br><br><span style=\"color:red\">Al cambiar de "
        "ambiente, se perderá toda la informacion en el dispositivo, se cerrará la sesion y deberás "
        "autenticarte nuevamente.</span><br>"));
}

// Adds up the unsent records of the upload kinds, one query after the other. If one query throws,
// the whole count is given up and the exception goes to the caller.
QCoro::Task<int> ConfigurationForm::pendingRecordCount() {
    int n = 0;
    for (const UploadKind& kind : UploadKinds::all())
        n += co_await kind.countUnsent();
    co_return n;
}

// Changing the environment means signing out, since the local data belong to the old servers. When
// there are unsent records the user is asked first. The box already shows the new name when this
// starts, so each way out that keeps the old environment has to set it back.
QCoro::Task<> ConfigurationForm::chooseEnvironment(QString name) {
    QPointer<ConfigurationForm> self(this);
    // The environment in use: nothing to change, nothing to lose.
    if (name == _environment || _signingOut)
        co_return;
    int pending = 0;
    try {
        pending = co_await pendingRecordCount();
    } catch (...) {
        DebugLog::print(QStringLiteral("Error counting pending records: ") + currentErrorText());
    }
    if (!self)
        co_return;
    if (pending > 0) {
        auto* text =
            label(QStringLiteral("Hay %1 registros sin enviar en el dispositivo. Si cambias de ambiente se "
                                 "perderán. ¿Deseas cambiar de ambiente?")
                      .arg(pending));
        text->setObjectName(QStringLiteral("pendingWarning"));
        // The form may be destroyed while the question is open, so self is tested before the
        // answer is used.
        const bool go = co_await ask(this, QStringLiteral("environmentDialog"), QStringLiteral("ADVERTENCIA"),
                                     text, QStringLiteral("Cancelar"), QStringLiteral("Cambiar"));
        if (!self)
            co_return;
        if (!go) {
            _serverChoice->setCurrentText(TextClip::displayCut(_environment));
            co_return;
        }
    }
    // The addresses change only once the store was wiped: a failed sign-out keeps the session
    // on the environment its data came from.
    const std::optional<ServerEnvironment> chosen = Environments::byName(name);
    const bool signedOut = co_await signOut(chosen);
    // False also comes back when another sign-out was already running. After a success the box
    // needs no change, as it shows the name that was picked.
    if (self && !signedOut)
        _serverChoice->setCurrentText(TextClip::displayCut(_environment));
}

// Without an environment signOut leaves the stored addresses as they are, so the next login goes
// to the same servers.
QCoro::Task<bool> ConfigurationForm::closeSessionAndGoToLogin() {
    const std::optional<ServerEnvironment> none;
    co_return co_await signOut(none);
}

// Stops a running download, wipes the store, writes the new environment if there is one, forgets
// the session and the logos, and shows the login page. The result is true only after the store was
// wiped and these steps were done; false means that the wipe failed or that a sign-out was already
// under way.
QCoro::Task<bool> ConfigurationForm::signOut(std::optional<ServerEnvironment> environment) {
    QPointer<ConfigurationForm> self(this);
    if (_signingOut)
        co_return false;
    _signingOut = true;
    // Looked up before the first wait: if the form is destroyed meanwhile, the stack can no longer
    // be found through it, yet the login page still has to appear there.
    QPointer<PageStack> stack = PageStack::of(this);
    QPointer<InitialDownload> download = InitialDownload::running();
    // A download still running would write into the wiped store: it stops at its next entity.
    if (download && download->isSyncing()) {
        // The stop is a request, so the state is checked again after each change. The download may
        // delete itself when it ends, which clears the QPointer and ends the loop as well.
        download->requestStop();
        while (download && download->isSyncing())
            co_await nextSignal(download.data(), &InitialDownload::changed);
    }
    // The wipe comes first because it can fail. Up to here neither the addresses nor the session
    // nor the logos were touched, so returning after an error leaves the user signed in as before.
    try {
        co_await DatabaseHandler::deleteDatabaseFromDevice();
    } catch (...) {
        const QString text = QStringLiteral("No se pudo cerrar la sesión: ") + currentErrorText();
        DebugLog::print(text);
        if (self) {
            // Released so that the user can try again; left set, every later attempt on this form
            // would return false at once.
            _signingOut = false;
            _signOutError->setText(TextClip::displayCut(text));
            _signOutError->show();
        }
        // Shown globally as well, because the form with its own error line may no longer exist.
        MessageBar::showGlobal(text, QColor(218, 10, 10));
        co_return false;
    }
    if (environment) {
        auto* prefs = co_await DatabasePreferences::getInstance();
        // One commit: the environment's name never points at another's servers.
        const DatabasePreferences::Values chosen{{QStringLiteral("environment"), environment->name},
                                                 {QStringLiteral("serverUrl"), environment->serverUrl},
                                                 {QStringLiteral("initUrl"), environment->configInitUrl}};
        co_await prefs->setAll(chosen);
        if (self)
            _environment = environment->name;
    }
    co_await LoginPage::forgetSession();
    co_await LogoHelper::deleteLogos();
    if (self) {
        _signingOut = false;
        // The stack that holds the screen now (it may have been pushed after the sign-out began).
        if (PageStack* holder = PageStack::of(this))
            stack = holder;
    }
    // makeLoginPage, when set, supplies the page instead of the standard one. The reset comes
    // last, after the form's members were used, because it replaces the pages and this form may be
    // among them.
    if (stack)
        stack->reset(makeLoginPage ? makeLoginPage() : new LoginPage());
    co_return true;
}

// isHidden looks only at the label's own state, so the text is also returned when the window
// itself is not on screen; without a failed sign-out it is empty.
QString ConfigurationForm::signOutError() const {
    return _signOutError->isHidden() ? QString() : _signOutError->text();
}

// Gives the status lines as they are shown, top to bottom, joined by line breaks; an empty list
// gives an empty string.
QString ConfigurationForm::statusText() const {
    QStringList lines;
    for (int i = 0; i < _statusList->count(); ++i)
        lines << _statusList->item(i)->text();
    return lines.join(QLatin1Char('\n'));
}

// Asks for confirmation with a warning about unsent data, then signs out. It does not count the
// pending records as chooseEnvironment does, so the warning appears each time.
QCoro::Task<> ConfigurationForm::logout() {
    QPointer<ConfigurationForm> self(this);
    auto* content = new QWidget;
    auto* l = new QVBoxLayout(content);
    auto* title = label(QStringLiteral("ADVERTENCIA"), 16, true);
    title->setStyleSheet(QStringLiteral("color: red;"));
    l->addWidget(iconAndText(QStringLiteral("warning_red"), 28, title));
    l->addWidget(label(QStringLiteral("¿Está seguro que desea salir?"), 16, true));
    l->addSpacing(12);
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("lossBox"));
    // The #lossBox selector keeps border and background on the frame itself; without it the labels
    // inside would inherit them.
    box->setStyleSheet(
        QStringLiteral("#lossBox { background: #FFEBEE; border: 1px solid red; border-radius: 8px; }"));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(12, 12, 12, 12);
    auto* loss = label(QStringLiteral("PÉRDIDA DE DATOS"), 14, true);
    loss->setStyleSheet(QStringLiteral("color: red;"));
    bl->addWidget(iconAndText(QStringLiteral("error_red"), 20, loss));
    bl->addSpacing(8);
    auto* bullets = label(
        QStringLiteral("• Toda información sin enviar se PERDERÁ PERMANENTEMENTE\n• No podrá recuperar los "
                       "datos una vez que salga\n• Asegúrese de haber enviado todo antes de continuar"),
        13);
    bullets->setStyleSheet(QStringLiteral("color: #B71C1C;"));
    bl->addWidget(bullets);
    l->addWidget(box);
    const bool go =
        co_await ask(this, QStringLiteral("logoutDialog"), QStringLiteral("ADVERTENCIA"), content,
                     QStringLiteral("Cancelar"), QStringLiteral("SÍ, SALIR"), QStringLiteral("logout_white"));
    // Closing the question in any other way counts as no. The form is tested too, since it may
    // have gone while the question was open.
    if (!go || !self)
        co_return;
    co_await closeSessionAndGoToLogin();
}

// Loads the stored preferences, asks the server for newer ones in the background, fills in the
// texts, signs out a device that is no longer associated and, if the store holds no people, runs
// the first download. initFinished is emitted on each path where the form still exists at the end.
QCoro::Task<> ConfigurationForm::init() {
    QPointer<ConfigurationForm> self(this);
    co_await User::loadPropertiesFromUserPreferences();
    // Runs beside the rest of init(), so a slow or unreachable server does not hold up the screen.
    // It takes the form as a parameter for the same reason as the loader in buildServer.
    auto refresh = [](QPointer<ConfigurationForm> screen) -> QCoro::Task<> {
        try {
            if (refreshOwnerPreferences)
                co_await refreshOwnerPreferences();
            else
                co_await User::getPreferencesFromServer();
            // Reads the values into User again, so that the owner compared below is the one just
            // received.
            co_await User::loadPropertiesFromUserPreferences();
        } catch (...) {
            // A failed refresh keeps the stored preferences.
            co_return;
        }
        // The owner the server just sent: a device it has forgotten is signed out at this opening,
        // not only at the next one (the check below reads what was stored before).
        if (!screen || screen->_signingOut ||
            User::ownerNameAndCompany.value_or(QString()) != User::deviceNotAssociatedText)
            co_return;
        // By now the user may have left the screen. Signing out from a form that is no longer on a
        // stack would throw away whatever page is open, so it is left alone.
        PageStack* stack = PageStack::of(screen);
        if (!stack || !stack->contains(screen))
            co_return;
        // This check and the one in init() can both find the device refused. The second to call
        // gets false through _signingOut while the first is running, so the notice is shown by
        // only one of them.
        const bool signedOut = co_await screen->closeSessionAndGoToLogin();
        if (signedOut)
            LoginPage::showDeviceRefused();
    };
    Guarded::start(refresh(self), QStringLiteral("owner preferences"));
    const bool showFormulas = co_await User::getShowFormulasInForms();
    if (!self)
        co_return;
    _showFormulas = showFormulas;
    refreshFormulaToggle();
    _deviceValue->setText(TextClip::displayCut(User::deviceId.value_or(QString())));
    _ownerValue->setText(TextClip::displayCut(User::ownerNameAndCompany.value_or(QString())));
    // This looks at the owner as User holds it now, without waiting for the server, so a device
    // already known to be refused is signed out before any download starts.
    if (User::ownerNameAndCompany.value_or(QString()) == User::deviceNotAssociatedText) {
        const bool signedOut = co_await closeSessionAndGoToLogin();
        if (signedOut)
            LoginPage::showDeviceRefused();
        if (self)
            emit initFinished();
        co_return;
    }
    _appVersion = QCoreApplication::applicationVersion();
    _versionValue->setText(TextClip::displayCut(_appVersion));
    // The number of stored people serves as the test for a prepared device: zero means that the
    // first download is still needed.
    PersonDatabaseHandler personHandler;
    const int people = co_await personHandler.getCount();
    if (!self)
        co_return;
    if (people == 0) {
        QPointer<InitialDownload> download = _download;
        // A download that a screen left goes on: this screen shows it and waits for its end
        // instead of starting another.
        if (download->isSyncing()) {
            while (download && download->isSyncing())
                co_await nextSignal(download.data(), &InitialDownload::changed);
        } else {
            co_await download->sync();
        }
        if (!self)
            co_return;
        // A clean first download closes the screen, as there is nothing left to do here. With
        // errors it stays open, so the list can be read and the download repeated.
        if (!_download->hasErrors()) {
            emit initFinished();
            // Tested again because the wait may have been long: the page may have been taken off
            // the stack by then, for example by a sign-out that reset it.
            if (auto* stack = PageStack::of(this); stack && stack->contains(this))
                stack->close(this);
            co_return;
        }
    }
    // Reached when people were already stored or the first download ended with errors; in both
    // cases the screen stays open.
    emit initFinished();
}
