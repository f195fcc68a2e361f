/*
 * Shows a field's photos as a strip of thumbnails and lets the user add, view, rotate and delete
 * them. The list is JSON text in the field's `images` property: _getImagesList() parses it and
 * _updatePictureField() writes it back whole, so a change is a read, an edit and a store of the
 * full list. A photo from the camera or the file picker goes through addPicked(), which has it
 * shrunk to a JPEG on a pool thread before appending its entry. refreshBody() rebuilds the strip
 * only when the list text differs from `_shownImages`. Closing the viewer runs `_onChange`, which
 * by default forces that rebuild.
 */
#include "controls/picture_widget.h"

#include "controls/capture_icons.h"
#include "controls/capture_parts.h"
#include "controls/control_icons.h"
#include "controls/desktop_file_picker.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/file_gate.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/off_thread.h"
#include "core/raster_image.h"
#include "core/signal_wait.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "forms/capture_paths.h"
#include "platform/camera.h"
#include "platform/file_picker.h"
#include "ui/message_bar.h"
#include "ui/plain_label.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

const QString PictureWidget::progressText =
    QStringLiteral("Por favor espere mientras comprimimos la imagen...");
const QString PictureWidget::cameraNotice = QStringLiteral("La camara no estan soportada en Pelmo Windows");

