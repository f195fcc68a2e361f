#pragma once
#include "core/errors.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <utility>

// Arguments of a channel call: an ordered map (the native side receives the keys in this order).
using ChannelArguments = QList<std::pair<QString, QVariant>>;

// Raised by a channel call: either the native side reported a failure, or nothing on the platform
// answers the channel or the method.
class NativeChannelError : public PelmoError {
public:
    enum class Kind { platformFailure, missingHandler };
    NativeChannelError(Kind kind, const QString& message) : PelmoError(message), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

// A named channel to the platform's native side, reached by a method call with arguments.
// The desktop answers the three channels of the mail and SMS routes with false: it has neither a
// background mailer, a mail composer nor an SMS service.
class NativeChannel {
public:
    static inline const QString backgroundMailer = QStringLiteral("com.pelmoapp/background_mailer");
    static inline const QString directEmail = QStringLiteral("com.pelmoapp/direct_email");
    static inline const QString directSms = QStringLiteral("com.pelmoapp/direct_sms");

    using Handler = std::function<QCoro::Task<QVariant>(const QString& method, const ChannelArguments& args)>;

    explicit NativeChannel(QString name) : _name(std::move(name)) {}
    const QString& name() const { return _name; }

    // The native reply; raises NativeChannelError.
    QCoro::Task<QVariant> invokeMethod(QString method, ChannelArguments args) const;

    // Installs the native side of a channel (tests); an empty handler leaves the channel unanswered.
    static void setHandler(const QString& channel, Handler handler);
    // Back to the desktop's own answers.
    static void restoreDesktopHandlers();

private:
    QString _name;
};
