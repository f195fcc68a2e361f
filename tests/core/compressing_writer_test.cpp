#include "core/compressing_writer.h"
#include "core/string_helper.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

// The streamed upload codec writes exactly the bytes of the one-piece codec, however the text is cut.
TEST(CompressingWriter, WritesTheBytesOfTheWholeTextCodecWhateverThePieces) {
    // Text that barely compresses (so the output comes in many pieces), and text that does.
    QString noisy;
    QRandomGenerator random(42);
    for (int i = 0; i < 400000; ++i)
        noisy += QChar(u"0123456789abcdefñé€"[random.bounded(19)]);
    const QString plain = QStringLiteral("Encuesta de satisfacción!~]").repeated(20000);
    const QList<std::pair<QString, QList<qsizetype>>> cases{
        {QString(), {1}},
        {QStringLiteral("q1!~]SUCCESS!~][]!~]"), {1}},
        {QStringLiteral("q1!~]SUCCESS!~][]!~]"), {100}},
        {noisy, {1, 2, 3, 7, 65536, 300000}},
        {noisy, {1 << 20}},
        {plain, {5, 4096, 1}},
    };
    for (const auto& [text, sizes] : cases) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        CompressingWriter writer(&out);
        qsizetype at = 0;
        for (int i = 0; at < text.size(); ++i) {
            const qsizetype n = qMin(sizes.at(i % sizes.size()), text.size() - at);
            writer.write(QStringView(text).mid(at, n));
            at += n;
        }
        writer.finish();
        SCOPED_TRACE(text.left(40).toStdString());
        EXPECT_EQ(writer.bytesIn(), text.toUtf8().size());
        EXPECT_EQ(QString::fromLatin1(out.data()), StringHelper::compressAndBase64EncodeSync(text));
    }
}