namespace {
const QString kPath = QStringLiteral("imageFilePath");
const QString kImages = QStringLiteral("images");
// Side of a thumbnail in pixels; readImage() gets it as the cover size and the square crop uses it
// again.
constexpr int kThumb = 100;
// The photos a field may show: files of the program's capture folder (the rule of uploads),
// read as regular files holding a raster picture. The path may come from a server rule.
constexpr RasterImage::Limits kPictureLimits{64 * 1024 * 1024, 16384, 64LL * 1024 * 1024};

// Decode, resize and encode without touching anything shared: the worker's body. The error
// text goes back to the event loop, which prints it.
std::optional<QByteArray> compress(const QVariantMap& request, QString* error) {
    // No exception leaves the worker. A failure comes back as an empty result with a text in
    // `error`; content that is no readable image comes back empty with no text, so callers must
    // test the result and not only the text.
    try {
        const QString path = request.value(QStringLiteral("imagePath")).toString();
        const int maxWidth = request.value(QStringLiteral("maxWidth")).toInt();
        const int quality = request.value(QStringLiteral("quality")).toInt();
        // Through the gate, judged by the file it holds: never the store, whatever the name leads to.
        QString reason;
        const std::optional<QByteArray> source =
            FileGate::read(path, kPictureLimits.maxBytes, &reason, &CapturePaths::mayOpen);
        if (!source)
            throw std::runtime_error(reason.toStdString());
        QBuffer in;
        in.setData(*source);
        in.open(QIODevice::ReadOnly);
        QImageReader reader(&in);
        // The bytes decide the format, so a PNG file named .jpg is still decoded as PNG.
        reader.setDecideFormatFromContent(true);
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt; // not an image the codec knows
        // The height follows the width, truncated; narrower images are enlarged.
        const int height = int(double(image.height()) / double(image.width()) * double(maxWidth));
        // A very flat picture can lose its whole height: 1000 by 3 at width 320 gives 0.96,
        // truncated to 0. By contrast 4000 by 3000 at 2048 gives 1536, and 100 by 50 at 320 grows
        // to 320 by 160.
        if (maxWidth <= 0 || height <= 0)
            throw std::runtime_error("the resized image would be empty");
        // The ratio is already in the computed height, so scaling ignores it and hits both numbers
        // exactly. RGB32 carries no alpha channel, which JPEG could not store.
        const QImage resized = image.scaled(maxWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_RGB32);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        if (!writer.write(resized))
            throw std::runtime_error(writer.errorString().toStdString());
        return bytes;
    } catch (const std::exception& e) {
        *error = QString::fromStdString(e.what());
    } catch (...) {
        *error = QStringLiteral("unknown error");
    }
    return std::nullopt;
}

// A modal dialog that the user cannot close: a spinner above a text.
class BusyDialog : public QDialog {
public:
    // CustomizeWindowHint with only the title hint leaves out the close button. Together with
    // reject() and closeEvent() this makes finish() the way to close the dialog, so whoever shows
    // it must reach finish() on failures too.
    BusyDialog(QWidget* host, const QString& text)
        : QDialog(host, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
        setObjectName(QStringLiteral("pictureProgress"));
        setModal(true);
        auto* layout = new QVBoxLayout(this);
        auto* spinner = new QProgressBar(this);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        layout->addWidget(spinner);
        auto* label = new PlainLabel(text, this);
        label->setObjectName(QStringLiteral("progressText"));
        layout->addWidget(label);
    }
    void finish() {
        // Has to be set before close(), because closeEvent() refuses while it is false.
        _finished = true;
        close();
    }
    void reject() override {} // Escape does nothing

protected:
    void closeEvent(QCloseEvent* event) override {
        if (_finished)
            event->accept();
        else
            event->ignore();
    }

private:
    bool _finished = false;
};

// The picture scaled to fit, zoomed with the wheel between 0.5 and 4 times and panned by dragging.
class ZoomView : public QWidget {
public:
    ZoomView(const QImage& image, int maxHeight, QWidget* parent) : QWidget(parent), _image(image) {
        setObjectName(QStringLiteral("viewerImage"));
        setMinimumHeight(50);
        setMaximumHeight(maxHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    double zoom() const { return _zoom; }
    void setZoom(double zoom) {
        // The limits hold for every caller, the wheel included. From 1.0 the seventh step up would
        // be about 4.77 and stops at 4; the fourth step down would be about 0.41 and stops at 0.5.
        _zoom = std::clamp(zoom, 0.5, 4.0);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (_image.isNull()) {
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
            return;
        }
        // The fit is computed anew at each paint, so it follows a resize. A 4000 by 3000 picture
        // in an 800 by 400 view fits as about 533 by 400; at zoom 2 it is about 1067 by 800, and
        // its corner lies at about (-133, -200) before panning.
        const QSizeF fit = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QSizeF shown = fit * _zoom;
        const QPointF topLeft =
            QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2) + _pan;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(topLeft, shown), _image);
    }
    void wheelEvent(QWheelEvent* event) override {
        // The two factors are reciprocal (1.25 times 0.8 is 1), so a step in and a step out return
        // to the same size unless a limit was hit between them.
        setZoom(_zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override { _last = event->position(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Mouse tracking is off by default, so moves arrive only while a button is held and
        // `_last` already has the press position. The pan is kept in widget pixels and does not
        // scale with the zoom.
        _pan += event->position() - _last;
        _last = event->position();
        update();
    }

private:
    QImage _image;
    double _zoom = 1.0;
    QPointF _pan;
    QPointF _last;
};

// Shows a dialog and waits until it closes; the answer is whether it still exists.
QCoro::Task<bool> runDialog(QPointer<QDialog> dialog) {
    // The dialog may be destroyed with its parent window during the wait, so it is held by
    // QPointer and callers test theirs before using it again.
    if (!dialog)
        co_return false;
    dialog->open();
    co_await nextSignal(dialog.data(), &QDialog::finished);
    co_return !dialog.isNull();
}

// The "Error" dialog with its "OK" button.
QCoro::Task<> showError(QWidget* host, QString text) {
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Error"), QString(), QMessageBox::NoButton, host);
    // Plain text is set before the message, so markup characters in an error text are shown as
    // they are and not interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setText(TextClip::displayCut(text));
    box->setObjectName(QStringLiteral("rotateError"));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    co_await runDialog(QPointer<QDialog>(box.data()));
    if (box)
        box->deleteLater();
}

// Every failure gives a null image and not an exception: the strip and the viewer draw "?" for it,
// while rotation turns it into an error. An entry without a path is not logged. `cover` is handed
// to the decoder; rotation and the viewer leave it empty.
QImage readImage(const QString& path, QSize cover = {}) {
    QString reason;
    QImage image;
    if (const std::optional<QByteArray> bytes = CapturePaths::read(path, kPictureLimits.maxBytes, &reason))
        image = RasterImage::decode(*bytes, kPictureLimits, &reason, cover);
    if (image.isNull() && !path.isEmpty())
        DebugLog::print(QStringLiteral("Picture not shown: ") + reason);
    return image;
}
} // namespace

PictureWidget::PictureWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : PictureWidget(std::move(field), inTable, true, {}, parent) {}

// `_onChange` runs when the viewer has closed, whether or not anything was changed there. Without
// a callback from the caller the control reloads its own thumbnails. With `showFormulas` false the
// base class gets no formula flags at all.
PictureWidget::PictureWidget(std::shared_ptr<BaseField> field, bool inTable, bool showFormulas,
                             std::function<void()> onChange, QWidget* parent)
    : FieldControl(std::move(field), inTable,
                   showFormulas ? std::optional(FormulaFlags::picture) : std::nullopt, parent),
      _onChange(std::move(onChange)) {
    setObjectName(QStringLiteral("pictureField"));
    if (!_onChange)
        _onChange = [this] { handlePictureImageUpdate(); };
    // The picker is shared by the whole program: one that was set earlier is kept, and the desktop
    // picker is installed only when there is none.
    if (!FilePicker::hasInstance())
        FilePicker::setInstance(std::make_unique<DesktopFilePicker>());
    start();
}

PictureWidget* PictureWidget::buildWidget(QWidget* host, std::shared_ptr<BaseField> field, bool showFormulas,
                                          bool inTable, std::function<void()> onChange) {
    return new PictureWidget(std::move(field), inTable, showFormulas, std::move(onChange), host);
}

// The mark put in `_shownImages` is a single null character, which differs from an empty list as
// well as from JSON text, so refreshBody() cannot take its early return.
void PictureWidget::handlePictureImageUpdate() {
    _shownImages = QString(QChar(0)); // the files may have changed: reload the thumbnails
    refresh();
}

void PictureWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    auto* header = new QHBoxLayout;
    _caption = CaptureParts::caption(parent);
    header->addWidget(_caption, 1);
    _camera = CaptureParts::headerButton(parent, QStringLiteral("cameraButton"));
    connect(_camera, &QToolButton::clicked, this,
            [this] { Guarded::start(takePicture(), QStringLiteral("camera")); });
    header->addWidget(_camera);
    _gallery = CaptureParts::headerButton(parent, QStringLiteral("galleryButton"));
    connect(_gallery, &QToolButton::clicked, this,
            [this] { Guarded::start(selectFromGallery(), QStringLiteral("gallery pick")); });
    header->addWidget(_gallery);
    body->addLayout(header);
    _divider = CaptureParts::divider(parent);
    body->addWidget(_divider);
    body->addWidget(makePanel(parent));
    _strip = new QScrollArea(parent);
    _strip->setObjectName(QStringLiteral("thumbnails"));
    _strip->setFrameShape(QFrame::NoFrame);
    _strip->setWidgetResizable(true);
    _strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The row needs 108 pixels (a thumbnail and two margins of 4); the other 16 leave room for the
    // horizontal scroll bar.
    _strip->setFixedHeight(kThumb + 24);
    auto* row = new QWidget(_strip);
    row->setAutoFillBackground(false);
    _thumbRow = new QHBoxLayout(row);
    _thumbRow->setContentsMargins(0, 4, 0, 4);
    _thumbRow->setSpacing(6);
    _thumbRow->addStretch(1);
    _strip->setWidget(row);
    _strip->viewport()->setAutoFillBackground(false);
    body->addWidget(_strip);
    _shownImages = QString(QChar(0)); // no list shown yet, not even the empty one
}

void PictureWidget::refreshBody() {
    const QColor color = textColor();
    _caption->setVisible(!inTable());
    styleCaption(_caption, live(QStringLiteral("label")), color);
    _camera->setIcon(CaptureIcons::camera(color));
    _gallery->setIcon(CaptureIcons::gallery(color));
    _gallery->setVisible(live(QStringLiteral("canUseGallery")) == QLatin1String("1"));

    const QString images = live(kImages);
    // Caption, icons and colours are updated on every refresh, but decoding the files again is
    // costly and happens only when the list text has changed.
    if (images == _shownImages)
        return;
    _shownImages = images;
    for (auto* thumb : std::as_const(_thumbs)) {
        // deleteLater() leaves the old buttons alive until the event loop runs again, so they are
        // hidden at once.
        thumb->hide();
        thumb->deleteLater();
    }
    _thumbs.clear();
    QList<Entry> list;
    try {
        // A list that cannot be parsed leaves `list` empty: the strip disappears and the stored
        // text stays as it was.
        list = _getImagesList(field());
    } catch (...) {
        DebugLog::print(QStringLiteral("Unreadable picture list: ") + images);
    }
    for (int i = 0; i < list.size(); ++i) {
        auto* thumb = new QToolButton(_strip->widget());
        thumb->setObjectName(QStringLiteral("thumbnail"));
        thumb->setFixedSize(kThumb, kThumb);
        thumb->setIconSize(QSize(kThumb, kThumb));
        thumb->setAutoRaise(true);
        const QImage image = readImage(entryPath(list[i]), QSize(kThumb, kThumb));
        if (image.isNull()) {
            thumb->setText(QStringLiteral("?")); // a file that cannot be read
        } else {
            // Cuts the middle square: a 150 by 100 image starts at x 25, y 0. Where the image is
            // smaller than the square the offset is negative and QImage::copy() fills the rest
            // with empty pixels.
            const QImage square =
                image.copy((image.width() - kThumb) / 2, (image.height() - kThumb) / 2, kThumb, kThumb);
            thumb->setIcon(QIcon(QPixmap::fromImage(square)));
        }
        connect(thumb, &QToolButton::clicked, this, [this, i] { openViewer(i); });
        // Index i puts the new buttons in list order, ahead of the trailing stretch and of old
        // buttons still waiting for deletion.
        _thumbRow->insertWidget(i, thumb);
        _thumbs << thumb;
    }
    _strip->setVisible(!list.isEmpty());
}

void PictureWidget::openViewer(int index) {
    QList<Entry> list;
    try {
        // The button knows only its index, so the list is read again at the click and the index
        // checked against it, in case the list has become shorter since the strip was built.
        list = _getImagesList(field());
    } catch (...) {
        return;
    }
    if (index < 0 || index >= list.size())
        return;
    Guarded::start(showFullScreenImage(list[index]), QStringLiteral("picture viewer"));
}

QString PictureWidget::entryPath(const Entry& entry) {
    // An entry is an ordered series of name and value pairs, not a map; the first `imageFilePath`
    // counts, and an entry without one gives an empty path.
    for (const auto& [name, value] : entry)
        if (name == kPath)
            return value.toString();
    return {};
}

QList<PictureWidget::Entry> PictureWidget::_getImagesList(const BaseField& field) {
    const QString text = field.calculatedProperties.value(kImages);
    QList<Entry> list;
    // No text means no pictures. Anything else must be an array of objects: "[1]" or a lone object
    // throws, so callers catch and do not overwrite a list they could not read.
    if (text.isEmpty())
        return list;
    const QVariant json = OrderedJson::read(text);
    if (json.metaType().id() != QMetaType::QVariantList)
        throw PelmoError(QStringLiteral("The picture list is not a JSON array"));
    for (const QVariant& item : json.toList()) {
        if (item.metaType() != QMetaType::fromType<Entry>())
            throw PelmoError(QStringLiteral("A picture entry is not an object"));
        list.append(item.value<Entry>());
    }
    return list;
}

QCoro::Task<> PictureWidget::_updatePictureField(std::shared_ptr<BaseField> field, QList<Entry> list) {
    QVariantList items;
    for (const Entry& entry : list)
        items.append(QVariant::fromValue(entry));
    // Stores the list as one text, so whatever the caller's list lacks is gone afterwards. It must
    // come from a read with no wait in between.
    co_await field->setProperty(kImages, OrderedJson::write(QVariant(items)));
}

QCoro::Task<> PictureWidget::takePicture() {
    QPointer<PictureWidget> self(this);
    if (!Camera::instance().isSupported()) {
        MessageBar::showGlobal(cameraNotice);
        co_return;
    }
    std::optional<QString> taken;
    try {
        taken = co_await Camera::instance().takePicture(window());
    } catch (...) {
        Notices::show(QStringLiteral("No fue posible agregar la imagen: ") + currentErrorText(),
                      NoticeKind::Error);
        co_return;
    }
    // An empty answer means nothing was taken. The control is tested as well, because its page may
    // have closed while the camera was open.
    if (!taken || taken->isEmpty() || !self)
        co_return;
    co_await self->addPicked(*taken);
}

QCoro::Task<> PictureWidget::selectFromGallery() {
    QPointer<PictureWidget> self(this);
    std::optional<QString> picked;
    try {
        picked = co_await FilePicker::instance().pickImage(window());
    } catch (...) {
        Notices::show(QStringLiteral("No fue posible agregar la imagen: ") + currentErrorText(),
                      NoticeKind::Error);
        co_return;
    }
    // The same rule as for the camera: no file chosen, or no control left, ends the action without
    // a message.
    if (!picked || picked->isEmpty() || !self)
        co_return;
    co_await self->addPicked(*picked);
}

QCoro::Task<> PictureWidget::addPicked(QString picked) {
    QPointer<PictureWidget> self(this);
    // The shared pointer keeps the field alive through the compression, so the picture is still
    // stored when the control has gone by then.
    auto field = fieldPtr();
    CapturePaths::rememberPicked(picked);
    QPointer<BusyDialog> progress = new BusyDialog(window(), progressText);
    progress->show();
    _busy = true;
    QString failure;
    try {
        // A file of the program's data folder is never read: a descriptor of the store opened and
        // closed here would drop the program's locks on it.
        QString refused;
        if (!CapturePaths::mayRead(picked, &refused))
            throw PelmoError(refused);
        const QString compressed = co_await compressImage(
            picked, field->calculatedProperties.value(QStringLiteral("imageResolution")));
        // Read, append and store without a pause between them, so no other change is lost.
        QList<Entry> list = _getImagesList(*field);
        list.append(Entry{{kPath, compressed},
                          {QStringLiteral("latitude"), QVariant()},
                          {QStringLiteral("longitude"), QVariant()}});
        co_await _updatePictureField(field, std::move(list));
    } catch (...) {
        failure = currentErrorText();
    }
    // Reached after success and failure alike, since the catch above swallows the exception;
    // otherwise the dialog that the user cannot close would stay. It may already have been
    // destroyed with the window.
    if (progress) {
        progress->finish();
        progress->deleteLater();
    }
    if (self)
        self->_busy = false;
    if (!failure.isEmpty()) {
        DebugLog::print(QStringLiteral("Error adding picture: ") + failure);
        Notices::show(QStringLiteral("No fue posible agregar la imagen: ") + failure, NoticeKind::Error);
    }
}

QCoro::Task<QString> PictureWidget::compressImage(QString file, QString resolution) {
    // Only the exact text "high" gives the large width; an empty or any other resolution gives
    // 320.
    const int width = resolution == QLatin1String("high") ? 2048 : 320;
    const QString absolute = QFileInfo(file).absoluteFilePath();
    // The gate follows no link at the end of a name: a picture picked through one is read by the
    // name it leads to (and judged there again by the file held).
    const QString canonical = QFileInfo(file).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; the absolute name is then
    // passed on, and the worker's read reports the failure.
    const QVariantMap request{{QStringLiteral("imagePath"), canonical.isEmpty() ? absolute : canonical},
                              {QStringLiteral("maxWidth"), width},
                              {QStringLiteral("quality"), 80}};
    // Decoded and encoded on a pool thread; the error text comes back to be printed here.
    auto work = [request] {
        QString error;
        std::optional<QByteArray> bytes = compress(request, &error);
        return std::make_pair(std::move(bytes), error);
    };
    const std::pair<std::optional<QByteArray>, QString> reply = co_await OffThread::run(std::move(work));
    const std::optional<QByteArray>& bytes = reply.first;
    const QString& error = reply.second;
    if (!error.isEmpty())
        DebugLog::print(QStringLiteral("Compression error: ") + error);
    // The details went to the log above; the user gets this general text through the notice in
    // addPicked().
    if (!bytes)
        throw PelmoError(QStringLiteral("Failed to compress the image"));
    // The suffix is added to the full name as picked, not to the name a link leads to: "a.png"
    // becomes "a.png_compressed.jpg" beside it, and the original stays.
    const QString target = absolute + QStringLiteral("_compressed.jpg");
    QString refused;
    if (!FileGate::write(target, *bytes, &refused))
        throw PelmoError(refused);
    CapturePaths::rememberPicked(target);
    co_return target;
}

// The same compression on the caller's own thread; a failure is logged and returned as an empty
// result, where compressImage() throws.
std::optional<QByteArray> PictureWidget::compressImageForWindows(const QVariantMap& request) {
    QString error;
    auto bytes = compress(request, &error);
    if (!error.isEmpty())
        DebugLog::print(QStringLiteral("Compression error: ") + error);
    return bytes;
}

QCoro::Task<> PictureWidget::showFullScreenImage(Entry entry) {
    QPointer<PictureWidget> self(this);
    QWidget* host = window();
    const QRect area = host->geometry();
    QPointer<QDialog> dialog = new QDialog(host);
    dialog->setObjectName(QStringLiteral("pictureViewer"));
    dialog->setModal(true);
    // The viewer is placed inside the window: for 1000 by 800 it is 960 by 684, offset by 20 on
    // both axes, with the picture at most 560 high.
    const int available = area.height() - 40;
    dialog->setGeometry(area.x() + 20, area.y() + 20, area.width() - 40, int(available * 0.9));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(new ZoomView(readImage(entryPath(entry)), int(area.height() * 0.7), dialog), 1);
    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& name, const QIcon& icon) {
        auto* b = new QToolButton(dialog);
        b->setObjectName(name);
        b->setIcon(icon);
        b->setIconSize(QSize(28, 28));
        b->setAutoRaise(true);
        return b;
    };
    auto* close = button(QStringLiteral("viewerClose"), ControlIcons::clear(Qt::black));
    auto* remove = button(QStringLiteral("viewerDelete"), CaptureIcons::trash(Qt::black));
    auto* rotate = button(QStringLiteral("viewerRotate"), CaptureIcons::rotateRight(Qt::black));
    buttons->addWidget(close);
    buttons->addStretch(1);
    buttons->addWidget(remove);
    buttons->addWidget(rotate);
    layout->addLayout(buttons);

