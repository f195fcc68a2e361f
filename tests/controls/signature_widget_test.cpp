// The signature control: the pad's export, stores that follow the strokes, and a save whose
// image is the last one stored.
#include "control_fixture.h"

#include "controls/signature_widget.h"
#include "forms/fields/pelmo_signature_field.h"

#include <QMouseEvent>
#include <QProgressBar>

namespace {
// Builds a left-button event at a point in the widget's own coordinates and sends it straight to
// the widget. sendEvent returns only after the widget has handled it, so the event can live on the
// stack and a stroke is complete when the helper returns.
void mouse(QWidget* w, QEvent::Type type, QPointF at) {
    // Qt reports the buttons held after the event, so a release carries none while press and move
    // still carry the left one.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// One stroke drawn with the mouse through the given points.
void stroke(QWidget* pad, const QList<QPointF>& points) {
    // The list must not be empty, since first() and last() are read unconditionally. With one
    // point the loop sends no move and the stroke is a press and a release at the same place.
    mouse(pad, QEvent::MouseButtonPress, points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        mouse(pad, QEvent::MouseMove, points[i]);
    mouse(pad, QEvent::MouseButtonRelease, points.last());
}

// Decodes the live signature afresh on each call. Empty or undecodable data gives a null image of
// size 0 x 0, so a wait that compares sizes simply goes on polling until a real image is stored.
QImage stored(const BaseField& f) {
    QImage image;
    image.loadFromData(QByteArray::fromBase64(f.calculatedProperties.value("signatureData").toLatin1()),
                       "PNG");
    return image;
}

// Whether a drawn (opaque) pixel lies within `radius` of the point.
bool inkNear(const QImage& image, QPoint at, int radius = 2) {
    // Searches a square of 2 x radius + 1 pixels a side; valid() skips positions outside the
    // image, so points near a corner can be asked for. The alpha limit ignores faint pixels such
    // as those of a smoothed edge.
    for (int y = at.y() - radius; y <= at.y() + radius; ++y)
        for (int x = at.x() - radius; x <= at.x() + radius; ++x)
            if (image.valid(x, y) && qAlpha(image.pixel(x, y)) > 100)
                return true;
    return false;
}
} // namespace

class SignatureWidgetTest : public ControlFixture {
protected:
    // The live values start unsigned and with the pad closed, whatever the definition holds. A
    // test that needs two fields passes a second id.
    std::shared_ptr<PelmoSignatureField> signatureField(PropertyMap definition = {},
                                                        const QString& id = "firma") {
        return loaded<PelmoSignatureField>(id, std::move(definition),
                                           {{"label", "Firma del cliente"},
                                            {"signatureData", ""},
                                            {"hasSignature", "0"},
                                            {"showSignature", "0"}});
    }
    static QString live(const std::shared_ptr<PelmoSignatureField>& f, const QString& key) {
        return f->calculatedProperties.value(key);
    }
    // Opens the pad through the edit button.
    SignatureWidget* openPad(const std::shared_ptr<PelmoSignatureField>& f, bool inTable = false) {
        // The checks here are EXPECT because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        auto* control = show(new SignatureWidget(f, inTable));
        control->editButton()->click();
        settle(control);
        EXPECT_TRUE(control->pad()->isVisibleTo(control));
        return control;
    }
};

TEST_F(SignatureWidgetTest, ExportCoversTheStrokesWithAMarginOfOnePenWidth) {
    SignaturePad pad;
    EXPECT_TRUE(pad.toPng().isEmpty()); // an empty pad exports nothing
    pad.beginStroke({10.5, 20.0});
    pad.extendStroke({30.7, 25.2});
    // A stroke begun but not extended still counts for the bounds: this single point moves the
    // lowest y from 25.2 to 40.9.
    pad.beginStroke({15.0, 40.9});
    const QImage image = pad.toImage();
    // The image spans the points plus 2 pixels on each side, cut to whole pixels: 20.2 + 4 gives
    // 24 and 20.9 + 4 gives 24. The first point holds both the smallest x and the smallest y, so
    // it lands at (2, 2).
    EXPECT_EQ(image.size(), QSize(int(30.7 - 10.5 + 4), int(40.9 - 20.0 + 4)));
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, 0)), 0); // transparent background
    EXPECT_TRUE(inkNear(image, {2, 2}));
    QImage png;
    ASSERT_TRUE(png.loadFromData(pad.toPng(), "PNG"));
    EXPECT_EQ(png.size(), image.size());
    EXPECT_TRUE(png.hasAlphaChannel());
    EXPECT_EQ(QColor(png.pixel(2, 2)).rgb() & 0xFFFFFF, 0u); // black ink
}

