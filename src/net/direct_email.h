#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

// Sends one e-mail: the background mailer, then the platform's mail channel, and last the user's
// mail program through a "mailto" link. Never raises.
class DirectEmail {
public:
    static QCoro::Task<bool> sendEmail(QString body, QString subject, QString to);
    // "mailto:" + address + "?subject=" + E(subject) + "&body=" + E(body).
    static QUrl mailtoLink(const QString& to, const QString& subject, const QString& body);
    // UTF-8 with every byte percent-encoded except letters, digits and - _ . ! ~ * ' ( ).
    static QString encodeComponent(const QString& text);
};
