/*
 * Routes a method call on a named channel to the handler registered under that name. All
 * NativeChannel objects share one table, filled on first use with the desktop's answers, so
 * setHandler also affects channels that already exist. A missing channel and an unknown method
 * raise the same kind of error.
 */
#include "platform/native_channel.h"

#include <QHash>

namespace {
NativeChannel::Handler answerFalseTo(const QString& channel, const QString& knownMethod) {
    // Captures copies, because the handler stays in the table long after the strings passed in are
    // gone.
    return [channel, knownMethod](const QString& method, const ChannelArguments&) -> QCoro::Task<QVariant> {
        if (method != knownMethod)
            throw NativeChannelError(
                NativeChannelError::Kind::missingHandler,
                QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel));
        co_return QVariant(false);
    };
}

QHash<QString, NativeChannel::Handler> desktopHandlers() {
    return {
        {NativeChannel::backgroundMailer,
         answerFalseTo(NativeChannel::backgroundMailer, QStringLiteral("sendBackgroundMail"))},
        {NativeChannel::directEmail, answerFalseTo(NativeChannel::directEmail, QStringLiteral("sendEmail"))},
        {NativeChannel::directSms, answerFalseTo(NativeChannel::directSms, QStringLiteral("sendDirectSms"))},
    };
}

QHash<QString, NativeChannel::Handler>& handlers() {
    static QHash<QString, NativeChannel::Handler> h = desktopHandlers();
    return h;
}
} // namespace

QCoro::Task<QVariant> NativeChannel::invokeMethod(QString method, ChannelArguments args) const {
    // Copy the handler: the table may change while the call waits.
    const Handler handler = handlers().value(_name);
    // An unknown channel yields a default-constructed, empty function.
    if (!handler)
        throw NativeChannelError(
            NativeChannelError::Kind::missingHandler,
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, _name));
    // The handler takes both arguments by reference. They live in this coroutine's frame, which
    // lasts until the awaited call is done.
    co_return co_await handler(method, args);
}

void NativeChannel::setHandler(const QString& channel, Handler handler) {
    if (handler)
        handlers().insert(channel, std::move(handler));
    else
        handlers().remove(channel);
}

void NativeChannel::restoreDesktopHandlers() {
    // Replaces the whole table, so handlers added for other channels disappear too.
    handlers() = desktopHandlers();
}
