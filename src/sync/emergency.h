#pragma once
#include "platform/location_provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

// The emergency alert: the device's position, then a call to the emergency number, then the SMS
// and the e-mail side by side, and a notice that sums up what went out. Contacts are owner
// preferences set on the server. (The button and the countdown dialog are in the UI layer.)
class Emergency {
public:
    static constexpr std::chrono::milliseconds positionTimeLimit{5000};
    static constexpr std::chrono::milliseconds pauseAfterCall{500};

    // The alert run. Never raises; every channel that fails counts as not gone out.
    static QCoro::Task<> sendAllEmergencyAlerts();

    // The three channels: true when the channel went out (for the call and the SMS link: the
    // dialler or the messaging application was opened).
    static QCoro::Task<bool> makeEmergencyCall();
    static QCoro::Task<bool> sendEmergencySMS(std::optional<GeoPosition> position);
    static QCoro::Task<bool> sendEmergencyEmail(std::optional<GeoPosition> position);

    // The summary notice at the bottom of the window: green when at least one channel went out,
    // red when none did.
    static void showSuccessNotification(const QString& text, bool anyWentOut);
    static QString summaryText(bool callStarted, bool smsSent, bool emailSent);

    // Writes the SMS and phone permission states to the debug log.
    static QCoro::Task<> initSms();

    // Message texts.
    static QString _buildEmergencyMessage(const std::optional<GeoPosition>& position);
    static QString emailSubject();
    static QString emailBody(const std::optional<GeoPosition>& position);
    static QString mapLink(const GeoPosition& position);
    static QUrl smsLink(const QString& number, const QString& message);
    static QUrl dialLink(const QString& number);

    static QCoro::Task<bool> _checkCallPermission();
    static QCoro::Task<bool> _checkSmsPermission();
};