TEST_F(SignatureWidgetTest, DrawingStoresTheSignatureBeforeSave) {
    auto f = signatureField();
    auto* control = openPad(f);
    EXPECT_EQ(live(f, "showSignature"), "1");
    EXPECT_FALSE(control->editButton()->isVisibleTo(control));
    EXPECT_TRUE(control->saveButton()->isVisibleTo(control));
    stroke(control->pad(), {{20, 20}, {60, 40}, {90, 30}});
    // The points span 70 x 20, which with the margins makes 74 x 24. Stores are throttled, so an
    // early one may hold only part of the stroke; waiting for the final size as well as the flag
    // avoids passing on that one.
    ASSERT_TRUE(
        waitUntil([&] { return live(f, "hasSignature") == "1" && stored(*f).size() == QSize(74, 24); }));
    EXPECT_EQ(live(f, "showSignature"), "1"); // still drawing
    EXPECT_FALSE(storedRows().isEmpty());
}

TEST_F(SignatureWidgetTest, TwoQuickStrokesThenSaveStoreAnImageCoveringBoth) {
    auto f = signatureField();
    auto* control = openPad(f);
    stroke(control->pad(), {{10, 10}, {30, 20}, {50, 30}});
    // No events are processed between the strokes and the click on save, so a store started by the
    // first stroke may still be under way when the save begins.
    stroke(control->pad(), {{100, 60}, {120, 70}, {140, 80}});
    control->saveButton()->click();
    settle(control);

    EXPECT_FALSE(control->isSaving());
    EXPECT_EQ(live(f, "showSignature"), "0");
    EXPECT_EQ(live(f, "hasSignature"), "1");
    const QImage image = stored(*f);
    // Together the strokes span x 10 to 140 and y 10 to 80, so 130 + 4 by 70 + 4. The last point
    // falls at (132, 72), within reach of the search around (131, 71) below.
    ASSERT_EQ(image.size(), QSize(134, 74));
    EXPECT_TRUE(inkNear(image, {2, 2}));    // start of the first stroke
    EXPECT_TRUE(inkNear(image, {131, 71})); // end of the second
    // No store of an earlier export may come after the save's.
    EXPECT_FALSE(control->isThrottling());
    // The size is read again once the writes have drained, because a late store of the first
    // stroke alone would replace the saved image with a smaller one.
    ASSERT_TRUE(waitUntil([&] { return !control->writesPending(); }));
    EXPECT_EQ(stored(*f).size(), QSize(134, 74));

    EXPECT_FALSE(control->pad()->isVisibleTo(control));
    EXPECT_TRUE(control->storedImage()->isVisibleTo(control));
    EXPECT_EQ(control->storedImage()->pixmap().height(), 200);
    EXPECT_TRUE(control->clearButton()->isVisibleTo(control));
    EXPECT_TRUE(control->editButton()->isVisibleTo(control));
}

TEST_F(SignatureWidgetTest, SaveOnAnEmptyPadDoesNothing) {
    auto f = signatureField();
    auto* control = openPad(f);
    control->saveButton()->click();
    settle(control);
    EXPECT_FALSE(control->isSaving());
    // The pad is still open, so the user can go on to sign.
    EXPECT_EQ(live(f, "showSignature"), "1");
    EXPECT_EQ(live(f, "signatureData"), "");
}

TEST_F(SignatureWidgetTest, HeaderClearKeepsTheStrokesForTheNextEdit) {
    auto f = signatureField();
    auto* control = openPad(f);
    stroke(control->pad(), {{10, 10}, {40, 10}});
    control->saveButton()->click();
    settle(control);
    // A level stroke has no height of its own, so only the two margins remain: 30 + 4 by 0 + 4.
    ASSERT_EQ(stored(*f).size(), QSize(34, 4));

    control->clearButton()->click();
    settle(control);
    EXPECT_EQ(live(f, "hasSignature"), "0");
    EXPECT_EQ(live(f, "signatureData"), "");
    EXPECT_FALSE(control->clearButton()->isVisibleTo(control));
    EXPECT_FALSE(control->storedImage()->isVisibleTo(control));

    control->editButton()->click();
    settle(control);
    // Clearing from the header emptied the stored values only; the pad still holds its stroke when
    // it opens again.
    EXPECT_EQ(control->pad()->strokes().size(), 1);
    // A single dot 40 pixels below the old stroke. The export then measures 34 x 44, where the dot
    // alone would give 4 x 4.
    stroke(control->pad(), {{10, 50}});
    ASSERT_TRUE(waitUntil([&] { return stored(*f).size() == QSize(34, 44); })); // both strokes
    EXPECT_EQ(live(f, "hasSignature"), "1");
}

