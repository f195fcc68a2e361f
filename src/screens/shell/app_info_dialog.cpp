/*
 * Shows the app's name and version, the device id with a copy button, and the choice of server
 * environment. The dialog fills its own part at once from the package and user data, while
 * EnvironmentChoice waits for the stored preferences behind a spinner and then turns to its list.
 * A choice is written to the preferences as soon as the user makes it, so closing the dialog has
 * nothing to save.
 */
#include "screens/shell/app_info_dialog.h"

#include "core/environments.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "platform/package_info.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #BDBDBD; border: none;"));
    return line;
}
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    label->setFont(Theme::font(16, true));
    label->setContentsMargins(0, 10, 0, 8);
    return label;
}
} // namespace

// Page 0 is the spinner and page 1 the list. load() is started last because a QCoro task runs at
// once up to its first real wait, and it uses both _choice and _views.
EnvironmentChoice::EnvironmentChoice(QWidget* parent) : FilledBackground(Qt::white, parent) {
    setObjectName(QStringLiteral("environmentChoice"));
    _views = new QStackedLayout(this);
    auto* waiting = new QWidget(this);
    auto* waitingCol = new QVBoxLayout(waiting);
    waitingCol->addWidget(new ProgressCircle(24, 3, QColor::fromRgba(Theme::primaryBlue), waiting), 0,
                          Qt::AlignCenter);
    _views->addWidget(waiting);

    auto* section = new QWidget(this);
    auto* col = new QVBoxLayout(section);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(heading(QStringLiteral("Servidor"), section));
    col->addWidget(divider(section));
    auto* explanation = new PlainLabel(section);
    explanation->setTextFormat(Qt::RichText);
    explanation->setWordWrap(true);
    explanation->setText(
        QStringLiteral("<span style='color:black'>Selecciona donde deseas conectar este dispositivo.<br>"
                       "<b>Produccion.</b> Es la conexion que normalmente usarias.<br>"
                       "<b>Pruebas.</b> Usada para realizar pruebas.<br></span>"));
    col->addWidget(explanation);
    _choice = new QComboBox(section);
    _choice->setObjectName(QStringLiteral("environmentList"));
    // The entries hold the cut form of the names, so load() has to cut the stored name the same
    // way to find its entry.
    for (const ServerEnvironment& e : Environments::all())
        _choice->addItem(TextClip::displayCut(e.name));
    col->addWidget(_choice);
    _views->addWidget(section);
    Guarded::start(load(), QStringLiteral("environment choice"));
}

bool EnvironmentChoice::isReady() const {
    return _views->currentIndex() == 1;
}

// Turns from the spinner to the list once the preferences are there. The widget may be deleted
// during the wait, so the guard is checked before members are used.
QCoro::Task<> EnvironmentChoice::load() {
    QPointer<EnvironmentChoice> self(this);
    auto* preferences = co_await DatabasePreferences::getInstance();
    if (!self)
        co_return;
    // With no stored choice, the production environment is preselected. A name not in the list
    // leaves the selection as it was, because the combo box is not editable.
    const QString current =
        preferences->getString(QStringLiteral("environment")).value_or(Environments::production);
    _choice->setCurrentText(TextClip::displayCut(current));
    _views->setCurrentIndex(1);
    // textActivated fires on a choice by the user and not on setCurrentText(), so showing the
    // stored value does not write it back.
    connect(_choice, &QComboBox::textActivated, this, &EnvironmentChoice::choose);
}

void EnvironmentChoice::choose(const QString& name) {
    // The lambda captures nothing and takes the name as a parameter: its coroutine frame then owns
    // a copy, whereas captures would die with the temporary lambda at the first wait. As it does
    // not use the widget, the write can finish after the dialog is closed.
    Guarded::start(
        [](QString chosen) -> QCoro::Task<> {
            const ServerEnvironment& e = Environments::byName(chosen);
            auto* preferences = co_await DatabasePreferences::getInstance();
            // One commit: the environment's name never points at another's servers.
            const DatabasePreferences::Values environment{{QStringLiteral("environment"), chosen},
                                                          {QStringLiteral("serverUrl"), e.serverUrl},
                                                          {QStringLiteral("initUrl"), e.initUrl}};
            co_await preferences->setAll(environment);
        }(name),
        QStringLiteral("environment choice"));
}

// The layout is built from top to bottom inside a scroll area, so small windows can still reach
// the environment list; the close button stays outside it and remains in view.
AppInfoDialog::AppInfoDialog(QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowTitle(QStringLiteral("Información"));
    resize(460, 560);
    const PackageInfo info = PackageInfo::fromPlatform();
    // Gives for example "App 1.2.0-45": name, version, then the build number after a dash.
    _versionLine = info.appName + QStringLiteral(" ") + info.version + QStringLiteral("-") + info.buildNumber;
    _deviceId = User::deviceId.value_or(QString());

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* col = new QVBoxLayout(content);
    col->setSpacing(0);
    // The logo takes a tenth of the window's height but at least 40: a height of 900 gives 90, one
    // of 350 gives 40 instead of 35, and without a parent 720 gives 72.
    const int windowHeight = parent && parent->window() ? parent->window()->height() : 720;
    col->addWidget(new SvgPicture(Theme::imagePath(QStringLiteral("logo_pelmora")),
                                  qMax(40, windowHeight / 10), content),
                   0, Qt::AlignHCenter);
    auto* version = new PlainLabel(_versionLine, content);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setFont(Theme::font(16));
    version->setAlignment(Qt::AlignCenter);
    col->addWidget(version);
    col->addWidget(heading(QStringLiteral("ID del dispositivo:"), content));
    col->addWidget(divider(content));

    // The id has its own scroll area, so a long one scrolls sideways in a row of fixed height
    // instead of widening the dialog.
    auto* idScroll = new QScrollArea(content);
    idScroll->setFrameShape(QFrame::NoFrame);
    idScroll->setWidgetResizable(true);
    idScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    idScroll->setFixedHeight(44);
    auto* idRow = new QWidget(idScroll);
    auto* row = new QHBoxLayout(idRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* copy = new QToolButton(idRow);
    copy->setObjectName(QStringLiteral("copyDeviceId"));
    copy->setIcon(Theme::icon(QStringLiteral("icons/copy")));
    copy->setToolTip(QStringLiteral("Copiar"));
    copy->setAutoRaise(true);
    row->addWidget(copy);
    auto* id = new PlainLabel(_deviceId, idRow);
    id->setObjectName(QStringLiteral("deviceId"));
    id->setFont(Theme::font(14));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(id);
    row->addStretch(1);
    idScroll->setWidget(idRow);
    col->addWidget(idScroll);
    connect(copy, &QToolButton::clicked, this, &AppInfoDialog::copyDeviceId);

    _environment = new EnvironmentChoice(content);
    col->addWidget(_environment);
    col->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(this);
    auto* close = buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("closeInfo"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    outer->addWidget(buttons);
}

// Returns at once, without waiting for the dialog to close. It deletes itself on closing, so
// callers must not use the pointer after that.
AppInfoDialog* AppInfoDialog::open(QWidget* parent) {
    auto* dialog = new AppInfoDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The qualified name is needed because this class's static open() hides the one of QDialog.
    dialog->QDialog::open();
    return dialog;
}

// Copies the whole stored id, whatever part of the label is selected.
void AppInfoDialog::copyDeviceId() {
    QGuiApplication::clipboard()->setText(_deviceId);
    MessageBar::showGlobal(QStringLiteral("Copied to Clipboard"));
}
