// The picture control: gallery picks compressed in the background worker, the viewer's rotate
// and delete, and failures that leave the list as it was.
#include "control_fixture.h"
#include "fake_pickers.h"

#include "controls/picture_widget.h"
#include "core/directory_path.h"
#include "core/notices.h"
#include "core/ordered_json.h"
#include "forms/capture_paths.h"
#include "forms/fields/pelmo_picture_field.h"
#include "store/database_handler.h"
#include "support/fifo_trap.h"
#include "support/lock_watch.h"
#include "support/store_outsider.h"
#include "ui/message_bar.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <unistd.h>

namespace {
// A picture of the given size, red in its top-left quarter and blue elsewhere.
QString makeImage(const QString& path, int width, int height, const char* format = "PNG") {
    // The red block covers a quarter of each side: in an 80 by 40 picture it is 20 by 10 pixels in
    // the corner. One marked corner is enough to tell which way a picture was turned.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 4; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// A photo the camera took: the program records it as one it may show and send.
QString captured(const QString& path) {
    CapturePaths::rememberPicked(path);
    return path;
}

QSize sizeOf(const QString& path) {
    // The format is taken from the content, not the file name, and the whole picture is read, so a
    // file that does not decode cannot pass with a plausible size.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read().size();
}

QString entryJson(const QString& path, const QString& lat = "null", const QString& lng = "null") {
    // Tests compare the list as exact text, so the order of the keys and the lack of spaces
    // matter. The coordinates go in as raw JSON: "4.5" becomes a number and the default becomes
    // null. Passing the three values to one arg() call keeps a percent sign in a path from being
    // taken for a placeholder.
    return QStringLiteral("{\"imageFilePath\":%1,\"latitude\":%2,\"longitude\":%3}")
        .arg(OrderedJson::write(QVariant(path)), lat, lng);
}

QString listJson(const QStringList& entries) {
    return "[" + entries.join(",") + "]";
}
} // namespace

// Puts a scripted picker, a message bar and a list of notices around the control, so a test can
// decide what the gallery answers and then read what the user would be told.
class PictureWidgetTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        picker = FakeFilePicker::install();
        bar = new MessageBar(window.get());
        // The sink is process-wide and captures this fixture, so TearDown must remove it before
        // the fixture is gone.
        Notices::setSink([this](const Notice& n) { notices << n; });
    }
    // Removes the process-wide pieces first: the notice sink, the picker and the record of picked
    // files. Without the last, a path remembered in one test would still count as picked in the
    // next.
    void TearDown() override {
        Notices::setSink({});
        FilePicker::setInstance(nullptr);
        CapturePaths::forgetPicked();
        ControlFixture::TearDown();
    }

    // Builds a field that allows the gallery. The live values are written over it before any
    // widget exists, so an "images" list given here is what the control first draws.
    std::shared_ptr<PelmoPictureField>
    pictureField(std::initializer_list<std::pair<QString, QString>> live = {}) {
        auto f = loaded<PelmoPictureField>("photos", {}, {{"label", "Fotos"}, {"canUseGallery", "1"}});
        for (const auto& [k, v] : live)
            f->calculatedProperties.set(k, v);
        return f;
    }

    QString images(const std::shared_ptr<PelmoPictureField>& f) const {
        return f->calculatedProperties.value("images");
    }

    // Clicks the gallery button and waits until the pick has run its course.
    void pickThroughGallery(PictureWidget* control, const QString& path) {
        // The answer is queued before the click, because the picker may be asked for it as soon as
        // the button is pressed.
        picker->answers.push_back({path});
        // isBusy() is also false before the pick has begun. Requiring the count to rise as well
        // makes the wait cover a pick that really ran.
        const int before = picker->imagePicks;
        control->galleryButton()->click();
        ASSERT_TRUE(waitUntil([&] { return picker->imagePicks > before && !control->isBusy(); }));
        // The progress dialog is waited for separately, since the control can stop being busy
        // before the dialog is destroyed.
        ASSERT_TRUE(waitUntil([&] { return !window->findChild<QDialog*>("pictureProgress"); }));
        QApplication::processEvents();
    }

    // Clicks the thumbnail at that index, counted from 0, and waits for the viewer to be on
    // screen. It reports failure with EXPECT, because the ASSERT macros cannot be used in a
    // function that returns a value. Callers that must not go on without a viewer check the
    // pointer themselves.
    QDialog* openViewer(PictureWidget* control, int thumbnail) {
        control->thumbnails().at(thumbnail)->click();
        QDialog* viewer = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] { return (viewer = window->findChild<QDialog*>("pictureViewer")) && viewer->isVisible(); }));
        return viewer;
    }

    // Photos the seller picks live outside the program's own folder.
    QTemporaryDir dir;
    FakeFilePicker* picker = nullptr;
    MessageBar* bar = nullptr;
    QList<Notice> notices;
};

