/*
 * Keeps one company picture cached on disk: a refresh empties the folder, downloads the picture
 * over HTTP, test-decodes it and writes the raw bytes, and a later read decodes the saved file
 * under the same limits. Failures end as an empty result plus, in many cases, a debug line, so
 * callers see no exception from the refresh. The methods share no state in memory; what links them
 * is the folder, the fixed file name and `logoLimits`.
 */
#include "store/logo_helper.h"
#include "core/signal_wait.h"

#include "core/debug_log.h"
#include "core/directory_path.h"
#include "core/errors.h"
#include "core/file_gate.h"
#include "platform/network_access.h"
#include "store/user.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace {
// A logo request that never ends would hold up the login and the server's logo command.
constexpr int kTransferTimeoutMs = 30000;
} // namespace

QImage LogoHelper::logoImage(const QByteArray& bytes, QString* reason) {
    return RasterImage::decode(bytes, logoLimits, reason);
}

QImage LogoHelper::readSavedLogo(const QString& path) {
    const QFileInfo info(path);
    // A link whose target is gone reports exists() as false, so isSymLink() lets it through to be
    // refused and removed below.
    if (path.isEmpty() || (!info.exists() && !info.isSymLink()))
        return {}; // no logo saved
    QString folder;
    try {
        folder =
            QFileInfo(
                QDir(DirectoryPath::getApplicationDocumentsDirectoryPath()).filePath(QStringLiteral("logos")))
                .canonicalFilePath();
    } catch (...) {
        folder.clear();
    }
    // The parent folder is compared with links and ".." resolved. A missing folder resolves to an
    // empty string, and two of those would match, hence the isEmpty() test.
    const bool inFolder = !folder.isEmpty() && QFileInfo(info.absolutePath()).canonicalFilePath() == folder;
    QString reason = QStringLiteral("not in the logos folder: ") + path;
    const QImage image = inFolder ? RasterImage::readFile(path, logoLimits, &reason) : QImage();
    if (image.isNull()) {
        DebugLog::print(QStringLiteral("Company logo not shown: ") + reason);
        // Whatever an earlier version saved there is disposable: it is not looked at again.
        if (inFolder)
            QFile::remove(path);
    }
    return image;
}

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
        // QDir::Files alone would pass over hidden and system entries. A failed removal goes
        // unreported here, but updateCompanyLogo then finds the file and stops.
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
    // Counts time without any bytes moving, not the whole download: a slow answer that keeps
    // arriving may take longer than 30 seconds.
    request.setTransferTimeout(kTransferTimeoutMs);
    // The shared manager owns the reply until it is handed back here; at exit it takes it along.
    QPointer<QNetworkReply> reply = NetworkAccess::manager().get(request);
    // A body larger than any logo is not read to its end.
    auto tooLarge = std::make_shared<bool>(false);
    // Both numbers are needed: `total` refuses an announced oversize early, but it is -1 when the
    // server gives no length, and then only `received` can pass the limit. The flag is shared
    // because the handler may outlive this coroutine's frame.
    QObject::connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
                     [reply, tooLarge](qint64 received, qint64 total) {
                         if (reply && (received > logoLimits.maxBytes || total > logoLimits.maxBytes)) {
                             *tooLarge = true;
                             // abort() itself emits `finished`, which can resume the waiting
                             // coroutine, so the flag has to be set before it.
                             reply->abort();
                         }
                     });
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // hang.
    if (!reply->isFinished())
        co_await nextSignal(reply.data(), &QNetworkReply::finished);
    if (!reply)
        co_return std::nullopt;
    reply->deleteLater();
    // Tested before the status: an aborted reply can still carry 200 from its headers, with only
    // part of the body.
    if (*tooLarge) {
        DebugLog::print(QStringLiteral("Error getting bitmap from URL: the answer is larger than %1 bytes")
                            .arg(logoLimits.maxBytes));
        co_return std::nullopt;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status means that a server answered, so a 404 gives none without a debug line; only a
    // request with no HTTP answer reaches the print below.
    if (status.isValid())
        co_return status.toInt() == 200 ? std::optional<QByteArray>(reply->readAll()) : std::nullopt;
    DebugLog::print(QStringLiteral("Error getting bitmap from URL: ") + reply->errorString());
    co_return std::nullopt;
}

QCoro::Task<> LogoHelper::saveBitmap(const QString& path, const QByteArray& bytes) {
    // Written aside and renamed, so that a reader never sees half a picture.
    QString reason;
    if (!FileGate::write(path, bytes, &reason))
        DebugLog::print(QStringLiteral("Error saving bitmap: ") + reason);
    co_return;
}

QCoro::Task<> LogoHelper::updateCompanyLogo() {
    const User::Session session;
    try {
        const QString serverUrl = User::getServerURL().value_or(QString());
        const QString companyId = User::getCompanyId().value_or(QString());
        // Leaving before the deletion keeps the present logo when either setting is missing.
        if (serverUrl.isEmpty() || companyId.isEmpty())
            co_return;
        co_await deleteLogos();
        const QString path = co_await companyLogoFileName();
        if (QFileInfo::exists(path))
            co_return;
        // The id is escaped so that it stays one query value: "A&B 1" becomes "A%26B%201". No
        // slash is inserted, so the server URL must end with one.
        const QString url = serverUrl + QStringLiteral("forms/CompanyLogo.aspx?id=") +
                            QString::fromLatin1(QUrl::toPercentEncoding(companyId));
        const std::optional<QByteArray> bytes = co_await getBitmapFromURL(url);
        if (!bytes)
            co_return;
        // Checked before it is saved: the home screen reads this file at every start.
        QString reason;
        if (logoImage(*bytes, &reason).isNull()) {
            DebugLog::print(QStringLiteral("Company logo refused: ") + reason);
            co_return;
        }
        // Signed out meanwhile: the sign-out removed the logos, and this one is the ended session's.
        if (session.ended()) {
            DebugLog::print(QStringLiteral("Company logo of an ended session: not saved"));
            co_return;
        }
        // The downloaded bytes are stored, not the decoded image: a JPEG stays a JPEG under the
        // .png name. Keep any new wait out of the stretch between the session check and this
        // write, or a sign-out could slip in.
        co_await saveBitmap(path, *bytes);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error updating company logo: ") + currentErrorText());
    }
}
