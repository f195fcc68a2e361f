#pragma once
#include <QCoro/QCoroTask>
#include <QString>

// The login request's text and the session refresh that joins the stored session with the owner
// preferences of the server (User::login and User::getPreferencesFromServer are declared with User).
namespace UserLogin {
// The four login fields joined by "!~]", none after the last: e-mail, password, company login,
// registration id. A separator inside a value is broken so that it cannot shift the fields.
QString loginText(const QString& email, const QString& password, const QString& companyLogin,
                  const QString& registrationId);

// Loads the session from the settings store, then downloads the owner preferences without waiting
// for them; when that download succeeds the session is loaded again. A failed download is
// swallowed: the session keeps the stored values.
QCoro::Task<> refreshSession();
} // namespace UserLogin