TEST_F(SignatureWidgetTest, PadClearStoresAnEmptySignatureAtOnce) {
    auto f = signatureField();
    auto* control = openPad(f);
    stroke(control->pad(), {{10, 10}, {40, 30}});
    // The first store has to land before the second stroke is drawn, as it is what starts the
    // throttle period that the second stroke falls into.
    ASSERT_TRUE(waitUntil([&] { return !live(f, "signatureData").isEmpty(); }));
    stroke(control->pad(), {{50, 50}, {60, 60}}); // still within the throttle period
    control->padClearButton()->click();
    settle(control);
    EXPECT_EQ(live(f, "hasSignature"), "0");
    EXPECT_EQ(live(f, "signatureData"), "");
    EXPECT_EQ(live(f, "showSignature"), "1"); // the pad stays open
    // The throttled store of the second stroke never lands after the clear.
    ASSERT_TRUE(waitUntil([&] { return !control->isThrottling() && !control->writesPending(); }));
    EXPECT_EQ(live(f, "signatureData"), "");
}

TEST_F(SignatureWidgetTest, StoredDefinitionSignatureMarksTheFieldSigned) {
    // Only the definition carries data here; the live flag starts at "0" and no pad is opened, so
    // showing the control must be enough to set it. The image itself is not checked.
    auto f = signatureField(PropertyMap::of({{"signatureData", "iVBORw0KGgo="}}));
    auto* control = show(new SignatureWidget(f));
    settle(control);
    EXPECT_EQ(live(f, "hasSignature"), "1");
}

TEST_F(SignatureWidgetTest, TableCellHalvesThePadAndLeavesTheLabelOut) {
    auto f = signatureField();
    auto* control = openPad(f, true);
    EXPECT_FALSE(control->caption()->isVisibleTo(control));
    EXPECT_EQ(control->pad()->maximumHeight(), 100);
    stroke(control->pad(), {{5, 5}, {300, 90}});
    control->saveButton()->click();
    settle(control);
    EXPECT_EQ(control->storedImage()->pixmap().height(), 100);

    // The same control outside a table, for comparison: the caption is shown and the pad may be
    // twice as high.
    auto* form = show(new SignatureWidget(signatureField({}, "firma2"), false));
    EXPECT_TRUE(form->caption()->isVisibleTo(form));
    EXPECT_EQ(form->pad()->maximumHeight(), 200);
}

TEST_F(SignatureWidgetTest, AWideSignatureStaysWithinTheFormAndThePadShowsItsEdge) {
    auto f = signatureField();
    auto* control = openPad(f);
    // The pad's border shows where to sign: its edge is not the white of the pad.
    const QImage pad = control->pad()->grab().toImage();
    EXPECT_NE(QColor(pad.pixel(0, pad.height() / 2)), QColor(Qt::white));
    EXPECT_NE(QColor(pad.pixel(pad.width() / 2, pad.height() - 1)), QColor(Qt::white));
    EXPECT_EQ(QColor(pad.pixel(pad.width() / 2, pad.height() / 2)), QColor(Qt::white));

    // A signature across the whole pad, flat: shown 200 pixels high it would be ten times wider.
    stroke(control->pad(), {{4, 50}, {200, 56}, {control->pad()->width() - 4.0, 52}});
    control->saveButton()->click();
    settle(control);
    ASSERT_TRUE(control->storedImage()->isVisibleTo(control));
    const int width = window->width();
    // The minimum sizes matter as well as the picture: one that raised them would force the window
    // wider than it is.
    EXPECT_LE(control->minimumSizeHint().width(), width);
    EXPECT_LE(window->minimumSizeHint().width(), width);
    EXPECT_LE(control->storedImage()->pixmap().width(), control->storedImage()->width());
    // The lower bound keeps the fit from passing with a picture shrunk far below the room it has.
    EXPECT_GT(control->storedImage()->pixmap().width(), control->storedImage()->width() / 2);
    // A narrower window narrows the picture with it.
    window->resize(300, 640);
    // Lets the resize and the layout pass that follows it run before the widths are read.
    QApplication::processEvents();
    EXPECT_LE(control->storedImage()->pixmap().width(), control->storedImage()->width());
    EXPECT_LE(control->storedImage()->width(), 300);
}
