#include "screens/shell/login_page.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/string_helper.h"
#include "core/text_clip.h"
#include "forms/form_engine.h"
#include "net/webservice_helper.h"
#include "screens/shell/app_info_dialog.h"
#include "screens/shell/home.h"
#include "screens/shell/shell_links.h"
#include "screens/shell/terms_dialog.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/logo_helper.h"
#include "store/user.h"
#include "sync/socket_communication.h"
#include "ui/decorations.h"
#include "ui/first_frame.h"
#include "ui/message_bar.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr QRgb orange = 0xFFFFB74D;
constexpr QRgb grey = 0xFF9E9E9E;
constexpr QRgb refusedBackground = 0xE1E53935;

// A field's rounded grey box with a white edge. Painted: a style sheet here would send the label
// and the line edit through the style sheet engine for the box's sake.
class FieldBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(0xEE, 0xEE, 0xEE));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// A field in its rounded grey box, its label above the text.
QLineEdit* addField(QVBoxLayout* column, QWidget* parent, const QString& label, const QString& name) {
    auto* box = new FieldBox(parent);
    box->setObjectName(QStringLiteral("fieldBox"));
    auto* col = new QVBoxLayout(box);
    // Inside the one-unit edge; a frameless line edit keeps a little room above and below its text.
    col->setContentsMargins(21, 7, 13, 7);
    col->setSpacing(2);
    auto* caption = new PlainLabel(label, box);
    caption->setFont(Theme::font(12));
    QPalette captionColours = caption->palette();
    captionColours.setColor(QPalette::WindowText, QColor(0x61, 0x61, 0x61));
    caption->setPalette(captionColours);
    col->addWidget(caption);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(name);
    edit->setAccessibleName(TextClip::displayCut(label));
    edit->setFrame(false);
    edit->setFont(Theme::font(16));
    QPalette clear = edit->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    edit->setPalette(clear);
    col->addWidget(edit);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(25, 0, 25, 0);
    row->addWidget(box);
    column->addLayout(row);
    return edit;
}

// The text of the terms row: a tap on it toggles the box, a tap on its link opens the terms.
class TermsText : public PlainLabel {
public:
    std::function<void()> onTap;
    using PlainLabel::PlainLabel;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool onLink = !hasSelectedText() && cursor().shape() == Qt::PointingHandCursor;
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && !onLink && onTap)
            onTap();
    }
};
} // namespace

LoginPage::ButtonLook LoginPage::buttonLook(bool formReady, bool loggingIn) {
    const QString text = loggingIn ? QStringLiteral("Autenticando...") : QStringLiteral("Iniciar");
    if (formReady)
        return {QColor::fromRgba(loggingIn ? grey : orange), text, QColor(Qt::black)};
    return {QColor::fromRgba(grey), text, QColor(Qt::white)};
}

LoginPage::LoginPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loginPage"));
    _views = new QStackedLayout(this);
    _loading = new LogoWithProgressCircle(QString(), this);
    _views->addWidget(_loading);

    // The form is built when it is first needed: a stored session goes on to home without it.
    _views->setCurrentWidget(_loading);

    // Read the stored session once the screen has its place on the stack.
    QTimer::singleShot(
        0, this, [this] { Guarded::start(_loadUserPreferences(), QStringLiteral("_loadUserPreferences")); });
}

