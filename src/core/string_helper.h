#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// The two payload codecs (records to the server, payloads from it), UUIDs, and the readers of
// HTML anchors used by label fields.
class StringHelper {
public:
    // UTF-8, one gzip member (level 6, 15-bit window, memory level 8), standard base64.
    static QCoro::Task<QString> compressAndBase64Encode(const QString& text);
    // The same bytes, for code that is not a coroutine.
    static QString compressAndBase64EncodeSync(const QString& text);

    // base64 of (4-byte little-endian length, gzip member of the UTF-8 text). Raises PelmoError
    // "An error occurred during decompression: ..." on any fault.
    static QString decompressString(const QString& payload);
    // The same payload as checked UTF-8 bytes (an initial byte-order mark dropped), for readers
    // that keep the text as UTF-8; the same faults raise the same errors.
    static QByteArray decompressToUtf8(const QString& payload);

    // Random version-4 UUID, 36 lower-case characters.
    static QString generateUuid();

    // Lenient HTML reading: never fails.
    static bool isHtmlAnchorTag(const QString& text);
    static QString getAnchorTagText(const QString& text);
    static QString getAnchorTagHref(const QString& text);

    // Lower-level pieces, shared with tests and the benchmark.
    static QByteArray gzip(const QByteArray& bytes);
    // Strict base64: both alphabets, no blanks or line breaks, length a multiple of four,
    // padding only at the end. Raises PelmoError with the reason.
    static QByteArray decodeBase64Strict(const QString& text);
};
