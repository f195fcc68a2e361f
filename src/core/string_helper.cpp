#include "core/string_helper.h"

#include "core/errors.h"
#include "core/html_anchor.h"

#include <QUtf8StringView>
#include <QUuid>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr int kGzipWindow = 15 + 16; // 15-bit window, gzip wrapper
constexpr int kLevel = 6;
constexpr int kMemLevel = 8;

// Both alphabets: "+" "/" and the URL-safe "-" "_". -1 for anything else.
constexpr std::array<qint8, 128> kBase64Values = [] {
    std::array<qint8, 128> t{};
    t.fill(-1);
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = qint8(i);
        t['a' + i] = qint8(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t['0' + i] = qint8(52 + i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}();

int base64Value(char16_t c) { return c < 128 ? kBase64Values[c] : -1; }

QString describeChar(char16_t c) {
    if (c == u' ')
        return QStringLiteral("a blank");
    if (c == u'\n' || c == u'\r')
        return QStringLiteral("a line break");
    if (c == u'\t')
        return QStringLiteral("a tab");
    return QStringLiteral("\"%1\"").arg(QChar(c));
}

QByteArray inflateGzipMember(const char* data, qsizetype size, quint32 expected) {
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindow) != Z_OK)
        throw PelmoError(QStringLiteral("Could not start the gzip decoder"));
    struct Closer {
        z_stream* s;
        ~Closer() { inflateEnd(s); }
    } closer{&zs};

    // Never inflate past one byte more than announced: a mismatch is all we need to see, and a
    // hostile stream cannot make us hold more than the announced size.
    const qsizetype limit = qsizetype(expected) + 1;
    // Deflate expands at most about 1032 to 1, so a lying prefix cannot make us allocate much.
    QByteArray out(std::min<qsizetype>(limit, size * 1032 + 4096), Qt::Uninitialized);
    qsizetype produced = 0;
    qsizetype consumed = 0;
    while (true) {
        if (produced == out.size()) {
            if (produced >= limit)
                break;
            out.resize(std::min<qsizetype>(limit, out.size() * 2));
        }
        const qsizetype inChunk = std::min<qsizetype>(size - consumed, std::numeric_limits<uInt>::max());
        const qsizetype outChunk =
            std::min<qsizetype>(out.size() - produced, std::numeric_limits<uInt>::max());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + consumed));
        zs.avail_in = uInt(inChunk);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(outChunk);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        consumed += inChunk - zs.avail_in;
        produced += outChunk - zs.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw PelmoError(QStringLiteral("Damaged gzip stream: %1")
                                 .arg(QString::fromLatin1(zs.msg ? zs.msg : "invalid data")));
        // Room left for output means the input ran out before the end of the member.
        if (zs.avail_out > 0 && consumed == size)
            throw PelmoError(QStringLiteral("Damaged gzip stream: unexpected end of data"));
    }
    out.resize(produced);
    return out;
}

} // namespace

QByteArray StringHelper::gzip(const QByteArray& bytes) {
    z_stream zs{};
    if (deflateInit2(&zs, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PelmoError(QStringLiteral("Could not start the gzip encoder"));
    QByteArray out;
    out.resize(qsizetype(deflateBound(&zs, uLong(bytes.size()))));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = uInt(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype written = qsizetype(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw PelmoError(QStringLiteral("gzip compression failed"));
    out.resize(written);
    return out;
}

QString StringHelper::compressAndBase64EncodeSync(const QString& text) {
    return QString::fromLatin1(gzip(text.toUtf8()).toBase64());
}

QCoro::Task<QString> StringHelper::compressAndBase64Encode(const QString& text) {
    co_return compressAndBase64EncodeSync(text);
}

QByteArray StringHelper::decodeBase64Strict(const QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c != u'=' && base64Value(c) < 0)
            throw PelmoError(QStringLiteral("Invalid base64 character %1 at character %2")
                                 .arg(describeChar(c))
                                 .arg(i + 1));
    }
    qsizetype dataLen = n;
    while (dataLen > 0 && text.at(dataLen - 1) == u'=')
        --dataLen;
    const qsizetype padding = n - dataLen;
    if (const qsizetype at = text.indexOf(u'='); at >= 0 && at < dataLen)
        throw PelmoError(QStringLiteral("Invalid base64 padding at character %1").arg(at + 1));
    if (n % 4 != 0)
        throw PelmoError(QStringLiteral("Invalid base64 length %1, must be a multiple of four").arg(n));
    if (padding > 2 || (padding > 0 && dataLen % 4 + padding != 4))
        throw PelmoError(QStringLiteral("Invalid base64 padding"));

    QByteArray out(dataLen * 6 / 8, Qt::Uninitialized);
    char* o = out.data();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    for (; i + 4 <= dataLen; i += 4) {
        const quint32 v = quint32(kBase64Values[in[i]]) << 18 | quint32(kBase64Values[in[i + 1]]) << 12 |
                          quint32(kBase64Values[in[i + 2]]) << 6 | quint32(kBase64Values[in[i + 3]]);
        *o++ = char(v >> 16);
        *o++ = char(v >> 8);
        *o++ = char(v);
    }
    quint32 acc = 0;
    int bits = 0;
    for (; i < dataLen; ++i) {
        acc = (acc << 6) | quint32(kBase64Values[in[i]]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

QString StringHelper::decompressString(const QString& payload) {
    // The bytes are checked as UTF-8 (and stripped of a leading BOM) on the way.
    return QString::fromUtf8(decompressToUtf8(payload));
}

QByteArray StringHelper::decompressToUtf8(const QString& payload) {
    try {
        const QByteArray bytes = decodeBase64Strict(payload);
        if (bytes.size() < 4)
            throw PelmoError(
                QStringLiteral("Payload of %1 bytes is shorter than its 4-byte length").arg(bytes.size()));
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
        const quint32 expected = quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
        QByteArray inflated = inflateGzipMember(bytes.constData() + 4, bytes.size() - 4, expected);
        if (quint64(inflated.size()) != expected)
            throw PelmoError(QStringLiteral("Decompression failed"));
        if (!QUtf8StringView(inflated).isValidUtf8())
            throw PelmoError(QStringLiteral("Malformed UTF-8 data"));
        if (inflated.startsWith("\xEF\xBB\xBF"))
            inflated.remove(0, 3);
        return inflated;
    } catch (...) {
        throw PelmoError(QStringLiteral("An error occurred during decompression: ") + currentErrorText());
    }
}

QString StringHelper::generateUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool StringHelper::isHtmlAnchorTag(const QString& text) { return HtmlAnchor::first(text).found; }

QString StringHelper::getAnchorTagText(const QString& text) { return HtmlAnchor::first(text).text; }

QString StringHelper::getAnchorTagHref(const QString& text) { return HtmlAnchor::first(text).href; }