QWidget* LoginPage::form() {
    if (_form)
        return _form;
    // Painted, not a style sheet: a sheet here would style every widget of the form through it.
    _form = new FilledBackground(QColor(0xE0, 0xE0, 0xE0), this);
    _form->setObjectName(QStringLiteral("loginForm"));
    auto* outer = new QVBoxLayout(_form);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // A transparent bar whose only action is the information button.
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 4, 8, 0);
    bar->addStretch(1);
    auto* info = new QToolButton(_form);
    info->setObjectName(QStringLiteral("infoButton"));
    info->setIcon(Theme::icon(QStringLiteral("icons/info")));
    info->setIconSize(QSize(24, 24));
    info->setAutoRaise(true);
    info->setCursor(Qt::PointingHandCursor);
    bar->addWidget(info);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(_form);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    // Given to the area before it is filled, so that its widgets are polished where they stay.
    scroll->setWidget(content);
    // The form's grey shows through, under the scroll bars too.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    for (QScrollBar* bar : {scroll->verticalScrollBar(), scroll->horizontalScrollBar()})
        bar->setStyleSheet(QStringLiteral("QScrollBar { background: transparent; }"));
    auto* centre = new QHBoxLayout(content);
    auto* columnHolder = new QWidget(content);
    columnHolder->setMaximumWidth(520);
    auto* column = new QVBoxLayout(columnHolder);
    column->setSpacing(0);
    centre->addStretch(1);
    centre->addWidget(columnHolder, 10);
    centre->addStretch(1);

    column->addStretch(1);
    _logo = new SvgPicture(Theme::imagePath(QStringLiteral("logo_pelmora")), 160, columnHolder);
    column->addWidget(_logo, 0, Qt::AlignHCenter);
    auto* welcome = new PlainLabel(QStringLiteral("Bienvenido"), columnHolder);
    welcome->setFont(Theme::displayFont(52));
    column->addWidget(welcome, 0, Qt::AlignHCenter);
    column->addSpacing(5);
    auto* prompt = new PlainLabel(QStringLiteral("Por favor ingresa tus credenciales"), columnHolder);
    prompt->setFont(Theme::font(20));
    column->addWidget(prompt, 0, Qt::AlignHCenter);
    column->addSpacing(30);
    _emailController =
        addField(column, columnHolder, QStringLiteral("Correo electronico"), QStringLiteral("email"));
    _emailController->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addSpacing(10);
    _passwordController =
        addField(column, columnHolder, QStringLiteral("Contraseña"), QStringLiteral("password"));
    _passwordController->setEchoMode(QLineEdit::Password);
    column->addSpacing(10);
    _companyController =
        addField(column, columnHolder, QStringLiteral("Compañia"), QStringLiteral("company"));
    column->addSpacing(10);

    auto* termsRow = new QHBoxLayout();
    termsRow->setContentsMargins(20, 0, 25, 0);
    _termsBox = new QCheckBox(columnHolder);
    _termsBox->setObjectName(QStringLiteral("termsCheckBox"));
    termsRow->addWidget(_termsBox);
    auto* termsText = new TermsText(
        QStringLiteral(
            "<span style='color:black'>Estoy de acuerdo con los </span>"
            "<a href='terms' style='color:#2196F3; text-decoration:none'>terminos y condiciones</a>"),
        columnHolder);
    termsText->setObjectName(QStringLiteral("termsText"));
    termsText->setTextFormat(Qt::RichText);
    termsText->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    termsRow->addWidget(termsText, 1);
    column->addLayout(termsRow);
    column->addSpacing(10);

    _loginButton = new QPushButton(columnHolder);
    _loginButton->setObjectName(QStringLiteral("loginButton"));
    _loginButton->setCursor(Qt::PointingHandCursor);
    _loginButton->setFont(Theme::font(20, true));
    _loginButton->setMinimumHeight(64);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setContentsMargins(25, 0, 25, 0);
    buttonRow->addWidget(_loginButton);
    column->addLayout(buttonRow);
    column->addStretch(1);

    outer->addWidget(scroll, 1);
    _views->addWidget(_form);
    FirstFrame::usable(_form);

    connect(info, &QToolButton::clicked, this, &LoginPage::showAppInfo);
    connect(_termsBox, &QCheckBox::toggled, this, [this](bool checked) {
        if (QWidget* f = focusWidget())
            f->clearFocus();
        _termsAccepted = checked;
        _updateState();
    });
    termsText->onTap = [this] { setTermsAccepted(!_termsAccepted); };
    connect(termsText, &QLabel::linkActivated, this, [this] { showTermsOfUse(); });
    connect(_loginButton, &QPushButton::clicked, this,
            [this] { Guarded::start(login(), QStringLiteral("login")); });

    for (QLineEdit* field : {_emailController, _passwordController, _companyController})
        connect(field, &QLineEdit::textChanged, this, &LoginPage::_updateState);
    if (const QWidget* w = window())
        _logo->setPictureHeight(qMax(40, int(w->height() / 4.3)));
    _fillStoredSession();
    _updateState();
    if (!_isLoading)
        _views->setCurrentWidget(_form);
    return _form;
}

LoginPage::~LoginPage() = default;

void LoginPage::setTermsAccepted(bool accepted) {
    form();
    if (QWidget* f = focusWidget())
        f->clearFocus();
    // The box's own signal updates the state.
    _termsBox->setChecked(accepted);
    _termsAccepted = accepted;
    _updateState();
}

