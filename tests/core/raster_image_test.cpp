// Pictures from outside are decoded only as PNG, JPEG, GIF or WebP, by their bytes, within limits,
// and files are read only when they are regular files.
#include <gtest/gtest.h>

#include "core/raster_image.h"
#include "support/fifo_trap.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

namespace {
// A plain red picture encoded in memory, so the tests need no picture files. A format that this Qt
// cannot write fails here by name, and not later as a puzzling decode result.
QByteArray encoded(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image)) << format;
    return bytes;
}

// A one-pixel GIF (Qt writes none).
const QByteArray gif = QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                                           "010001000002024401003b");

// An SVG whose only content is a link to the given path. A decoder that rendered it would have to
// read that file.
QByteArray svgReaching(const QString& path) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"40\" height=\"40\"><image width=\"40\" height=\"40\" xlink:href=\"%1\"/></svg>")
        .arg(path)
        .toUtf8();
}

// Bytes, longest side and pixels, each with a case that exceeds it: 70 KiB of padding against 64
// KiB, 1200 by 1 against a side of 1000, and 600 by 600, which is 360000 pixels with both sides
// allowed, against 250000.
constexpr RasterImage::Limits kLimits{64 * 1024, 1000, 250000};
} // namespace

// Refusal has to come with a null image and a reason. The last check, on scaling, halves 300 by
// 200 to cover 100 by 100: the width needs a third and the height a half, and the larger factor
// wins, giving 150 by 100.
TEST(RasterImage, DecodesOnlyTheFourRasterFormatsByTheirBytesWithinTheLimits) {
    QTemporaryDir dir;
    // A real, decodable picture, so the SVG cases cannot be refused merely because their link
    // leads nowhere.
    const QString local = dir.filePath("rojo.png");
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(encoded(8, 8, "png"));
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize size; // empty: refused
    };
    const QByteArray png = encoded(30, 20, "png");
    // Begins with the eight bytes of the PNG signature but goes on as SVG, so recognising the
    // signature is not enough: the rest must decode as PNG too.
    const QByteArray pngThenSvg = QByteArrayLiteral("\x89PNG\r\n\x1a\n") + svgReaching(local);
    // The PNG cut short keeps at most 40 bytes. The signature and the header chunk take 33 of
    // them, so the size may be readable while the picture is not.
    const Case cases[] = {
        {"PNG", png, QSize(30, 20)},
        {"JPEG", encoded(30, 20, "jpeg"), QSize(30, 20)},
        {"GIF", gif, QSize(1, 1)},
        {"WebP", encoded(30, 20, "webp"), QSize(30, 20)},
        {"SVG reaching a local file", svgReaching(local), {}},
        {"SVG behind a PNG signature", pngThenSvg, {}},
        {"BMP", encoded(30, 20, "bmp"), {}},
        {"WebP signature without a picture", QByteArrayLiteral("RIFF\x10\0\0\0WEBPVP8 junkjunk"), {}},
        {"PNG cut short", png.left(png.size() / 2 > 40 ? 40 : png.size() / 2), {}},
        {"wider than the limit", encoded(1200, 1, "png"), {}},
        {"more pixels than the limit", encoded(600, 600, "png"), {}},
        {"more bytes than the limit", png + QByteArray(70 * 1024, '\0'), {}},
        {"empty", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString reason;
        const QImage image = RasterImage::decode(c.bytes, kLimits, &reason);
        // The {} in the table builds QSize(-1, -1), which isEmpty() counts as empty.
        if (c.size.isEmpty()) {
            EXPECT_TRUE(image.isNull());
            EXPECT_FALSE(reason.isEmpty());
        } else {
            EXPECT_EQ(image.size(), c.size) << reason.toStdString();
        }
    }
    EXPECT_EQ(RasterImage::formatOf(png), "png");
    EXPECT_EQ(RasterImage::formatOf(gif), "gif");
    // formatOf goes by the leading bytes alone: this header without a picture is still "webp",
    // though decode refuses such data. QByteArrayLiteral keeps the zero bytes, where a plain C
    // string would end at the first.
    EXPECT_EQ(RasterImage::formatOf(QByteArrayLiteral("RIFF\x10\0\0\0WEBPVP8 ")), "webp");
    EXPECT_EQ(RasterImage::formatOf(svgReaching(local)), "");
    // A thumbnail is decoded scaled to cover its box.
    EXPECT_EQ(RasterImage::decode(encoded(300, 200, "jpeg"), kLimits, nullptr, QSize(100, 100)).size(),
              QSize(150, 100));
}