    connect(close, &QToolButton::clicked, dialog, &QDialog::accept);
    // The buttons are children of the dialog, so this may be called only while the dialog exists;
    // the delete action tests `viewer` before it enables them again.
    const auto enableButtons = [remove, rotate, close](bool on) {
        remove->setEnabled(on);
        rotate->setEnabled(on);
        close->setEnabled(on);
    };
    connect(remove, &QToolButton::clicked, dialog, [self, dialog, entry, enableButtons] {
        enableButtons(false);
        // The coroutine takes what it needs as parameters, which are copied into its frame.
        // Captures would live in the lambda object, which is gone once the click handler returns
        // while the coroutine still waits.
        auto run = [](QPointer<PictureWidget> control, QPointer<QDialog> viewer, Entry e,
                      std::function<void(bool)> enable) -> QCoro::Task<> {
            if (!control || !viewer)
                co_return;
            const bool removed = co_await control->_deleteImage(viewer.data(), e);
            if (!viewer)
                co_return;
            // A cancelled or failed deletion leaves the viewer open and usable; a completed one
            // closes it.
            if (removed)
                viewer->accept();
            else
                enable(true);
        };
        Guarded::start(run(self, dialog, entry, enableButtons), QStringLiteral("delete picture"));
    });
    connect(rotate, &QToolButton::clicked, dialog, [self, dialog, entry, enableButtons] {
        // The buttons stay disabled for good here, since the viewer closes after a rotation
        // whether it succeeded or not. This keeps a second click from starting another run on the
        // same entry.
        enableButtons(false);
        auto run = [](QPointer<PictureWidget> control, QPointer<QDialog> viewer, Entry e) -> QCoro::Task<> {
            if (!control || !viewer)
                co_return;
            co_await control->rotateSaveAndReplaceImageFile(viewer.data(), e);
            if (viewer)
                viewer->accept();
        };
        Guarded::start(run(self, dialog, entry), QStringLiteral("rotate picture"));
    });

