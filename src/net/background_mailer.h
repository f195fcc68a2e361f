#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>

// Sends one e-mail without the user: the platform's background mailer first, then the JSON mail
// service. Never raises.
class BackgroundMailer {
public:
    // Settings provisioned with the installation; the token lives in protected storage.
    static inline const QString fromEmailKey = QStringLiteral("emergency_from_email");
    static inline const QString apiTokenKey = QStringLiteral("emergency_api_token");
    // Base address (scheme, host, port) of the mail service when provisioned; without it, the
    // environment's own (Environments, a deployment value).
    static inline const QString serviceUrlKey = QStringLiteral("emergency_api_base_url");
    static inline const QString defaultFromAddress = QStringLiteral("no-reply@pelmoapp.com");
    static inline const QString servicePath = QStringLiteral("/emergency-email");
    static constexpr std::chrono::milliseconds defaultTimeLimit{30000};

    static QCoro::Task<bool> sendMail(QString body, QString subject, QString to);

    static QCoro::Task<QString> _getDefaultFromAddress();
    static QCoro::Task<QString> _getApiToken();
    static QCoro::Task<QUrl> serviceEndpoint();

    // One POST to the mail service; true on a 2xx answer within the time limit.
    static QCoro::Task<bool> postToMailService(QUrl endpoint, QString token, QString to, QString subject,
                                               QString body, QString from);
    // The request body: members in the service's order.
    static QByteArray requestBody(const QString& to, const QString& subject, const QString& body,
                                  const QString& from);

    // Tests shorten the wait for a silent service.
    static void setTimeLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds timeLimit();
};