// The link leads to the very picture that is read successfully by its own name, so it is refused
// for being a link and not for its target.
TEST(RasterImage, ReadsOnlyRegularFilesAndNeverOpensAFifo) {
    QTemporaryDir dir;
    const QByteArray png = encoded(10, 10, "png");
    const QString file = dir.filePath("logo.png");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    const QString link = dir.filePath("enlace.png");
    ASSERT_TRUE(QFile::link(file, link));
    QDir(dir.path()).mkdir("carpeta");
    // Made before the first read and asked only at the end, so it covers both ways of reading.
    // Opening a FIFO to read can block until a writer comes, so checking the type after opening
    // would be too late.
    FifoTrap fifo(dir.filePath("fifo.png"));
    ASSERT_TRUE(fifo.made());

    EXPECT_EQ(RasterImage::readRegularFile(file, 1024), std::optional<QByteArray>(png));
    EXPECT_EQ(RasterImage::readFile(file, kLimits).size(), QSize(10, 10));
    // Both readers must refuse each path. /dev/zero has no end, so a reader that trusted it would
    // read until its limit, and the empty path must give a reason like the others.
    for (const QString& path : {fifo.path(), link, dir.filePath("carpeta"), QString("/dev/zero"),
                                dir.filePath("no-existe.png"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        QString reason;
        EXPECT_EQ(RasterImage::readRegularFile(path, 1024, &reason), std::nullopt);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(RasterImage::readFile(path, kLimits).isNull());
    }
    // One byte under the file's size gives nothing, not a shortened picture.
    EXPECT_EQ(RasterImage::readRegularFile(file, png.size() - 1), std::nullopt);
    EXPECT_FALSE(fifo.wasOpened());
}

TEST(RasterImage, ABase64ValueIsDecodedOnlyInItsFormatWithinTheLimits) {
    // Hides the function of the same name above: this one takes a QSize and returns base64 text,
    // the form decodeBase64 reads.
    auto encoded = [](QSize size, const char* format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::black);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return QString::fromLatin1(bytes.toBase64());
    };
    struct Case {
        const char* name;
        QString value;
        bool decoded;
    };
    // The side limit is inclusive: 4096 passes and 4097 does not. The JPEG is a sound picture,
    // refused because the caller asks for "png". The long run of A is valid base64 for 6 MiB, so
    // its alphabet is no ground for refusal.
    const Case cases[] = {
        {"a signature", encoded({40, 20}, "PNG"), true},
        {"as wide as a server's picture may be", encoded({4096, 1}, "PNG"), true},
        {"one pixel wider", encoded({4097, 1}, "PNG"), false},
        {"not a PNG", encoded({40, 20}, "JPEG"), false},
        {"not base64 of a picture", QStringLiteral("iVBORw0KGgo="), false},
        {"text past the bytes allowed, not even read", QString(8 * 1024 * 1024, QLatin1Char('A')), false},
    };
    for (const Case& c : cases) {
        // New for each case, so a reason left by an earlier refusal cannot be taken for this
        // one's.
        QString reason;
        const QImage image =
            RasterImage::decodeBase64(c.value, "png", RasterImage::serverPictureLimits, &reason);
        EXPECT_EQ(!image.isNull(), c.decoded) << c.name;
        EXPECT_EQ(reason.isEmpty(), c.decoded) << c.name;
    }
}