TEST_F(PictureWidgetTest, CompressionGivesFixedWidthJpegsBesideThePickedFile) {
    struct Case {
        QSize source;
        QString resolution;
        QSize expected;
    };
    // The width is fixed at 2048 for "high" and 320 for anything else, and the height follows the
    // proportions. For 160x90 with "HIGH" that is 320 * 90 / 160 = 180. An empty resolution counts
    // as not high.
    const QList<Case> cases{
        {{1000, 750}, "high", {2048, 1536}},  {{1000, 750}, "", {320, 240}},
        {{4000, 3001}, "high", {2048, 1536}}, // height truncated from 1536.512
        {{200, 100}, "high", {2048, 1024}},   // enlarged: there is no size test
        {{160, 90}, "HIGH", {320, 180}},      // the comparison with "high" is exact
        {{64, 64}, "low", {320, 320}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                         .arg(c.source.width())
                         .arg(c.source.height())
                         .arg(c.resolution)
                         .toStdString());
        // Numbered names give each case its own source, and so its own copy, so no case can read
        // the result of another.
        const QString source = makeImage(dir.filePath(QStringLiteral("src%1.png").arg(n++)), c.source.width(),
                                         c.source.height());
        const QString out = runTask(PictureWidget::compressImage(source, c.resolution));
        // The suffix follows the complete file name, extension included: src0.png gives
        // src0.png_compressed.jpg.
        EXPECT_EQ(out, QFileInfo(source).absoluteFilePath() + "_compressed.jpg");
        QImageReader reader(out);
        EXPECT_EQ(reader.format(), "jpeg");
        EXPECT_EQ(reader.size(), c.expected);
    }
}

// Calls the worker's entry point directly, in the test's own thread, with the same kind of map a
// request carries. Three inputs must give no value: text under a picture's name, a file that does
// not exist, and a picture that cannot be scaled.
TEST_F(PictureWidgetTest, WorkerEntryAnswersNothingForWhatDoesNotDecode) {
    const QString text = dir.filePath("notes.png");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text, not a picture\n");
    f.close();
    const QVariantMap request{{"imagePath", text}, {"maxWidth", 320}, {"quality", 80}};
    EXPECT_FALSE(PictureWidget::compressImageForWindows(request).has_value());
    const QVariantMap missing{{"imagePath", dir.filePath("gone.png")}, {"maxWidth", 320}, {"quality", 80}};
    EXPECT_FALSE(PictureWidget::compressImageForWindows(missing).has_value());
    // A picture so thin that it would have no height: an error inside the worker, no reply.
    const QString thin = makeImage(dir.filePath("thin.png"), 5000, 1);
    // Scaling 5000x1 to a width of 320 gives a height of 320 * 1 / 5000 = 0.064, which truncates
    // to 0.
    EXPECT_FALSE(
        PictureWidget::compressImageForWindows({{"imagePath", thin}, {"maxWidth", 320}, {"quality", 80}}));
    // The missing reply alone would not tell an error from a quiet refusal, so the log line is
    // checked too.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const QString& l) { return l.startsWith("Compression error: "); }));
}

