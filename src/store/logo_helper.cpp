#include "store/logo_helper.h"
#include "core/signal_wait.h"

#include "core/debug_log.h"
#include "core/directory_path.h"
#include "core/errors.h"
#include "platform/network_access.h"
#include "store/user.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

namespace {
// A logo request that never ends would hold up the login and the server's logo command.
constexpr int kTransferTimeoutMs = 30000;
} // namespace

QCoro::Task<std::optional<QString>> LogoHelper::logosFolder() {
    try {
        const QString path =
            QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath(QStringLiteral("logos"));
        if (!QDir().mkpath(path))
            co_return std::nullopt;
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> LogoHelper::deleteLogos() {
    try {
        const std::optional<QString> folder = co_await logosFolder();
        if (!folder)
            co_return;
        const QDir dir(*folder);
        if (!dir.exists())
            co_return;
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(entry.absoluteFilePath());
    } catch (...) {
    }
}

QCoro::Task<QString> LogoHelper::companyLogoFileName() {
    try {
        const std::optional<QString> folder = co_await logosFolder();
        if (!folder)
            co_return QString();
        co_return QDir(*folder).filePath(logoFileName);
    } catch (...) {
        co_return QString();
    }
}

QCoro::Task<std::optional<QByteArray>> LogoHelper::getBitmapFromURL(const QString& url) {
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || (target.scheme() != u"http" && target.scheme() != u"https")) {
        DebugLog::print(QStringLiteral("Error getting bitmap from URL: invalid URL ") + url);
        co_return std::nullopt;
    }
    QNetworkRequest request(target);
    request.setTransferTimeout(kTransferTimeoutMs);
    // The shared manager owns the reply until it is handed back here; at exit it takes it along.
    QPointer<QNetworkReply> reply = NetworkAccess::manager().get(request);
    if (!reply->isFinished())
        co_await nextSignal(reply.data(), &QNetworkReply::finished);
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return status.toInt() == 200 ? std::optional<QByteArray>(reply->readAll()) : std::nullopt;
    DebugLog::print(QStringLiteral("Error getting bitmap from URL: ") + reply->errorString());
    co_return std::nullopt;
}

QCoro::Task<> LogoHelper::saveBitmap(const QString& path, const QByteArray& bytes) {
    // Written aside and renamed, so that a reader never sees half a picture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        DebugLog::print(QStringLiteral("Error saving bitmap: ") + file.errorString());
    co_return;
}

QCoro::Task<> LogoHelper::updateCompanyLogo() {
    try {
        const QString serverUrl = User::getServerURL().value_or(QString());
        const QString companyId = User::getCompanyId().value_or(QString());
        if (serverUrl.isEmpty() || companyId.isEmpty())
            co_return;
        co_await deleteLogos();
        const QString path = co_await companyLogoFileName();
        if (QFileInfo::exists(path))
            co_return;
        const QString url = serverUrl + QStringLiteral("forms/CompanyLogo.aspx?id=") +
                            QString::fromLatin1(QUrl::toPercentEncoding(companyId));
        const std::optional<QByteArray> bytes = co_await getBitmapFromURL(url);
        if (!bytes)
            co_return;
        co_await saveBitmap(path, *bytes);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error updating company logo: ") + currentErrorText());
    }
}