bool LoginPage::formReady() const {
    // A field counts as empty only when it holds no character; blanks are kept as they are.
    return _form && !_emailController->text().isEmpty() && !_passwordController->text().isEmpty() &&
           !_companyController->text().isEmpty() && _termsAccepted;
}

LoginPage::ButtonLook LoginPage::currentButtonLook() const {
    return buttonLook(formReady(), _isLoggingIn);
}

void LoginPage::_updateState() {
    if (!_form)
        return;
    const ButtonLook look = currentButtonLook();
    _loginButton->setText(TextClip::displayCut(look.text));
    _loginButton->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: none; border-radius: 12px; padding: 20px; }")
            .arg(look.fill.name(QColor::HexArgb), look.textColor.name(QColor::HexArgb)));
}

void LoginPage::setLoading(bool loading) {
    _isLoading = loading;
    // A page no longer shown (the session went on to home) never builds its form.
    if (loading)
        _views->setCurrentWidget(_loading);
    else if (_form || isVisible())
        _views->setCurrentWidget(form());
}

void LoginPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_isLoading)
        _views->setCurrentWidget(form());
}

void LoginPage::_fillStoredSession() {
    if (!_form)
        return;
    if (_storedEmail)
        // shown text: an editor keeps the value whole
        ShownText::editorValue(_emailController, *_storedEmail);
    if (_storedCompany)
        // shown text: an editor keeps the value whole
        ShownText::editorValue(_companyController, *_storedCompany);
    _storedEmail.reset();
    _storedCompany.reset();
}

QLineEdit* LoginPage::emailField() {
    form();
    return _emailController;
}

QLineEdit* LoginPage::passwordField() {
    form();
    return _passwordController;
}

QLineEdit* LoginPage::companyField() {
    form();
    return _companyController;
}

QCheckBox* LoginPage::termsCheckBox() {
    form();
    return _termsBox;
}

QPushButton* LoginPage::loginButton() {
    form();
    return _loginButton;
}

void LoginPage::setLoggingIn(bool loggingIn) {
    _isLoggingIn = loggingIn;
    _updateState();
}

void LoginPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (const QWidget* w = window(); w && _logo)
        _logo->setPictureHeight(qMax(40, int(w->height() / 4.3)));
}

QCoro::Task<> LoginPage::_loadUserPreferences() {
    QPointer<LoginPage> self(this);
    auto* preferences = co_await DatabasePreferences::getInstance();
    const auto userEmail = preferences->getString(QStringLiteral("userEmail"));
    const auto companyLogin = preferences->getString(QStringLiteral("companyLogin"));
    const bool validUser = preferences->getBool(QStringLiteral("validUser")).value_or(false);
    QString deviceId = preferences->getString(QStringLiteral("device_id")).value_or(QString());
    if (deviceId.isEmpty()) {
        // Written once: a synced commit at every start would hold the first frame back.
        deviceId = StringHelper::generateUuid();
        co_await preferences->setString(QStringLiteral("device_id"), deviceId);
    }
    User::deviceId = deviceId;
    if (!self)
        co_return;
    _storedEmail = userEmail;
    _storedCompany = companyLogin;
    _fillStoredSession();

    if (validUser) {
        co_await User::loadPropertiesFromUserPreferences();
        // Refresh the owner preferences in the background, once the first screen the seller can
        // use has drawn: neither the request nor its answer holds that screen back. Their refusal
        // of this device takes effect at the next start. A session ended meanwhile (this device
        // refused below) asks for nothing.
        FirstFrame::afterUsable(qApp, [self, session = User::Session()] {
            if (session.ended())
                return;
            Guarded::start(
                [](QPointer<LoginPage> page, User::Session session) -> QCoro::Task<> {
                    try {
                        co_await User::getPreferencesFromServer();
                    } catch (...) {
                        if (page)
                            page->setLoading(false);
                        co_return;
                    }
                    // Signed out while the answer came: what is stored is no longer this session's.
                    if (session.ended())
                        co_return;
                    co_await User::loadPropertiesFromUserPreferences();
                }(self, session),
                QStringLiteral("owner preferences refresh"));
        });
        if (User::ownerNameAndCompany.value_or(QString()) == User::deviceNotAssociatedText) {
            if (self)
                setLoading(false);
            co_await closeSession();
            showDeviceRefused();
            co_return;
        }
        if (!self)
            co_return;
        openMainScreen();
    }
    if (self)
        setLoading(false);
}