TEST_F(PictureWidgetTest, GalleryPickAppendsTheCompressedCopyAndStoresTheList) {
    auto f = pictureField({{"imageResolution", "high"}});
    auto* control = show(new PictureWidget(f));
    EXPECT_TRUE(control->galleryButton()->isVisibleTo(control));
    EXPECT_TRUE(control->thumbnails().isEmpty());
    // With no pictures the strip itself is hidden, not just empty. It must appear with the first
    // entry, as checked after the pick.
    EXPECT_FALSE(control->findChild<QScrollArea*>("thumbnails")->isVisibleTo(control));

    const QString picked = makeImage(dir.filePath("shelf.png"), 1000, 750);
    pickThroughGallery(control, picked);
    const QString compressed = picked + "_compressed.jpg";
    // The entry points to the compressed copy, not to the picked file, and both coordinates are
    // null for a gallery picture.
    EXPECT_EQ(images(f), listJson({entryJson(compressed)}));
    EXPECT_EQ(sizeOf(compressed), QSize(2048, 1536));
    EXPECT_EQ(control->thumbnails().size(), 1);
    EXPECT_TRUE(control->findChild<QScrollArea*>("thumbnails")->isVisibleTo(control));
    EXPECT_TRUE(CapturePaths::mayRead(compressed)); // the copy can go out with the form
    EXPECT_TRUE(notices.isEmpty());
    bool stored = false;
    // Searches the stored rows for the suffix instead of one fixed key, since the point is only
    // that the list reached the store.
    for (const auto& [key, json] : storedRows())
        stored = stored || json.contains("_compressed.jpg");
    EXPECT_TRUE(stored);

    // The same file again: the same copy, a second entry.
    pickThroughGallery(control, picked);
    EXPECT_EQ(images(f), listJson({entryJson(compressed), entryJson(compressed)}));
    EXPECT_EQ(control->thumbnails().size(), 2);

    // A cancelled pick changes nothing.
    picker->answers.push_back({std::nullopt});
    control->galleryButton()->click();
    // A cancelled pick leaves nothing to wait for in the list, so the test waits until the picker
    // has used up the queued answer.
    ASSERT_TRUE(waitUntil([&] { return picker->answers.empty(); }));
    QApplication::processEvents();
    EXPECT_EQ(PelmoPictureField::countImages(images(f)), 2);
}

TEST_F(PictureWidgetTest, ResolutionOtherThanHighGivesSmallPictures) {
    auto f = pictureField(); // no imageResolution at all
    auto* control = show(new PictureWidget(f));
    const QString picked = makeImage(dir.filePath("small.jpg"), 100, 50, "JPEG");
    pickThroughGallery(control, picked);
    // With no resolution set the small width applies: 320 * 50 / 100 = 160.
    EXPECT_EQ(sizeOf(picked + "_compressed.jpg"), QSize(320, 160));
}

TEST_F(PictureWidgetTest, FailedPicksAddNothingAndShowARedNotice) {
    // Starts from a list with one entry, so a failure that emptied or rewrote the list would show
    // up, not only one that added to it.
    const QString existing = listJson({entryJson(makeImage(dir.filePath("kept.jpg"), 50, 50, "JPEG"))});
    auto f = pictureField({{"images", existing}});
    auto* control = show(new PictureWidget(f));

    // A text file named .png.
    const QString text = dir.filePath("fake.png");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    pickThroughGallery(control, text);
    EXPECT_EQ(images(f), existing);
    // A source that does not decode must not leave a file behind under the copy's name.
    EXPECT_FALSE(QFile::exists(text + "_compressed.jpg"));

    // A copy that cannot be written: a folder already holds its name.
    const QString blocked = makeImage(dir.filePath("blocked.png"), 40, 40);
    // A folder under the copy's name makes the write fail whatever rights the test runs with,
    // while the source still decodes. That separates this error from the previous one.
    ASSERT_TRUE(QDir().mkdir(blocked + "_compressed.jpg"));
    pickThroughGallery(control, blocked);
    EXPECT_EQ(images(f), existing);

    // The picker itself fails.
    picker->answers.push_back({std::nullopt, "no gallery"});
    control->galleryButton()->click();
    // The failing picker produces no image and no list change, so the third notice is the only
    // sign that the attempt is over.
    ASSERT_TRUE(waitUntil([&] { return notices.size() == 3; }));

    // Stops the test here if the count is wrong, because the checks below index the list directly.
    ASSERT_EQ(notices.size(), 3);
    for (const Notice& n : notices)
        EXPECT_EQ(n.kind, NoticeKind::Error) << n.text.toStdString();
    EXPECT_EQ(notices[0].text, "No fue posible agregar la imagen: Failed to compress the image");
    // Only the start is compared, as the rest of the message depends on the temporary path.
    EXPECT_TRUE(notices[1].text.startsWith("No fue posible agregar la imagen: Cannot write "))
        << notices[1].text.toStdString();
    EXPECT_EQ(notices[2].text, "No fue posible agregar la imagen: no gallery");
    EXPECT_FALSE(window->findChild<QDialog*>("pictureProgress"));
}

