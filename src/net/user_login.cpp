#include "net/user_login.h"

#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "net/webservice_helper.h"
#include "store/user.h"

QCoro::Task<WebserviceResult> User::login(QString deviceId, QString payload) {
    return WebServiceHelper::uploadEntityCompressed(
        std::move(deviceId), QStringLiteral("loginWithGCM_DeviceID"), std::move(payload));
}

QCoro::Task<> User::getPreferencesFromServer() {
    // The answer of a session signed out meanwhile would bring its owner back into memory, the
    // store and the location task.
    const Session session;
    const auto ended = [session] {
        if (!session.ended())
            return;
        DebugLog::print(QStringLiteral("Owner preferences of an ended session: not applied"));
        throw PelmoError(QStringLiteral("the session ended while its owner preferences were asked"));
    };
    const WebserviceResult result = co_await WebServiceHelper::retrieveFromServer(
        QStringLiteral("RetrieveOwnerV3"), deviceId.value_or(QString()), 4);
    ended();
    if (!result.success)
        throw PelmoError(result.details);
    const QString text = StringHelper::decompressString(result.objects);
    loadPreferencesfromList(text.split(RecordText::separator));
    co_await savePropertiesToUserPreferences();
    // A sign-out during the save stored its own cleared values after these; the caller's reload
    // must not follow.
    ended();
}

namespace UserLogin {

QString loginText(const QString& email, const QString& password, const QString& companyLogin,
                  const QString& registrationId) {
    return RecordWriter()
        .addText(email)
        .addText(password)
        .addText(companyLogin)
        .addText(registrationId)
        .joined();
}

namespace {
QCoro::Task<> downloadAndReload() {
    try {
        co_await User::getPreferencesFromServer();
    } catch (...) {
        co_return; // the session keeps what the store had
    }
    co_await User::loadPropertiesFromUserPreferences();
}
} // namespace

QCoro::Task<> refreshSession() {
    co_await User::loadPropertiesFromUserPreferences();
    Guarded::start(downloadAndReload(), QStringLiteral("owner preferences refresh"));
}

} // namespace UserLogin