    _viewer = dialog;
    co_await runDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    if (!self)
        co_return;
    // Cleared before the callback runs, so `_viewer` no longer points to the closed dialog by
    // then.
    self->_viewer = nullptr;
    if (self->_onChange)
        self->_onChange();
}

QCoro::Task<bool> PictureWidget::_deleteImage(QWidget* host, Entry entry) {
    auto field = fieldPtr();
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Borrar imagen"),
                        QStringLiteral("Esta seguro de borrar esta imagen?"), QMessageBox::NoButton, host);
    box->setObjectName(QStringLiteral("deleteConfirm"));
    box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    auto* erase = box->addButton(QStringLiteral("Borrar"), QMessageBox::AcceptRole);
    // Starts as false, and only a click on "Borrar" makes it true, so closing the question in
    // another way deletes nothing. It is shared so that it outlives the box.
    auto confirmed = std::make_shared<bool>(false);
    connect(box, &QMessageBox::buttonClicked, box,
            [confirmed, erase](QAbstractButton* b) { *confirmed = b == erase; });
    co_await runDialog(QPointer<QDialog>(box.data()));
    if (box)
        box->deleteLater();
    if (!*confirmed)
        co_return false;
    const QString path = entryPath(entry);
    QList<Entry> list;
    try {
        // Read after the question is answered, so changes made to the list while it was open are
        // kept.
        list = _getImagesList(*field);
    } catch (...) {
        Notices::show(QStringLiteral("No fue posible borrar la imagen: ") + currentErrorText(),
                      NoticeKind::Error);
        co_return false;
    }
    // Takes out every entry with this path, not just the first. Only the list changes; the picture
    // file stays on disk.
    list.removeIf([&path](const Entry& e) { return entryPath(e) == path; });
    co_await _updatePictureField(field, std::move(list));
    co_return true;
}

