/*
 * Pins down how StringHelper packs and unpacks text, makes ids and reads HTML anchors. Compression
 * is compared with reference streams built straight from zlib, while decompression is fed payloads
 * assembled byte by byte, both sound and damaged. The two directions are not mirror images: the
 * encoder emits a bare gzip member, the decoder wants four little-endian length bytes before it,
 * so a round trip has to add them. Failures are checked through the message of the thrown
 * PelmoError, which makes its wording part of the contract.
 */
#include "core/errors.h"
#include "core/string_helper.h"
#include "support/test_util.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// The marker decodeError returns when nothing is thrown does not start with this text, so a faulty
// payload that is accepted fails exact and prefix comparisons alike.
const QString kPrefix = QStringLiteral("An error occurred during decompression: ");

// Written here against zlib directly, so the tests do not trust the code under test.
QByteArray gunzip(const QByteArray& gz) {
    z_stream zs{};
    // 15 asks for a 32 KiB window and the added 16 makes inflate accept only a gzip wrapper, so a
    // zlib or raw deflate stream is reported instead of passing.
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    QByteArray out;
    char buf[16384];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    zs.avail_in = uInt(gz.size());
    int rc;
    // One pass yields at most 16384 bytes, so 40000 bytes of text come out as 16384, 16384 and
    // 7232. Cut input cannot hang the loop: with nothing left to read, inflate stops returning
    // Z_OK and the check below reports it.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, qsizetype(sizeof buf - zs.avail_out));
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&zs);
    return out;
}

QByteArray gzipLevel6(const QByteArray& data) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream, as its answer depends on the settings. With that
    // much room a single Z_FINISH call can complete the stream.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Shifting makes the order independent of the host: 300 is 0x12C and becomes 2C 01 00 00.
