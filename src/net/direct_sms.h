#pragma once
#include <QCoro/QCoroTask>
#include <QString>

// Sends one SMS through the platform's native SMS channel. Never raises.
class DirectSms {
public:
    static QCoro::Task<bool> sendSms(QString message, QString phoneNumber);
};
