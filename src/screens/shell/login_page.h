#pragma once
#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class SvgPicture;

// The first screen: a valid stored session goes straight on to the home screen; otherwise the
// login form (e-mail, password, company, terms) sends the login and stores the session.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    // The look of the login button for a state of the form.
    struct ButtonLook {
        QColor fill;
        QString text;
        QColor textColor;
        bool operator==(const ButtonLook&) const = default;
    };
    static ButtonLook buttonLook(bool formReady, bool loggingIn);

    explicit LoginPage(QWidget* parent = nullptr);
    ~LoginPage() override;

    // The login of the form; does nothing unless the form is ready and no login runs.
    QCoro::Task<> login();
    // Leaves the login screen for the home screen.
    void openMainScreen();
    // Wipes the local store and the session (the login e-mail, company and device id stay).
    static QCoro::Task<> closeSession();
    // What every sign-out does once the store is wiped: the push link of the session closed, the
    // user cleared and saved, and the settings of a signed-out device.
    static QCoro::Task<> forgetSession();
    // Tells the user why the session was closed when the server refused this device.
    static void showDeviceRefused();
    static inline const QString deviceRefusedText = QStringLiteral(
        "Este dispositivo no esta asociado! Se cerró la sesión y se borraron los datos del dispositivo. "
        "Ingresa de nuevo.");
    // The application information dialog (version, device id, environment choice).
    void showAppInfo();
    void showTermsOfUse();

    bool isLoading() const { return _isLoading; }
    bool isLoggingIn() const { return _isLoggingIn; }
    bool termsAccepted() const { return _termsAccepted; }
    void setTermsAccepted(bool accepted);
    bool formReady() const;
    ButtonLook currentButtonLook() const;

    // The form's parts, built on first use.
    QLineEdit* emailField();
    QLineEdit* passwordField();
    QLineEdit* companyField();
    QCheckBox* termsCheckBox();
    QPushButton* loginButton();
    QWidget* formView() { return form(); }
    QWidget* loadingView() const { return _loading; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* form();
    void _fillStoredSession();
    QCoro::Task<> _loadUserPreferences();
    void _updateState();
    void setLoading(bool loading);
    void setLoggingIn(bool loggingIn);

    QLineEdit* _emailController = nullptr;
    QLineEdit* _passwordController = nullptr;
    QLineEdit* _companyController = nullptr;
    // Read from the store before the form is built; put in its fields when it is.
    std::optional<QString> _storedEmail;
    std::optional<QString> _storedCompany;
    bool _termsAccepted = false;
    bool _isLoggingIn = false;
    bool _isLoading = true;

    QStackedLayout* _views = nullptr;
    QWidget* _loading = nullptr;
    QWidget* _form = nullptr;
    SvgPicture* _logo = nullptr;
    QCheckBox* _termsBox = nullptr;
    QPushButton* _loginButton = nullptr;
};
