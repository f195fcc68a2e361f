/*
 * Turns encoded picture bytes, from memory, a file or base64 text, into a QImage within the
 * caller's limits. The ways in meet in decode(), which goes from the cheap checks to the costly
 * one: signature, encoded size, dimensions from the header, and only then the pixels. A refusal
 * gives a null image and, if the caller passed a reason, its text.
 */
#include "core/raster_image.h"

#include "core/file_gate.h"

#include <QBuffer>
#include <QImageReader>

namespace RasterImage {
namespace {
bool refuse(QString* reason, const QString& why) {
    if (reason)
        *reason = why;
    return false;
}
} // namespace

QByteArray formatOf(const QByteArray& bytes) {
    if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
        return QByteArrayLiteral("png");
    if (bytes.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
        return QByteArrayLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    // RIFF also begins other kinds of file, such as WAV; the kind stands at bytes 8 to 11, after a
    // four-byte size.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QByteArrayLiteral("webp");
    return {};
}

QImage decode(const QByteArray& bytes, const Limits& limits, QString* reason, QSize cover) {
    const QByteArray format = formatOf(bytes);
    if (format.isEmpty()) {
        refuse(reason, QStringLiteral("not a PNG, JPEG, GIF or WebP picture"));
        return {};
    }
    if (bytes.size() > limits.maxBytes) {
        refuse(reason, QStringLiteral("the picture is larger than %1 bytes").arg(limits.maxBytes));
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the decoder of the format the bytes announce: never one chosen by probing.
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // Qt takes this limit in mebibytes, here for four bytes a pixel: 4096 x 4096 pixels give 64 +
    // 1. The one makes up for the division rounding down and keeps a small limit from becoming 0,
    // which Qt reads as no limit.
    reader.setAllocationLimit(int(limits.maxPixels * 4 / (1024 * 1024)) + 1);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        refuse(reason, QStringLiteral("the picture cannot be decoded: ") + reader.errorString());
        return {};
    }
    if (size.width() > limits.maxSide || size.height() > limits.maxSide ||
        qint64(size.width()) * size.height() > limits.maxPixels) {
        refuse(
            reason,
            QStringLiteral("the picture is too large (%1 x %2 pixels)").arg(size.width()).arg(size.height()));
        return {};
    }
    // Scales by the side that needs more, cropping nothing: 400 x 200 with a cover of 100 x 100
    // gives 200 x 100.
    if (cover.isValid() && !cover.isEmpty())
        reader.setScaledSize(size.scaled(cover, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        refuse(reason, QStringLiteral("the picture cannot be decoded: ") + reader.errorString());
    return image;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* reason) {
    return FileGate::read(path, maxBytes, reason);
}

QImage readFile(const QString& path, const Limits& limits, QString* reason, QSize cover) {
    const std::optional<QByteArray> bytes = readRegularFile(path, limits.maxBytes, reason);
    if (!bytes)
        return {};
    return decode(*bytes, limits, reason, cover);
}
} // namespace RasterImage

QImage RasterImage::decodeBase64(const QString& text, const QByteArray& format, const Limits& limits,
                                 QString* reason) {
    // Four characters of base64 for every three bytes, and some room for line breaks.
    if (text.size() > limits.maxBytes / 3 * 4 + limits.maxBytes / 32 + 64) {
        if (reason)
            *reason = QStringLiteral("more than %1 bytes").arg(limits.maxBytes);
        return {};
    }
    // fromBase64() skips characters outside its alphabet by default, so line breaks do no harm.
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    if (formatOf(bytes) != format) {
        if (reason)
            *reason = QStringLiteral("not a %1 picture").arg(QString::fromLatin1(format));
        return {};
    }
    // The bound on the text is a loose one: for 4194304 bytes it lets 5723540 characters through,
    // which can hold 4292655 bytes. The exact size is checked in decode().
    return decode(bytes, limits, reason);
}
