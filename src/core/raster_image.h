#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Pictures whose bytes come from outside (the company logo, files a server rule can name) are
// decoded only as PNG, JPEG, GIF or WebP, recognised by their first bytes and read by that
// format's decoder alone: a format that can load other files (SVG) is never decoded from them.
namespace RasterImage {
struct Limits {
    qint64 maxBytes;  // the encoded size
    int maxSide;      // either side, read from the header before anything is decoded
    qint64 maxPixels; // width times height, the same way
};

// What a picture from the server, or a value it can set, may be: the company logo and a
// signature's stored drawing.
inline constexpr Limits serverPictureLimits{4 * 1024 * 1024, 4096, 4096LL * 4096};

// A picture sent as base64 text (a signature's value): the text is not even read past the bytes
// `limits` allow, and only the format `format` ("png") is decoded, within the limits.
QImage decodeBase64(const QString& text, const QByteArray& format, const Limits& limits,
                    QString* reason = nullptr);

// "png", "jpeg", "gif" or "webp" by the bytes' signature; empty for anything else.
QByteArray formatOf(const QByteArray& bytes);

// The picture, or a null image with `reason` set: not one of the four formats, over a limit, or
// broken. A valid `cover` decodes it scaled to cover that size (a thumbnail).
QImage decode(const QByteArray& bytes, const Limits& limits, QString* reason = nullptr, QSize cover = {});

// The bytes of a regular file, at most `maxBytes`, through the file gate: none, with `reason`,
// for a file of the store, a link, a FIFO, a device or a folder, which are told apart before
// anything is read, or for a larger file.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* reason = nullptr);

// Both of the above.
QImage readFile(const QString& path, const Limits& limits, QString* reason = nullptr, QSize cover = {});
} // namespace RasterImage
