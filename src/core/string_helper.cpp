/*
 * Packs text as base64 of a gzip member, and unpacks payloads made of a 4-byte length and a gzip
 * member, either whole or piece by piece. On the way in, PayloadDecoder::feed turns characters
 * into bytes, State::bytes takes off the length and inflates the rest, and State::deliver passes
 * checked UTF-8 to the sink. All three work on one State, so a payload may be cut at any character
 * between calls. Base64 faults are only noted by feed; finish raises them and must come last, as
 * it also flushes what is still held.
 */
#include "core/string_helper.h"

#include "core/errors.h"
#include "core/html_anchor.h"
#include "core/inflater.h"
#include "core/payload_decoder.h"

#include <QUtf8StringView>
#include <QUuid>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

constexpr int kGzipWindow = 15 + 16; // 15-bit window, gzip wrapper
constexpr int kLevel = 6;
constexpr int kMemLevel = 8;

// Both alphabets: "+" "/" and the URL-safe "-" "_". -1 for anything else.
constexpr std::array<qint8, 128> kBase64Values = [] {
    std::array<qint8, 128> t{};
    // Zero is the value of 'A', so unused entries need a mark of their own.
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

int base64Value(char16_t c) {
    return c < 128 ? kBase64Values[c] : -1;
}

QString describeChar(char16_t c) {
    if (c == u' ')
        return QStringLiteral("a blank");
    if (c == u'\n' || c == u'\r')
        return QStringLiteral("a line break");
    if (c == u'\t')
        return QStringLiteral("a tab");
    return QStringLiteral("\"%1\"").arg(QChar(c));
}

// Wraps the faults PayloadDecoder raises through State::fail; decodeBase64Strict throws its
// reasons without this prefix.
QString decompressionError(const QString& cause) {
    return QStringLiteral("An error occurred during decompression: ") + cause;
}

// The length of the UTF-8 sequence a lead byte starts (0 for a continuation or invalid byte).
int sequenceLength(uchar b) {
    // Only the leading bits are judged: 0xE2 gives 3, and 0xF5 gives 4 though no valid text holds
    // it. The isValidUtf8 check in deliver has the last word.
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0)
        return 4;
    return 0;
}

} // namespace