QCoro::Task<> PictureWidget::rotateSaveAndReplaceImageFile(QWidget* host, Entry entry) {
    QPointer<QWidget> dialogHost(host);
    auto field = fieldPtr();
    // An error is carried out of the catch block as text, because C++ forbids co_await inside it
    // and the dialog has to be awaited.
    QString failure;
    try {
        const QString path = entryPath(entry);
        const QImage image = readImage(path);
        if (image.isNull())
            throw PelmoError(QStringLiteral("Failed to decode image."));
        // Width and height change places: 400 by 300 becomes 300 by 400.
        const QImage turned = image.transformed(QTransform().rotate(90)); // clockwise on screen
        // The turned picture gets a new name, so "a.jpg" is left untouched beside
        // "a.jpg_rotated.jpg" and the list text changes with the path.
        const QString target = path + QStringLiteral("_rotated.jpg");
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(100);
        if (!writer.write(turned))
            throw PelmoError(QStringLiteral("Cannot write %1: %2").arg(target, writer.errorString()));
        // A new file renamed over the name: a link planted there is never written through.
        QString refused;
        if (!FileGate::write(target, encoded, &refused))
            throw PelmoError(refused);
        // Its source passed the capture rule, so the copy may be sent too.
        CapturePaths::rememberPicked(target);
        // The list is read only now, after the file is written, and stored without a wait in
        // between. The entry is found by path, since its position may have changed while the
        // viewer was open.
        QList<Entry> list = _getImagesList(*field);
        qsizetype at = -1;
        for (qsizetype i = 0; i < list.size(); ++i)
            if (entryPath(list[i]) == path) {
                at = i;
                break;
            }
        if (at < 0)
            throw PelmoError(QStringLiteral("Image not found in list."));
        const auto coordinate = [&old = list[at]](const QString& name) {
            for (const auto& [key, value] : old)
                if (key == name)
                    return value;
            return QVariant();
        };
        // The entry is rebuilt with these three names only. Both coordinates are looked up in the
        // old entry before the assignment replaces it, and a missing one becomes a null value.
        list[at] = Entry{{kPath, target},
                         {QStringLiteral("latitude"), coordinate(QStringLiteral("latitude"))},
                         {QStringLiteral("longitude"), coordinate(QStringLiteral("longitude"))}};
        co_await _updatePictureField(field, std::move(list));
    } catch (...) {
        failure = currentErrorText();
    }
    // If the viewer has gone meanwhile, its QPointer is null and the message box opens without a
    // parent.
    if (!failure.isEmpty())
        co_await showError(dialogHost.data(), QStringLiteral("No fue posible rotar la imagen: ") + failure);
}
