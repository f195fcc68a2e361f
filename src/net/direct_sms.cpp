/*
 * Hands one message to the native SMS channel and returns the truth value it replies. Each failure
 * ends as false; only the log text tells a platform failure from anything else.
 */
#include "net/direct_sms.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "platform/native_channel.h"

QCoro::Task<bool> DirectSms::sendSms(QString message, QString phoneNumber) {
    try {
        ChannelArguments args;
        args.append({QStringLiteral("phoneNumber"), phoneNumber});
        args.append({QStringLiteral("message"), message});
        const QVariant reply = co_await NativeChannel(NativeChannel::directSms)
                                   .invokeMethod(QStringLiteral("sendDirectSms"), args);
        // A null reply also lands here, as an invalid QVariant has no Bool type. The error thrown
        // is caught by the catch (...) of this same function, logged and turned into false.
        if (reply.metaType().id() != QMetaType::Bool)
            throw PelmoError(QStringLiteral("the reply is not a truth value: ") +
                             (reply.isValid() ? reply.toString() : QStringLiteral("null")));
        co_return reply.toBool();
    } catch (const NativeChannelError& e) {
        // Other kinds are logged as unknown and reach the last co_return.
        if (e.kind() == NativeChannelError::Kind::platformFailure) {
            DebugLog::print(QStringLiteral("Failed to send SMS: ") + e.message());
            co_return false;
        }
        DebugLog::print(QStringLiteral("Unknown error occurred when sending SMS: ") + e.message());
    } catch (...) {
        DebugLog::print(QStringLiteral("Unknown error occurred when sending SMS: ") + currentErrorText());
    }
    co_return false;
}