TEST_F(PictureWidgetTest, RotateReplacesTheEntryInPlaceKeepingItsCoordinates) {
    const QString first = captured(makeImage(dir.filePath("a.jpg"), 40, 30, "JPEG"));
    const QString second = captured(makeImage(dir.filePath("b.png"), 80, 40));
    // The second entry has coordinates and the first has none, so a rotation that touched the
    // wrong entry or lost the position would change the expected text.
    auto f = pictureField({{"images", listJson({entryJson(first), entryJson(second, "4.5", "-74.25")})}});
    auto* control = show(new PictureWidget(f));
    ASSERT_EQ(control->thumbnails().size(), 2);

    QDialog* viewer = openViewer(control, 1);
    ASSERT_TRUE(viewer);
    viewer->findChild<QToolButton*>("viewerRotate")->click();
    // A successful rotation closes the viewer by itself, which makes its disappearance the signal
    // that the list has been updated.
    ASSERT_TRUE(waitUntil([&] { return !control->viewer(); }));

    // The source is a PNG, but the rotated copy is written as a JPEG beside it, with the suffix
    // after the full name.
    const QString rotated = second + "_rotated.jpg";
    EXPECT_EQ(images(f), listJson({entryJson(first), entryJson(rotated, "4.5", "-74.25")}));
    QImageReader reader(rotated);
    EXPECT_EQ(reader.format(), "jpeg");
    const QImage turned = reader.read();
    // Width and height change places, from 80x40 to 40x80. The size is asserted first so that the
    // pixel reads below stay inside the picture.
    ASSERT_EQ(turned.size(), QSize(40, 80));
    // Clockwise: the red top-left corner is now at the top right.
    EXPECT_GT(qRed(turned.pixel(35, 3)), 200);
    // After the turn the red block covers x 30 to 39 and y 0 to 19, so (35, 3) lies in it and (3,
    // 3) does not. The limits of 200 and 60 leave room for the colour loss of JPEG.
    EXPECT_LT(qRed(turned.pixel(3, 3)), 60);
    EXPECT_TRUE(QFile::exists(second)); // the unrotated file stays

    // Twice: the name grows.
    viewer = openViewer(control, 1);
    viewer->findChild<QToolButton*>("viewerRotate")->click();
    ASSERT_TRUE(waitUntil([&] { return !control->viewer(); }));
    // The second turn works on the first rotated file, so the suffix is added again and the entry
    // keeps its place and coordinates.
    EXPECT_EQ(images(f), listJson({entryJson(first), entryJson(rotated + "_rotated.jpg", "4.5", "-74.25")}));
}

// The entry names a file that was never created. The list must still show it and open it, and only
// the rotation reports the problem.
TEST_F(PictureWidgetTest, RotatingAnUnreadableFileShowsTheErrorDialogAndKeepsTheList) {
    const QString gone = dir.filePath("gone.jpg");
    const QString list = listJson({entryJson(gone)});
    auto f = pictureField({{"images", list}});
    auto* control = show(new PictureWidget(f));
    ASSERT_EQ(control->thumbnails().size(), 1); // drawn as a placeholder
    QDialog* viewer = openViewer(control, 0);
    viewer->findChild<QToolButton*>("viewerRotate")->click();
    QMessageBox* error = nullptr;
    // The message box is a child of the viewer and is looked up by its object name. Waiting for it
    // to be visible avoids clicking a box that is still being set up.
    ASSERT_TRUE(waitUntil(
        [&] { return (error = viewer->findChild<QMessageBox*>("rotateError")) && error->isVisible(); }));
    EXPECT_EQ(error->windowTitle(), "Error");
    EXPECT_EQ(error->text(), "No fue posible rotar la imagen: Failed to decode image.");
    EXPECT_TRUE(control->viewer()); // open until the error is closed
    ASSERT_EQ(error->buttons().size(), 1);
    EXPECT_EQ(error->buttons().first()->text(), "OK");
    error->buttons().first()->click();
    // Closing the error is what closes the viewer on this path, and the list must come out of it
    // unchanged.
    ASSERT_TRUE(waitUntil([&] { return !control->viewer(); }));
    EXPECT_EQ(images(f), list);
}