QCoro::Task<> LoginPage::login() {
    QPointer<LoginPage> self(this);
    if (_isLoggingIn || !formReady())
        co_return;
    const QString email = _emailController->text();
    const QString password = _passwordController->text();
    const QString company = _companyController->text();
    setLoggingIn(true);
    // Whatever way this ends, a screen still shown gets its button back.
    struct Release {
        QPointer<LoginPage> page;
        ~Release() {
            if (page && page->_isLoggingIn)
                page->setLoggingIn(false);
        }
    } release{self};

    auto* preferences = co_await DatabasePreferences::getInstance();
    QString registrationId;
    if (const auto stored = preferences->getString(QStringLiteral("registration_id")))
        registrationId = *stored;
    else
        registrationId = StringHelper::generateUuid();
    // One transaction: one sync before the request goes out.
    const DatabasePreferences::Values session{{QStringLiteral("userEmail"), email},
                                              {DatabasePreferences::passwordKey, password},
                                              {QStringLiteral("companyLogin"), company},
                                              {QStringLiteral("registration_id"), registrationId},
                                              {QStringLiteral("availableAttendanceStatus"), qint64(1)},
                                              {QStringLiteral("lastAttendanceStatusReset"), QString()},
                                              {QStringLiteral("validUser"), false}};
    co_await preferences->setAll(session);

    // The device's own id, also after a refused device was signed out in this run.
    QString deviceId = preferences->getString(QStringLiteral("device_id")).value_or(QString());
    if (deviceId.isEmpty())
        deviceId = User::deviceId.value_or(QString());
    User::deviceId = deviceId;

    const QString payload = QStringList{email, password, company, registrationId}.join(QStringLiteral("!~]"));
    const QString encoded = co_await StringHelper::compressAndBase64Encode(payload);
    WebserviceResult result;
    try {
        result = co_await User::login(deviceId, encoded);
    } catch (...) {
        // A reply that cannot be read is a failed login like any other: the form works again.
        result.success = false;
        result.details = currentErrorText();
        DebugLog::print(QStringLiteral("Login failed: ") + result.details);
    }

    if (result.success) {
        co_await preferences->setBool(QStringLiteral("validUser"), true);
        co_await User::loadPropertiesFromUserPreferences();
        try {
            co_await User::getPreferencesFromServer();
            co_await User::loadPropertiesFromUserPreferences();
        } catch (...) {
            // The home screen opens with the preferences already stored.
        }
        co_await LogoHelper::updateCompanyLogo();
        if (!self)
            co_return;
        openMainScreen();
        if (self)
            setLoggingIn(false);
    } else {
        MessageBar::showGlobal(result.details, QColor::fromRgba(refusedBackground));
        if (self)
            setLoggingIn(false);
    }
}

void LoginPage::openMainScreen() {
    Guarded::start(ShellLinks::loadAllFormFields(), QStringLiteral("loadAllFormFields"));
    auto* stack = PageStack::of(this);
    if (!stack || !stack->contains(this))
        return;
    if (stack->top() == this) {
        stack->replace(new Home(false));
    } else {
        stack->close(this);
        stack->open(new Home(false));
    }
}

QCoro::Task<> LoginPage::closeSession() {
    co_await DatabaseHandler::deleteDatabaseFromDevice();
    co_await forgetSession();
}

QCoro::Task<> LoginPage::forgetSession() {
    // The ended session's push link goes first: none of its messages may reach the next person.
    SocketCommunication::endSession();
    // The next person must not reach the previous one's live fields or formula results.
    FormEngine::signOut();
    co_await User::clearUserVariables();
    co_await User::savePropertiesToUserPreferences();
    auto* preferences = co_await DatabasePreferences::getInstance();
    const DatabasePreferences::Values ended{{QStringLiteral("registration_id"), QString()},
                                            {QStringLiteral("availableAttendanceStatus"), qint64(0)},
                                            {QStringLiteral("lastAttendanceStatusReset"), QString()},
                                            {QStringLiteral("validUser"), false}};
    co_await preferences->setAll(ended);
}

void LoginPage::showDeviceRefused() {
    MessageBar::showGlobal(deviceRefusedText, QColor::fromRgba(refusedBackground), 8000);
}

void LoginPage::showTermsOfUse() {
    TermsDialog::open(this);
}

void LoginPage::showAppInfo() {
    AppInfoDialog::open(this);
}
