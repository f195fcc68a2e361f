#pragma once
#include "core/raster_image.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <optional>

// The company logo, cached in the "logos" folder of the application support directory: fetched
// after login and on the server's order, deleted at logout. Every operation swallows its errors.
class LogoHelper {
public:
    // The one name under which the logo is written and read (the home screen shows this file).
    static inline const QString logoFileName = QStringLiteral("company_logo.png");

    // The folder's path, made if missing; none on any error.
    static QCoro::Task<std::optional<QString>> logosFolder();
    // Deletes every file in the folder (sub-folders stay).
    static QCoro::Task<> deleteLogos();
    // The logo file's path; "" on any error.
    static QCoro::Task<QString> companyLogoFileName();
    // The body of an HTTP GET answered with status 200; none otherwise.
    static QCoro::Task<std::optional<QByteArray>> getBitmapFromURL(const QString& url);
    // Writes the bytes to the file, replacing it.
    static QCoro::Task<> saveBitmap(const QString& path, const QByteArray& bytes);
    // Deletes the cached logo and downloads the company's again (needs `serverURL` and `companyId`).
    // Only a PNG, JPEG, GIF or WebP picture within the limits below is kept.
    static QCoro::Task<> updateCompanyLogo();

    // What a logo may be: its bytes, and its size read from its header before it is decoded.
    static constexpr RasterImage::Limits logoLimits = RasterImage::serverPictureLimits;
    // The logo the bytes hold; null, with `reason`, when they are no logo.
    static QImage logoImage(const QByteArray& bytes, QString* reason = nullptr);
    // The saved logo at `path` (the file of `companyLogoFileName`): read only as a regular file of
    // the logos folder and decoded as a logo. A file that is none is deleted; the answer is then null.
    static QImage readSavedLogo(const QString& path);
};