TEST_F(PictureWidgetTest, DeleteAsksThenRemovesEveryEntryWithThatPath) {
    const QString twice = makeImage(dir.filePath("twice.jpg"), 30, 30, "JPEG");
    const QString other = makeImage(dir.filePath("other.jpg"), 30, 30, "JPEG");
    // The same path stands first and last, with another picture between them.
    const QString list = listJson({entryJson(twice), entryJson(other, "1.0", "2.0"), entryJson(twice)});
    auto f = pictureField({{"images", list}});
    auto* control = show(new PictureWidget(f));
    // Opens the last entry, index 2. Removal goes by path, so entry 0 must disappear with it and
    // only the middle one stays.
    QDialog* viewer = openViewer(control, 2);

    // Presses delete in the viewer and returns the question box once it is visible. It is used
    // twice, once to cancel and once to confirm.
    const auto confirm = [&]() -> QMessageBox* {
        viewer->findChild<QToolButton*>("viewerDelete")->click();
        QMessageBox* box = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] { return (box = viewer->findChild<QMessageBox*>("deleteConfirm")) && box->isVisible(); }));
        return box;
    };
    // Finds a button by its label, since the box uses its own Spanish texts, and returns null if
    // there is no such button.
    const auto button = [](QMessageBox* box, const QString& text) -> QAbstractButton* {
        for (auto* b : box->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    };

    QMessageBox* box = confirm();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), "Borrar imagen");
    EXPECT_EQ(box->text(), "Esta seguro de borrar esta imagen?");
    button(box, "Cancelar")->click();
    // The cancelled box must be gone before delete is pressed again, or the search by name could
    // return the old one.
    ASSERT_TRUE(waitUntil([&] { return !viewer->findChild<QMessageBox*>("deleteConfirm"); }));
    EXPECT_TRUE(control->viewer());
    EXPECT_EQ(images(f), list);

    box = confirm();
    ASSERT_TRUE(box);
    button(box, "Borrar")->click();
    ASSERT_TRUE(waitUntil([&] { return !control->viewer(); }));
    EXPECT_EQ(images(f), listJson({entryJson(other, "1.0", "2.0")}));
    EXPECT_EQ(control->thumbnails().size(), 1);
    EXPECT_TRUE(QFile::exists(twice)); // files are never deleted
}

TEST_F(PictureWidgetTest, ViewerClosingCallsTheChangeCallback) {
    const QString path = makeImage(dir.filePath("v.jpg"), 300, 200, "JPEG");
    auto f = pictureField({{"images", listJson({entryJson(path)})}});
    int changes = 0;
    // The callback is handed over through buildWidget, and the counter must be 0 until the viewer
    // closes, as opening it is no change.
    auto* control = show(PictureWidget::buildWidget(nullptr, f, false, false, [&] { ++changes; }));
    QDialog* viewer = openViewer(control, 0);
    ASSERT_TRUE(viewer);
    const QRect area = window->geometry();
    // The viewer is sized from the window, not from the 300x200 picture: 40 pixels narrower in
    // total.
    EXPECT_EQ(viewer->width(), area.width() - 40);
    viewer->findChild<QToolButton*>("viewerClose")->click();
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_FALSE(control->viewer());
}

TEST_F(PictureWidgetTest, CameraOnlyShowsItsMessageAndGalleryNeedsTheFlag) {
    // Neither "0" nor "yes" opens the gallery. The null string stands for a property that was
    // never set, and the isNull() test below keeps it from being written.
    for (const QString& flag : {QString("0"), QString("yes"), QString()}) {
        auto f = loaded<PelmoPictureField>("p" + flag, {}, {{"label", "Fotos"}});
        if (!flag.isNull())
            f->calculatedProperties.set("canUseGallery", flag);
        auto* control = show(new PictureWidget(f));
        EXPECT_TRUE(control->cameraButton()->isVisibleTo(control));
        EXPECT_FALSE(control->galleryButton()->isVisibleTo(control)) << flag.toStdString();
    }
    // The controls of all three rounds are still children of the window. The first one is enough,
    // as the camera button is the same in each.
    auto* control = window->findChildren<PictureWidget*>().first();
    control->cameraButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !bar->currentText().isEmpty(); }));
    EXPECT_EQ(bar->currentText(), "La camara no estan soportada en Pelmo Windows");
    // The camera button must stop at its message and not fall back to the gallery picker.
    EXPECT_EQ(picker->imagePicks, 0);
}

