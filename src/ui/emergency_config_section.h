#pragma once
#include "ui/decorations.h"

#include <QWidget>

class QLabel;

// The read-only emergency block of the configuration screen: what the server set for the
// emergency button and its contacts, with the texts that explain where to change it.
class EmergencyConfigSection : public FilledBackground {
    Q_OBJECT
public:
    explicit EmergencyConfigSection(QWidget* parent = nullptr);

    QLabel* buttonValue() const { return _button; }
    QLabel* smsValue() const { return _sms; }
    QLabel* callValue() const { return _call; }
    QLabel* emailValue() const { return _email; }
    // Shows the values read from the session.
    void showValues(bool shown, const QString& sms, const QString& call, const QString& email);

private:
    QLabel* _button;
    QLabel* _sms;
    QLabel* _call;
    QLabel* _email;
};
