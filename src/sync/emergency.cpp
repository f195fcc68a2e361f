/*
 * Runs the alert as a chain of coroutines in which a failed step becomes a plain value: the
 * helpers catch what is raised, print it to the debug log and give false or an empty position, so
 * the next channel still gets its try. sendAllEmergencyAlerts() awaits the position first, because
 * both message texts carry it, then the call, then the two message steps, and turns the three
 * results into one notice. The phone numbers, the e-mail address and the owner's name are read
 * from User's static fields as each channel runs, so the preferences must be loaded before an
 * alert; a channel whose contact is empty reports false.
 */
#include "sync/emergency.h"

#include "core/clock.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/notices.h"
#include "core/record_text.h"
#include "net/direct_email.h"
#include "net/direct_sms.h"
#include "platform/device_permissions.h"
#include "platform/url_launcher.h"
#include "store/user.h"

#include <QCoro/QCoroTimer>

namespace {
QString truth(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An owner name that is not set becomes empty text, so the alert still goes out, only without a
// name.
QString ownerName() {
    return User::ownerNameAndCompany.value_or(QString());
}

// Reads the clock on each call, so the SMS and the e-mail of one alert can show different minutes.
// The pattern puts the day before the month and has no seconds or time zone.
QString timeNow() {
    return DateHelper::dateToString(Clock::now(), QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Reads the permission, asks once when it is denied; true only when granted.
QCoro::Task<bool> checkPermission(DevicePermission permission, QString permanentlyDeniedLine,
                                  QString errorPrefix) {
    try {
        auto& permissions = DevicePermissions::instance();
        PermissionStatus status = co_await permissions.status(permission);
        // The answer replaces the status read before, so a request that ends in a permanent denial
        // is caught by the check below. A status that is permanently denied from the start is not
        // asked about again.
        if (status == PermissionStatus::denied)
            status = co_await permissions.request(permission);
        if (status == PermissionStatus::permanentlyDenied) {
            DebugLog::print(permanentlyDeniedLine);
            co_return false;
        }
        co_return status == PermissionStatus::granted;
    } catch (...) {
        DebugLog::print(errorPrefix + currentErrorText());
    }
    co_return false;
}

// Gives no position when the location service is off, the permission is missing or a call raises.
// It only reads the permission and never asks for it, so no question to the user holds up the
// alert here.
QCoro::Task<std::optional<GeoPosition>> currentPosition() {
    try {
        auto& location = LocationProvider::instance();
        const bool serviceOn = co_await location.isLocationServiceEnabled();
        if (!serviceOn)
            co_return std::nullopt;
        const LocationPermission permission = co_await location.checkPermission();
        if (permission != LocationPermission::whileInUse && permission != LocationPermission::always)
            co_return std::nullopt;
        co_return co_await location.getCurrentPosition(Emergency::positionTimeLimit);
    } catch (...) {
        DebugLog::print(QStringLiteral("Location error: ") + currentErrorText());
    }
    co_return std::nullopt;
}

// Turns an exception into false. The alert run relies on this: it awaits the SMS before the
// e-mail, and an exception from the first would skip the second's result and the summary.
QCoro::Task<bool> smsStep(std::optional<GeoPosition> position) {
    try {
        const bool sent = co_await Emergency::sendEmergencySMS(position);
        DebugLog::print(QStringLiteral("SMS sent: ") + truth(sent));
        co_return sent;
    } catch (...) {
        DebugLog::print(QStringLiteral("SMS error: ") + currentErrorText());
    }
    co_return false;
}

// Opens the dialler or the messaging application on the link; never raises.
QCoro::Task<bool> launchLink(QUrl link, QString launchedLine, QString errorPrefix) {
    // A link that cannot be opened gives false without a log line; only a launch or an exception
    // is printed.
    try {
        auto& launcher = UrlLauncher::instance();
        const bool launchable = co_await launcher.canLaunchUrl(link);
        if (!launchable)
            co_return false;
        const bool launched = co_await launcher.launchUrl(link, LaunchMode::externalApplication);
        if (!launched)
            co_return false;
        DebugLog::print(launchedLine);
        co_return true;
    } catch (...) {
        DebugLog::print(errorPrefix + currentErrorText());
    }
    co_return false;
}

QCoro::Task<bool> emailStep(std::optional<GeoPosition> position) {
    try {
        const bool sent = co_await Emergency::sendEmergencyEmail(position);
        DebugLog::print(QStringLiteral("Email sent: ") + truth(sent));
        co_return sent;
    } catch (...) {
        DebugLog::print(QStringLiteral("Email error: ") + currentErrorText());
    }
    co_return false;
}
} // namespace

QCoro::Task<> Emergency::sendAllEmergencyAlerts() {
    try {
        const std::optional<GeoPosition> position = co_await currentPosition();

        // Declared outside the inner try so that the summary can still read it. The inner try
        // keeps an exception from the call away from the outer one, which would end the run before
        // the SMS and the e-mail.
        bool callStarted = false;
        try {
            callStarted = co_await makeEmergencyCall();
            DebugLog::print(QStringLiteral("Call initiated: ") + truth(callStarted));
        } catch (...) {
            DebugLog::print(QStringLiteral("Emergency call error: ") + currentErrorText());
            callStarted = false;
        }

        // The pause is made whether or not the call started.
        co_await QCoro::sleepFor(pauseAfterCall);

        // Both start at once; the summary waits for both.
        auto sms = smsStep(position);
        auto email = emailStep(position);
        const bool smsSent = co_await std::move(sms);
        const bool emailSent = co_await std::move(email);

        showSuccessNotification(summaryText(callStarted, smsSent, emailSent),
                                callStarted || smsSent || emailSent);
    } catch (...) {
        // Nothing of the run may reach the screens.
        DebugLog::print(QStringLiteral("Emergency alert error: ") + currentErrorText());
    }
}

// For true, false, true the text is "Alerta de emergencia: Llamada iniciada, SMS no enviado, Email
// enviado".
QString Emergency::summaryText(bool callStarted, bool smsSent, bool emailSent) {
    return QStringLiteral("Alerta de emergencia: ") +
           QStringList{callStarted ? QStringLiteral("Llamada iniciada")
                                   : QStringLiteral("Llamada no iniciada"),
                       smsSent ? QStringLiteral("SMS enviado") : QStringLiteral("SMS no enviado"),
                       emailSent ? QStringLiteral("Email enviado") : QStringLiteral("Email no enviado")}
               .join(QStringLiteral(", "));
}

void Emergency::showSuccessNotification(const QString& text, bool anyWentOut) {
    Notices::show(text, anyWentOut ? NoticeKind::Success : NoticeKind::Error, NoticePlace::Bottom, 5000);
}

QCoro::Task<bool> Emergency::makeEmergencyCall() {
    // A copy, so a preference reload while the coroutine is suspended cannot change the number
    // halfway. An empty number ends here, before the user is asked for a permission.
    const QString number = User::emergencyCallNumber;
    if (number.isEmpty())
        co_return false;
    // The desktop has no call service of its own: with or without the permission, the dial link.
    const bool permitted = co_await _checkCallPermission();
    if (!permitted)
        DebugLog::print(QStringLiteral("Call permission not granted, using dial intent"));
    const QUrl link = dialLink(number);
    const QString launched = QStringLiteral("Dial intent launched successfully");
    const QString errorPrefix = QStringLiteral("Dial intent error: ");
    co_return co_await launchLink(link, launched, errorPrefix);
}

// Not a coroutine itself: it hands the caller the task of checkPermission(). That function takes
// its texts by value, so they live in its own frame; references to these temporaries would dangle
// once this method returns.
QCoro::Task<bool> Emergency::_checkCallPermission() {
    return checkPermission(DevicePermission::phone, QStringLiteral("Call permission permanently denied"),
                           QStringLiteral("Error checking call permission: "));
}

QCoro::Task<bool> Emergency::_checkSmsPermission() {
    return checkPermission(DevicePermission::sms, QStringLiteral("SMS permission permanently denied"),
                           QStringLiteral("Error checking SMS permission: "));
}

// Escapes the number but leaves "+" and "*" as they are: "*12#" gives "tel:*12%23". Unescaped, the
// "#" would start the link's fragment and be cut from the number.
QUrl Emergency::dialLink(const QString& number) {
    return QUrl::fromEncoded("tel:" + QUrl::toPercentEncoding(number, "+*"), QUrl::StrictMode);
}

QCoro::Task<bool> Emergency::sendEmergencySMS(std::optional<GeoPosition> position) {
    const QString number = User::emergencySmsNumber;
    if (number.isEmpty())
        co_return false;
    // Built before the permission question, so the time in the text does not depend on how long
    // the user takes to answer, and the direct SMS and the link carry the same text.
    const QString message = _buildEmergencyMessage(position);
    const bool permitted = co_await _checkSmsPermission();
    if (permitted) {
        bool sent = false;
        try {
            sent = co_await DirectSms::sendSms(message, number);
        } catch (...) {
            DebugLog::print(QStringLiteral("Direct SMS failed: ") + currentErrorText());
        }
        // A direct send that returned false and one that raised both leave this false and go on to
        // the link below, as a missing permission does.
        if (sent) {
            DebugLog::print(QStringLiteral("SMS sent via direct platform channel"));
            co_return true;
        }
    } else {
        DebugLog::print(QStringLiteral("SMS permission not granted, using intent fallback"));
    }
    const QUrl link = smsLink(number, message);
    const QString launched = QStringLiteral("SMS URL launched successfully");
    const QString errorPrefix = QStringLiteral("SMS URL launcher failed: ");
    co_return co_await launchLink(link, launched, errorPrefix);
}

QUrl Emergency::smsLink(const QString& number, const QString& message) {
    // Form encoding of the body: a blank becomes "+", every other byte but - . _ ~ is escaped.
    QByteArray body = QUrl::toPercentEncoding(message);
    // Must follow the escaping: by then a plus sign of the text is already "%2B", so the new "+"
    // can only mean a blank. "a+b c" becomes "a%2Bb%20c", then "a%2Bb+c".
    body.replace("%20", "+");
    return QUrl::fromEncoded("sms:" + QUrl::toPercentEncoding(number, "+*") + "?body=" + body,
                             QUrl::StrictMode);
}

QCoro::Task<bool> Emergency::sendEmergencyEmail(std::optional<GeoPosition> position) {
    const QString to = User::emergencyEmail;
    if (to.isEmpty())
        co_return false;
    try {
        // Awaited inside the try so that a failure while sending reaches the catch below and
        // becomes false.
        co_return co_await DirectEmail::sendEmail(emailBody(position), emailSubject(), to);
    } catch (...) {
        DebugLog::print(QStringLiteral("All email methods failed: ") + currentErrorText());
    }
    co_return false;
}

// Latitude comes first, then a comma, then longitude; swapped, the link would point to another
// place.
QString Emergency::mapLink(const GeoPosition& position) {
    return QStringLiteral("https://maps.google.com/?q=") + RecordText::realToText(position.latitude) +
           QLatin1Char(',') + RecordText::realToText(position.longitude);
}

QString Emergency::_buildEmergencyMessage(const std::optional<GeoPosition>& position) {
    return QStringLiteral("EMERGENCIA: ") + ownerName() + QStringLiteral(" necesita ayuda.\nHora: ") +
           timeNow() + QStringLiteral("\nUbicación: ") +
           (position ? mapLink(*position) : QStringLiteral("No disponible"));
}

QString Emergency::emailSubject() {
    return QStringLiteral("EMERGENCIA: ") + ownerName();
}

// Without a position a whole sentence replaces the location line, where the SMS text keeps its
// label and adds "No disponible".
QString Emergency::emailBody(const std::optional<GeoPosition>& position) {
    return QStringLiteral("EMERGENCIA: El ") + ownerName() + QStringLiteral(" necesita ayuda.\n") +
           QStringLiteral("Hora: ") + timeNow() + QStringLiteral("\n") +
           (position ? QStringLiteral("Ubicación: ") + mapLink(*position)
                     : QStringLiteral("Ubicación no disponible."));
}

// Only reads the two states and asks the user nothing. Both reads share one try, so if the SMS
// status raises, the phone status is not printed.
QCoro::Task<> Emergency::initSms() {
    try {
        auto& permissions = DevicePermissions::instance();
        const PermissionStatus sms = co_await permissions.status(DevicePermission::sms);
        DebugLog::print(QStringLiteral("SMS permission status: ") + permissionStatusName(sms));
        const PermissionStatus phone = co_await permissions.status(DevicePermission::phone);
        DebugLog::print(QStringLiteral("Phone permission status: ") + permissionStatusName(phone));
    } catch (...) {
        DebugLog::print(QStringLiteral("Error initializing SMS: ") + currentErrorText());
    }
}