// The second constructor argument puts the control in a table cell. There only the caption is left
// out; the thumbnails keep their fixed size of 100 by 100.
TEST_F(PictureWidgetTest, TableCellLeavesTheLabelOutButKeepsButtonsAndThumbnails) {
    const QString path = makeImage(dir.filePath("cell.jpg"), 30, 30, "JPEG");
    auto f = pictureField({{"images", listJson({entryJson(path)})}});
    auto* control = show(new PictureWidget(f, true));
    EXPECT_FALSE(control->caption()->isVisibleTo(control));
    EXPECT_TRUE(control->cameraButton()->isVisibleTo(control));
    EXPECT_TRUE(control->galleryButton()->isVisibleTo(control));
    EXPECT_EQ(control->thumbnails().size(), 1);
    EXPECT_EQ(control->thumbnails().first()->size(), QSize(100, 100));
}

// Each path in the loop is one the control must not open as a picture: a file in another folder, a
// named pipe, a link leading out of the folder, a drawing that refers to an outside image, and a
// system file. For each, the thumbnail is a placeholder, rotation fails like an unreadable file,
// and nothing is written.
TEST_F(PictureWidgetTest, OnlyRegularPicturesOfTheCaptureFolderAreShownOrRotated) {
    QTemporaryDir outside;
    const QString elsewhere = makeImage(outside.filePath("ajena.jpg"), 40, 30, "JPEG");
    // Opening a named pipe for reading normally blocks until something writes to it, so a control
    // that tried would hang. The trap also tells at the end whether it was opened.
    FifoTrap fifo(dir.filePath("fifo.jpg"));
    ASSERT_TRUE(fifo.made());
    const QString link = dir.filePath("enlace.jpg");
    // The link's own name lies inside the picture folder and ends in .jpg; only its target is
    // elsewhere. A check of the name alone would let it through.
    ASSERT_TRUE(QFile::link(elsewhere, link));
    const QString svg = dir.filePath("dibujo.jpg");
    {
        // The file object lives in its own block so that the content is flushed and the file
        // closed before the control looks at it.
        QFile f(svg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The name says JPEG but the content is SVG. A reader that goes by content could draw it
        // and, through the embedded reference, pull in the picture from the other folder.
        f.write(QStringLiteral(
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                    "width=\"40\" height=\"40\"><image width=\"40\" height=\"40\" "
                    "xlink:href=\"%1\"/></svg>")
                    .arg(elsewhere)
                    .toUtf8());
    }
    // This picture is recorded as captured and stands beside the refused one in each list, which
    // shows that one bad entry does not spoil its neighbour.
    const QString good = captured(makeImage(dir.filePath("buena.jpg"), 40, 30, "JPEG"));
    for (const QString& path : {elsewhere, fifo.path(), link, svg, QString("/etc/passwd")}) {
        SCOPED_TRACE(path.toStdString());
        const QString list = listJson({entryJson(path), entryJson(good)});
        auto f = pictureField({{"images", list}});
        auto* control = show(new PictureWidget(f));
        ASSERT_EQ(control->thumbnails().size(), 2);
        EXPECT_EQ(control->thumbnails().at(0)->text(), "?"); // what the control shows for an unreadable file
        EXPECT_TRUE(control->thumbnails().at(0)->icon().isNull());
        EXPECT_FALSE(control->thumbnails().at(1)->icon().isNull());

        QDialog* viewer = openViewer(control, 0);
        ASSERT_TRUE(viewer);
        viewer->findChild<QToolButton*>("viewerRotate")->click();
        QMessageBox* error = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (error = viewer->findChild<QMessageBox*>("rotateError")) && error->isVisible(); }));
        EXPECT_EQ(error->text(), "No fue posible rotar la imagen: Failed to decode image.");
        error->buttons().first()->click();
        ASSERT_TRUE(waitUntil([&] { return !control->viewer(); }));
        EXPECT_EQ(images(f), list);
        // Checked against the path as listed, so for the link it means a file beside the link, not
        // beside its target.
        EXPECT_FALSE(QFileInfo::exists(path + "_rotated.jpg"));
        // Removes the control before the next round adds its own, so the window holds only one at
        // a time.
        delete control;
    }
    EXPECT_FALSE(fifo.wasOpened());
    // The other folder must still hold exactly the one file the test made, so nothing was written
    // there by way of a link or a path.
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::Files) == QStringList{"ajena.jpg"});
}

