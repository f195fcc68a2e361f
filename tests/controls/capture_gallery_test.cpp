// The capture controls with content. With PELMO_SCREENSHOT set to a file name the shown window is
// saved there (the docs/ picture is taken this way under Xvfb).
#include "control_fixture.h"

#include "controls/attachment_widget.h"
#include "controls/picture_widget.h"
#include "controls/signature_widget.h"
#include "core/ordered_json.h"
#include "forms/fields/pelmo_attachment_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_signature_field.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {
// A small shelf photo stand-in: a gradient with a few coloured boxes.
QString photo(const QString& path, QColor tint, int seed) {
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 240);
    g.setColorAt(0, tint.lighter(150));
    g.setColorAt(1, tint.darker(150));
    p.fillRect(image.rect(), g);
    // The boxes stay within the picture: the last starts at x = 20 + 5 * 48 = 260 and ends at 296
    // of 320, and the lowest ends at 60 + 80 + 90 = 230 of 240. `seed` shifts their heights and
    // colours, so the photos differ.
    for (int i = 0; i < 6; ++i)
        p.fillRect(20 + i * 48, 60 + ((i + seed) % 3) * 40, 36, 90,
                   QColor::fromHsv((i * 50 + seed * 30) % 360, 180, 230));
    // The painter has to be finished with the image before it is saved.
    p.end();
    EXPECT_TRUE(image.save(path, "JPEG"));
    return path;
}

// Draws two strokes on a pad that is never shown and returns its PNG as base64 text, the form
// `signatureData` is given in below.
QString signaturePng() {
    SignaturePad pad;
    QList<QPointF> points;
    // Signed across the whole pad: wider than the form once drawn at the pad's height.
    for (int i = 0; i <= 90; ++i) {
        // `t` runs from 0 to 1, so x goes from 10 to 430. The factor (1 - t) flattens the wave
        // towards the end, and y stays between 30 and 90.
        const double t = i / 90.0;
        points << QPointF(10 + 420 * t, 60 + 30 * std::sin(t * 14) * (1 - t));
    }
    pad.beginStroke(points.first());
    for (const QPointF& pt : points)
        pad.extendStroke(pt);
    // A second `beginStroke` lifts the pen, so this nearly level line is not joined to the wave
    // above it.
    pad.beginStroke({60, 95});
    pad.extendStroke({380, 92});
    return QString::fromLatin1(pad.toPng().toBase64());
}
} // namespace

using CaptureGallery = ControlFixture;

TEST_F(CaptureGallery, CaptureControlsWithContent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The window paints its own white ground, so a saved picture does not depend on the desktop's
    // theme.
    window->setAutoFillBackground(true);
    QPalette white = window->palette();
    white.setColor(QPalette::Window, Qt::white);
    window->setPalette(white);
    // The width matters beyond the picture: the check on the minimum size below compares against
    // it.
    window->resize(460, 760);
    layout->setContentsMargins(12, 8, 12, 8);

    // The picture field keeps its images as a JSON list in one text property. The empty variants
    // stand for photos without a position.
    QVariantList entries;
    const QList<QColor> tints{QColor("#3F7FBF"), QColor("#BF7F3F"), QColor("#4FA060")};
    for (int i = 0; i < tints.size(); ++i)
        entries << QVariant::fromValue(OrderedJson::Object{
            {"imageFilePath", photo(dir.filePath(QStringLiteral("shelf%1.jpg").arg(i)), tints[i], i)},
            {"latitude", QVariant()},
            {"longitude", QVariant()}});
    layout->addWidget(
        new PictureWidget(loaded<PelmoPictureField>("photos", {},
                                                    {{"label", "Fotos de la góndola"},
                                                     {"canUseGallery", "1"},
                                                     {"images", OrderedJson::write(QVariant(entries))}})));
    layout->addWidget(new AttachmentWidget(
        loaded<PelmoAttachmentField>("file", {},
                                     {{"label", "Factura escaneada"},
                                      {"required", "1"},
                                      {"filePath", "/home/vendedor/Documentos/factura-0042.pdf"}})));
    // This field has a signature and `showSignature` 0, while the next has no data and
    // `showSignature` 1; together they put a finished signature and an open pad in the same
    // window.
    layout->addWidget(new SignatureWidget(loaded<PelmoSignatureField>("sign", {},
                                                                      {{"label", "Firma del cliente"},
                                                                       {"signatureData", signaturePng()},
                                                                       {"hasSignature", "1"},
                                                                       {"showSignature", "0"}})));
    auto* open = new SignatureWidget(loaded<PelmoSignatureField>("sign2", {},
                                                                 {{"label", "Firma del mercaderista"},
                                                                  {"signatureData", ""},
                                                                  {"hasSignature", "0"},
                                                                  {"showSignature", "1"}}));
    layout->addWidget(open);
    // The stretch takes the spare height, so the controls stay together at the top.
    layout->addStretch(1);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    QApplication::processEvents();
    // Drawn only once the window is up and laid out. The stroke runs from x = 40 to 260 and swings
    // 40 either way around y = 120, between 80 and 160.
    open->pad()->beginStroke({40, 120});
    for (int x = 40; x <= 260; x += 4)
        open->pad()->extendStroke({double(x), 120 - 40 * std::sin((x - 40) / 30.0)});
    settle(open);

    // One picture, one attachment and two signature controls.
    EXPECT_EQ(window->findChildren<FieldControl*>().size(), 4);
    for (auto* control : window->findChildren<FieldControl*>())
        EXPECT_TRUE(control->showsContent()) << control->metaObject()->className();
    // One thumbnail for each tint, which also shows that the JPEG files made above could be used.
    EXPECT_EQ(window->findChild<PictureWidget*>()->thumbnails().size(), 3);
    // The stored signature fits the form: no control asks for more than the window's width.
    EXPECT_LE(window->minimumSizeHint().width(), window->width());

    const QString target = qEnvironmentVariable("PELMO_SCREENSHOT");
    if (!target.isEmpty()) {
        // Gives outstanding painting time to finish before the window is grabbed. Without the
        // variable no file is written and the checks above are the whole test.
        QTest::qWait(300);
        ASSERT_TRUE(window->grab().save(target));
    }
}