QByteArray littleEndian(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// A payload as the server builds it: length prefix, then the gzip member, all in base64.
QString serverPayload(const QByteArray& utf8, qint64 lengthDelta = 0) {
    // The prefix counts UTF-8 bytes, not QString characters: "Prerequisitos de una acción" has 27
    // characters but 28 bytes. A lengthDelta of 1 announces 29 while the stream still holds 28.
    return QString::fromLatin1(
        (littleEndian(quint32(utf8.size() + lengthDelta)) + gzipLevel6(utf8)).toBase64());
}

QString longRecordText() {
    QString text;
    // The first arg fills both %1 places and the second fills %2, so i = 3 gives 3 twice and 0.75.
    // The 5000 records outgrow the buffer in gunzip, which then needs several passes.
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("%1!~]Visita técnica número %1 — señal añadida!~]%2!~]").arg(i).arg(i * 0.25);
    return text;
}

QString decodeError(const QString& payload) {
    try {
        StringHelper::decompressString(payload);
    } catch (const PelmoError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(StringHelper, CompressedPayloadIsStandardGzipInStandardBase64) {
    const QStringList texts = {QString(), QStringLiteral("Prerequisitos de una acción"),
                               QStringLiteral("Año, niño, pingüino, ¿qué? ¡Sí! ÁÉÍÓÚ"),
                               QStringLiteral("12!~]Entrega!~]3!~]"), longRecordText()};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QString payload = StringHelper::compressAndBase64EncodeSync(text);
        EXPECT_FALSE(payload.contains(QRegularExpression(QStringLiteral("[\\s\\-_]"))));
        const auto result =
            QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(result) << "not standard base64";
        const QByteArray* decoded = &result.decoded;
        // Encoding the bytes again must give the same text, which catches missing padding or stray
        // bits in the last letter that a decoder may let through.
        EXPECT_EQ(payload.toLatin1(), decoded->toBase64()) << "not canonical base64 with padding";
        // A gzip member has a header of at least 10 bytes and an 8-byte trailer, so 18 is a floor
        // even for the empty text.
        ASSERT_GE(decoded->size(), 18);
        EXPECT_EQ(decoded->left(3), QByteArray("\x1f\x8b\x08", 3)) << "no gzip header";
        EXPECT_EQ(gunzip(*decoded), text.toUtf8());
        // Same settings as level 6, 15-bit window, memory level 8: the very same bytes.
        EXPECT_EQ(*decoded, gzipLevel6(text.toUtf8()));
        EXPECT_EQ(runTask(StringHelper::compressAndBase64Encode(text)), payload);
    }
}

TEST(StringHelper, ServerPayloadsWithLengthPrefixDecode) {
    const QStringList texts = {QStringLiteral("Prerequisitos de una acción"),
                               QString(),
                               QStringLiteral("Ñandú!~]Pingüino!~]"),
                               QString::fromUtf8("\xEF\xBB\xBFwith BOM"),
                               QStringLiteral("emoji 😀 and 中文"),
                               longRecordText()};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        EXPECT_EQ(StringHelper::decompressString(serverPayload(text.toUtf8())), text);
    }
    // Round trip through our own encoder once the prefix is added.
    const QString text = QStringLiteral("Acción!~]Descripción!~]");
    // The prefix has to be added to the bytes, not to the base64 text: four bytes encode to eight
    // letters ending in ==, which would leave padding in the middle of the payload.
    const QByteArray gz = QByteArray::fromBase64(StringHelper::compressAndBase64EncodeSync(text).toLatin1());
    EXPECT_EQ(StringHelper::decompressString(
                  QString::fromLatin1((littleEndian(quint32(text.toUtf8().size())) + gz).toBase64())),
              text);
}

TEST(StringHelper, UrlSafeBase64LettersAreAccepted) {
    // Find a text whose payload holds both '+' and '/' so both substitutions are exercised.
    for (int i = 0; i < 2000; ++i) {
        const QString text = QStringLiteral("registro %1 ñ").arg(i);
        const QString standard = serverPayload(text.toUtf8());
        if (!standard.contains(u'+') || !standard.contains(u'/'))
            continue;
        QString urlSafe = standard;
        urlSafe.replace(u'+', u'-').replace(u'/', u'_');
        EXPECT_EQ(StringHelper::decompressString(urlSafe), text);
        return;
    }
    FAIL() << "no payload with both '+' and '/' found";
}

TEST(StringHelper, FaultyPayloadsRaiseTheDecompressionError) {
    const QByteArray text = QStringLiteral("Prerequisitos de una acción").toUtf8();
    const QString good = serverPayload(text);
    const QByteArray goodBytes = QByteArray::fromBase64(good.toLatin1());
    auto b64 = [](const QByteArray& b) { return QString::fromLatin1(b.toBase64()); };

    QByteArray corrupted = goodBytes;
    // Four prefix bytes and ten gzip header bytes come first, so index 14 is the first deflate
    // byte.
    corrupted[14] = char(corrupted[14] ^ 0x55); // inside the deflate data
    QByteArray badCrc = goodBytes;
    // The member ends with four CRC bytes and four size bytes, so size() - 6 is the third CRC
    // byte. The text still inflates correctly and the checksum alone is wrong.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 0x01);
    // qCompress puts its own 4-byte big-endian length before the zlib stream; mid(4) drops it, so
    // the wrapper is the one fault left.
    const QByteArray zlibNotGzip = littleEndian(quint32(text.size())) + qCompress(text).mid(4);
    const QByteArray badUtf8 = "\xC3\x28 bad";

    struct Case {
        const char* what;
        QString payload;
        QString message; // full text, or the prefix alone when only the prefix is fixed
        bool exact;
    };
    // Positions in the messages count from one: with eight letters before the blank, it is
    // character 9. b64("abcd") is YWJjZA==, eight letters, so dropping two gives length 6 and
    // adding two gives 10, neither a multiple of four. Cutting ten bytes removes the 8-byte
    // trailer and two bytes of deflate data.
    const QList<Case> cases = {
        {"length one more", serverPayload(text, 1), kPrefix + "Decompression failed", true},
        {"length one less", serverPayload(text, -1), kPrefix + "Decompression failed", true},
        {"three bytes", b64("abc"), kPrefix + "Payload of 3 bytes is shorter than its 4-byte length", true},
        {"empty payload", QString(), kPrefix + "Payload of 0 bytes is shorter than its 4-byte length", true},
        {"blank inside", good.left(8) + " " + good.mid(8),
         kPrefix + "Invalid base64 character a blank at character 9", true},
        {"line break inside", good.left(8) + "\n" + good.mid(8),
         kPrefix + "Invalid base64 character a line break at character 9", true},
        {"trailing line break", good + "\r\n", kPrefix + "Invalid base64 character a line break", false},
        {"missing padding", b64("abcd").chopped(2),
         kPrefix + "Invalid base64 length 6, must be a multiple of four", true},
        {"too much padding", b64("abcd") + "==", kPrefix + "Invalid base64 length 10", false},
        {"padding in the middle", QStringLiteral("YW=jZA=="),
         kPrefix + "Invalid base64 padding at character 3", true},
        {"three padding letters", QStringLiteral("Y==="), kPrefix + "Invalid base64 padding", true},
        {"not base64 at all", QStringLiteral("¿qué?"), kPrefix + "Invalid base64 character", false},
        {"damaged deflate data", b64(corrupted), kPrefix + "Damaged gzip stream", false},
        {"gzip cut short", b64(goodBytes.chopped(10)),
         kPrefix + "Damaged gzip stream: unexpected end of data", true},
        {"prefix without stream", b64(littleEndian(5)),
         kPrefix + "Damaged gzip stream: unexpected end of data", true},
        {"bad checksum", b64(badCrc), kPrefix + "Damaged gzip stream: incorrect data check", true},
        {"zlib instead of gzip", b64(zlibNotGzip), kPrefix + "Damaged gzip stream", false},
        {"malformed UTF-8", b64(littleEndian(quint32(badUtf8.size())) + gzipLevel6(badUtf8)),
         kPrefix + "Malformed UTF-8 data", true},
        {"cut UTF-8 sequence", b64(littleEndian(2) + gzipLevel6("a\xC3")), kPrefix + "Malformed UTF-8 data",
         true},
        // Refused before anything is inflated: no payload decoded whole may pass 128 MiB.
        {"huge announced length", b64(littleEndian(0xFFFFFFFFu) + gzipLevel6(text)),
         kPrefix + "The payload announces 4294967295 bytes, more than the limit of 134217728", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString error = decodeError(c.payload);
        // Cases with exact false fix just the start of the message and leave its tail free, such
        // as a position or the detail of a damaged stream.
        if (c.exact)
            EXPECT_EQ(error, c.message);
        else
            EXPECT_TRUE(error.startsWith(c.message)) << error.toStdString();
    }
}

TEST(StringHelper, GzipBombStopsAtTheAnnouncedLength) {
    // 64 MB of zeros packs into ~64 KB; announcing 10 bytes must fail without inflating it all.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    const QString payload = QString::fromLatin1((littleEndian(10) + gzipLevel6(zeros)).toBase64());
    EXPECT_EQ(decodeError(payload), kPrefix + "Decompression failed");
}

TEST(StringHelper, UuidIsRandomVersion4InLowerCase) {
    // The third group must open with 4, the version, and the fourth with 8, 9, a or b, whose top
    // two bits are 10, the variant. Upper case letters or surrounding braces do not match.
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString id = StringHelper::generateUuid();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100);
}

TEST(StringHelper, AnchorReadersReadTheFirstAnchorLeniently) {
    struct Case {
        QString html;
        bool isAnchor;
        QString text;
        QString href;
    };
    // Markup inside comments, script and title does not count as an anchor. The text ends at the
    // closing tag, at the next opening a or at the end of input, with inner tags dropped and
    // entities decoded. In an href, &amp; is decoded while &copy followed by = stays as written.
    const QList<Case> cases = {
        {"plain text", false, "", ""},
        {"", false, "", ""},
        {"<a href=\"https://x.test/a?b=1&amp;c=2\">Ver más</a>", true, "Ver más", "https://x.test/a?b=1&c=2"},
        {"<a>sin enlace</a>", true, "sin enlace", ""},
        {"Lea <b>esto</b>: <A HREF='http://e.test'>el <i>manual</i> &amp; más</A> después", true,
         "el manual & más", "http://e.test"},
        {"<a href=http://u.test/x>unquoted</a>", true, "unquoted", "http://u.test/x"},
        {"<a href=\"1\" href=\"2\">first attribute wins</a>", true, "first attribute wins", "1"},
        {"<a href='1'>uno<a href='2'>dos</a>", true, "uno", "1"},
        {"<a href=\"x\">never closed", true, "never closed", "x"},
        {"<!-- <a href='c'>comment</a> --><a href='real'>real</a>", true, "real", "real"},
        {"<script>var s = '<a href=\"s\">x</a>';</script>", false, "", ""},
        {"<title><a>t</a></title><p>no</p>", false, "", ""},
        {"<abbr title='x'>abbr is not a</abbr>", false, "", ""},
        {"<area href='m'>", false, "", ""},
        {"a < b and <a href=\"z\">z</a>", true, "z", "z"},
        {"<a href=\"unterminated>text", false, "", ""},
        {"<a href='h'>&aacute;&#233;&#xED; &lt;tag&gt; &nbsp;x</a>", true, "áéí <tag> \u00A0x", "h"},
        {"<a href='p?x=1&copy=2'>c</a>", true, "c", "p?x=1&copy=2"},
        {"<a href='r'>line\r\nbreak</a>", true, "line\nbreak", "r"},
        {"<html><body><div><a href=\"deep\"><span>De</span>ep</a></div></body></html>", true, "Deep", "deep"},
        {"<a/>", true, "", ""},
        {"<a href>empty</a>", true, "empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html.toStdString());
        EXPECT_EQ(StringHelper::isHtmlAnchorTag(c.html), c.isAnchor);
        EXPECT_EQ(StringHelper::getAnchorTagText(c.html), c.text);
        EXPECT_EQ(StringHelper::getAnchorTagHref(c.html), c.href);
    }
}