// A symbolic or a hard link to "Pelmo.db" planted where the compressed or rotated copy goes: the
// copy is refused with the reason, the store keeps its bytes and the program its locks, while
// another process opens and closes the store beside it.
TEST_F(PictureWidgetTest, ALinkToTheStoreInTheCopysPlaceIsNeverWrittenThrough) {
    const QString store = DatabaseHandler::databasePath();
    // Under POSIX a process loses its locks on a file when it closes any descriptor of that file,
    // even one opened just to look. Unchanged bytes are therefore not enough, and the locks are
    // watched from before the first case to the end.
    LockWatch watch(store);
    ASSERT_TRUE(watch.watching());
    StoreOutsider outsider(store);
    ASSERT_TRUE(outsider.started()) << "the sqlite3 tool is needed (scripts/setup installs it)";
    struct Case {
        const char* name;
        bool rotate;
        bool hard;
    };
    // Compression and rotation each meet both kinds of link. A symbolic link can be recognised by
    // itself, while a hard link looks like a regular file and shares only its identity with the
    // store.
    const Case cases[] = {{"compressed over a symbolic link", false, false},
                          {"compressed over a hard link", false, true},
                          {"rotated over a symbolic link", true, false},
                          {"rotated over a hard link", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString picture =
            captured(makeImage(dir.filePath(QStringLiteral("foto%1.jpg").arg(n++)), 60, 40, "JPEG"));
        // Builds the exact name the control will choose for its copy, so that the link is already
        // there when it tries to write.
        const QString copy = picture + (c.rotate ? "_rotated.jpg" : "_compressed.jpg");
        if (c.hard)
            ASSERT_EQ(::link(QFile::encodeName(store).constData(), QFile::encodeName(copy).constData()), 0);
        else
            ASSERT_TRUE(QFile::link(store, copy));
        // Writes still pending from the fixture or the previous round would change the digest, so
        // they finish before it is taken.
        waitForStoreWrites();
        letOthersRun(100);
        const QByteArray before = digestApart(store);
        ASSERT_FALSE(before.isEmpty());

        // Each round expects exactly one notice of its own, so those of earlier rounds are
        // dropped.
        notices.clear();
        // Rotation needs a picture in the list to open the viewer on; compression starts empty and
        // gets its picture from the gallery.
        auto f = pictureField({{"images", c.rotate ? listJson({entryJson(picture)}) : QString()}});
        const QString list = images(f);
        auto* control = show(new PictureWidget(f));
        QString said;
        if (c.rotate) {
            QDialog* viewer = openViewer(control, 0);
            ASSERT_TRUE(viewer);
            viewer->findChild<QToolButton*>("viewerRotate")->click();
            QMessageBox* error = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                return (error = viewer->findChild<QMessageBox*>("rotateError")) && error->isVisible();
            }));
            // The text is copied before the button is clicked, since the box may be destroyed once
            // it closes.
            said = error->text();
            error->buttons().first()->click();
            ASSERT_TRUE(waitUntil([&] { return !control->viewer(); }));
        } else {
            pickThroughGallery(control, picture);
            // A refused compression is reported as a notice, whereas a refused rotation shows a
            // box in the viewer. Both texts end up in the same variable for the shared check
            // below.
            ASSERT_EQ(notices.size(), 1);
            said = notices.first().text;
        }
        // The message must name the copy and give the reason, so an unrelated write error would
        // not satisfy this test.
        EXPECT_TRUE(said.contains(copy) && said.contains("a file of the program's store"))
            << said.toStdString();
        EXPECT_EQ(images(f), list);
        letOthersRun(100);
        // Compared after another pause, so that a late write would still be caught.
        EXPECT_EQ(digestApart(store), before);
        // True for the symbolic cases and false for the hard ones. A symbolic link replaced by a
        // regular file would fail here.
        EXPECT_EQ(QFileInfo(copy).isSymLink(), !c.hard); // the link is left as it was
        delete control;
    }
    expectLocksKept(watch, outsider, 20);
    // The test opens the store itself only after the locks have been checked, so this extra
    // connection cannot influence that result. SQLite answers the integrity check with the single
    // row "ok" when it finds no damage.
    sql::Database look(store);
    EXPECT_EQ(look.query("PRAGMA integrity_check").first().at(0).toString(), "ok");
}