QByteArray StringHelper::gzip(const QByteArray& bytes) {
    z_stream zs{};
    if (deflateInit2(&zs, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PelmoError(QStringLiteral("Could not start the gzip encoder"));
    QByteArray out;
    // deflateBound is the most a single Z_FINISH call can write with these settings, so one
    // deflate is enough and no output loop is needed.
    out.resize(qsizetype(deflateBound(&zs, uLong(bytes.size()))));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = uInt(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype written = qsizetype(zs.total_out);
    // Ended before the result is judged, so the encoder's memory is released on the failing path
    // too.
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
    // Nothing is awaited, so the compression runs on the caller's thread.
    co_return compressAndBase64EncodeSync(text);
}

QByteArray StringHelper::decodeBase64Strict(const QString& text) {
    const qsizetype n = text.size();
    // This pass proves that each character is '=' or has a value below 64, which lets the decoding
    // loops below index the table without a range check.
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
    // An '=' before the trailing ones has data after it. In "AB=C" dataLen is 4 and the first '='
    // is at index 2, reported as character 3.
    if (const qsizetype at = text.indexOf(u'='); at >= 0 && at < dataLen)
        throw PelmoError(QStringLiteral("Invalid base64 padding at character %1").arg(at + 1));
    if (n % 4 != 0)
        throw PelmoError(QStringLiteral("Invalid base64 length %1, must be a multiple of four").arg(n));
    // The length is a multiple of four here, so one '=' goes with dataLen % 4 of 3 and two with 2.
    // "A===" is refused for its three: a single data character holds 6 bits, less than a byte.
    if (padding > 2 || (padding > 0 && dataLen % 4 + padding != 4))
        throw PelmoError(QStringLiteral("Invalid base64 padding"));

    QByteArray out(dataLen * 6 / 8, Qt::Uninitialized);
    char* o = out.data();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    for (; i + 4 <= dataLen; i += 4) {
        // Four 6-bit values make three bytes: "TWFu" is 19, 22, 5, 46, which gives 0x4D 0x61 0x6E.
        const quint32 v = quint32(kBase64Values[in[i]]) << 18 | quint32(kBase64Values[in[i + 1]]) << 12 |
                          quint32(kBase64Values[in[i + 2]]) << 6 | quint32(kBase64Values[in[i + 3]]);
        *o++ = char(v >> 16);
        *o++ = char(v >> 8);
        *o++ = char(v);
    }
    quint32 acc = 0;
    int bits = 0;
    // Two or three characters may remain. "TWE=" leaves three, 18 bits: a byte goes out after the
    // second and another after the third, and the last 2 bits are dropped.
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
    QByteArray out;
    // The sink needs the decoder's announced length but is built before the decoder exists. The
    // pointer is set before the first feed, and the sink runs only from feed and finish.
    PayloadDecoder* self = nullptr;
    PayloadDecoder decoder(
        PayloadDecoder::limits().inMemoryBytes, [&out, &self](const char* data, qsizetype size) {
            if (out.isEmpty())
                out.reserve(qsizetype(self->announcedBytes())); // the limit is checked before any output
            out.append(data, size);
        });
    self = &decoder;
    decoder.feed(payload);
    decoder.finish();
    return out;
}

PayloadDecoder::Limits& PayloadDecoder::limits() {
    static Limits l;
    return l;
}

// ---- PayloadDecoder ----------------------------------------------------------------------------

struct PayloadDecoder::State {
    qint64 maxBytes;
    Sink sink;
    // base64
    qint64 chars = 0;             // characters seen
    // The positions here count from 0 over the whole payload, not within one feed; the messages
    // add 1.
    qint64 firstPadding = -1;     // index of the first '='
    qint64 misplacedPadding = -1; // index of a '=' followed by data
    QString badChar;              // the first invalid character, described
    qint64 badCharAt = -1;
    // Bits left over from the last character, kept between feeds so that a group of four may be
    // split.
    quint32 acc = 0;
    int bits = 0;
    // the 4-byte length, then the gzip member
    uchar head[4];
    int headBytes = 0;
    // Stays -1 until all four length bytes have arrived.
    qint64 announced = -1;
    Inflater member;
    qint64 inflated = 0; // bytes out of the gzip member
    qint64 delivered = 0;
    // UTF-8 across pieces
    char carry[4];
    // At most 3: the start of a four-byte sequence, or fewer bytes of a byte-order mark.
    int carried = 0;
    bool bomChecked = false;
    QByteArray in; // decoded bytes waiting for inflate

    [[noreturn]] void fail(const QString& cause) { throw PelmoError(decompressionError(cause)); }
    void bytes(const char* data, qsizetype n);
    void deliver(const char* data, qsizetype n, bool final);
};

PayloadDecoder::PayloadDecoder(qint64 maxBytes, Sink sink) : d(std::make_unique<State>()) {
    d->maxBytes = maxBytes;
    d->sink = std::move(sink);
}

PayloadDecoder::~PayloadDecoder() = default;

qint64 PayloadDecoder::decodedBytes() const {
    return d->delivered;
}
qint64 PayloadDecoder::announcedBytes() const {
    return d->announced;
}

void PayloadDecoder::feed(QStringView text) {
    State& s = *d;
    constexpr qsizetype kBlock = 48 * 1024;
    s.in.reserve(kBlock + 4);
    const char16_t* p = reinterpret_cast<const char16_t*>(text.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i, ++s.chars) {
        const char16_t c = p[i];
        if (c == u'=') {
            if (s.firstPadding < 0)
                s.firstPadding = s.chars;
            continue;
        }
        const int v = base64Value(c);
        if (v < 0) {
            if (s.badCharAt < 0) {
                s.badCharAt = s.chars;
                s.badChar = describeChar(c);
            }
            continue;
        }
        // The first '=' is the one reported, as in decodeBase64Strict, however many data
        // characters follow it.
        if (s.firstPadding >= 0 && s.misplacedPadding < 0)
            s.misplacedPadding = s.firstPadding;
        if (s.badCharAt >= 0 || s.misplacedPadding >= 0)
            continue; // only counting now: the error is raised at the end, as a whole-text check would
        // Used bits run off the top of acc. No more than 12 low bits are pending at a time, so the
        // overflow loses nothing.
        s.acc = (s.acc << 6) | quint32(v);
        s.bits += 6;
        if (s.bits >= 8) {
            s.bits -= 8;
            s.in.append(char((s.acc >> s.bits) & 0xFF));
            // A full block is inflated at once, so a fault in the length or the gzip data can be
            // raised from feed, before finish.
            if (s.in.size() >= kBlock) {
                s.bytes(s.in.constData(), s.in.size());
                s.in.clear();
            }
        }
    }
}

void PayloadDecoder::State::bytes(const char* data, qsizetype n) {
    // The length may arrive split over several calls, so headBytes remembers how far it got.
    while (headBytes < 4 && n > 0) {
        head[headBytes++] = uchar(*data++);
        --n;
        if (headBytes == 4) {
            // Lowest byte first: 10 01 00 00 in hex is 16 + 256 = 272. Going through quint32 keeps
            // a set top bit from making the length negative.
            announced = qint64(quint32(head[0]) | quint32(head[1]) << 8 | quint32(head[2]) << 16 |
                               quint32(head[3]) << 24);
            if (announced > maxBytes)
                fail(QStringLiteral("The payload announces %1 bytes, more than the limit of %2")
                         .arg(announced)
                         .arg(maxBytes));
            if (!member.start(kGzipWindow))
                fail(QStringLiteral("Could not start the gzip decoder"));
        }
    }
    if (n == 0)
        return;
    // Bytes after the member are ignored, as a whole-member inflate ignores them.
    const auto piece = [this](const char* out, qsizetype produced) {
        // Counted before delivery, so the piece that oversteps never reaches the sink: with 10
        // announced, pieces of 8 and 4 stop at 12.
        inflated += produced;
        // Never more than announced: a hostile stream stops here, whatever it would expand to.
        if (inflated > announced)
            fail(QStringLiteral("Decompression failed"));
        deliver(out, produced, false);
        return true;
    };
    if (member.feed(data, n, piece) == Inflater::Fed::Damaged)
        fail(QStringLiteral("Damaged gzip stream: %1").arg(member.damage()));
}

void PayloadDecoder::State::deliver(const char* data, qsizetype n, bool final) {
    // Complete UTF-8 sequences only: a sequence cut at the end of a piece waits for the next one.
    QByteArray joined;
    // The held bytes go in front of the new ones. From here data points into joined, which
    // therefore has to live until the sink returns.
    if (carried > 0) {
        joined.reserve(carried + n);
        joined.append(carry, carried).append(data, n);
        data = joined.constData();
        n = joined.size();
        carried = 0;
    }
    if (!bomChecked) {
        // One or two bytes that could begin a byte-order mark wait for more. On the final call
        // they go on to the UTF-8 check instead, which refuses a mark cut short.
        if (n < 3 && !final && QByteArrayView("\xEF\xBB\xBF").startsWith(QByteArrayView(data, n))) {
            if (n > 0)
                memcpy(carry, data, size_t(n));
            carried = int(n);
            return;
        }
        // Set once, so the same three bytes later in the text are kept as text.
        bomChecked = true;
        if (n >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
            data += 3;
            n -= 3;
        }
    }
    qsizetype whole = n;
    if (!final) {
        // An unfinished sequence has at most three bytes present. If a piece ends in E2 82, the
        // lead is found at back 2 with a length of 3, so both bytes are held for the next call.
        for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
            const uchar b = uchar(data[n - back]);
            if ((b & 0xC0) == 0x80)
                continue; // a continuation byte: look further back
            const int len = sequenceLength(b);
            if (len > back)
                whole = n - back;
            break;
        }
    }
    if (!QUtf8StringView(data, whole).isValidUtf8())
        fail(QStringLiteral("Malformed UTF-8 data"));
    carried = int(n - whole);
    if (carried > 0) // data may be null when nothing is left over
        memcpy(carry, data + whole, size_t(carried));
    delivered += whole;
    if (whole > 0)
        sink(data, whole);
}

void PayloadDecoder::finish() {
    State& s = *d;
    if (s.badCharAt >= 0)
        s.fail(QStringLiteral("Invalid base64 character %1 at character %2")
                   .arg(s.badChar)
                   .arg(s.badCharAt + 1));
    if (s.misplacedPadding >= 0)
        s.fail(QStringLiteral("Invalid base64 padding at character %1").arg(s.misplacedPadding + 1));
    if (s.chars % 4 != 0)
        s.fail(QStringLiteral("Invalid base64 length %1, must be a multiple of four").arg(s.chars));
    // Counting from the first '=' to the end is right only because misplaced padding was ruled out
    // above.
    const qint64 padding = s.firstPadding < 0 ? 0 : s.chars - s.firstPadding;
    const qint64 dataLen = s.chars - padding;
    if (padding > 2 || (padding > 0 && dataLen % 4 + padding != 4))
        s.fail(QStringLiteral("Invalid base64 padding"));
    if (!s.in.isEmpty()) {
        s.bytes(s.in.constData(), s.in.size());
        s.in.clear();
    }
    const qint64 total = dataLen * 6 / 8;
    // An empty payload passes the base64 checks and is refused here, with 0 bytes.
    if (s.headBytes < 4)
        s.fail(QStringLiteral("Payload of %1 bytes is shorter than its 4-byte length").arg(total));
    if (!s.member.ended())
        s.fail(QStringLiteral("Damaged gzip stream: unexpected end of data"));
    // Too many bytes were already stopped in State::bytes, so this catches a member that ended
    // short of its announced length.
    if (s.inflated != s.announced)
        s.fail(QStringLiteral("Decompression failed"));
    // With final set nothing is held back: a sequence still waiting in carry is checked as it
    // stands and fails as malformed.
    s.deliver(nullptr, 0, true);
}

QString StringHelper::generateUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Each of these three readers parses the text anew and looks only at the first anchor.
bool StringHelper::isHtmlAnchorTag(const QString& text) {
    return HtmlAnchor::first(text).found;
}

QString StringHelper::getAnchorTagText(const QString& text) {
    return HtmlAnchor::first(text).text;
}

QString StringHelper::getAnchorTagHref(const QString& text) {
    return HtmlAnchor::first(text).href;
}
