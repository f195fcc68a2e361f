#pragma once
#include <QString>
#include <stdexcept>

// Typed error carrying the text the system shows or prints for it.
class PelmoError : public std::runtime_error {
public:
    explicit PelmoError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The text of any caught exception, for log lines.
QString errorText(const std::exception& e);
QString currentErrorText(); // inside a catch(...) block
