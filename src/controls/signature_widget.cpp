/*
 * Lets the user draw a signature with the mouse and keeps it in the field as base64 PNG text. The
 * pad collects strokes and signals each change; the control turns them into a PNG and writes it to
 * the field, at a limited rate while drawing and once more on save. The field's properties decide
 * what is shown: `showSignature` opens the pad, `hasSignature` offers the clear button, and
 * `signatureData` supplies the stored picture. Button handlers therefore mostly write properties,
 * and refreshBody derives the visible state from them.
 */
#include "controls/signature_widget.h"

#include "controls/capture_icons.h"
#include "controls/capture_parts.h"
#include "controls/control_icons.h"
#include "core/raster_image.h"
#include "forms/base_field.h"
#include "ui/plain_label.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QString kData = QStringLiteral("signatureData");
const QString kHas = QStringLiteral("hasSignature");
const QString kShow = QStringLiteral("showSignature");

// A finished task for queued steps that do their work before returning it.
QCoro::Task<> nothing() {
    co_return;
}

// Each stroke must hold at least one point, which beginStroke guarantees by creating it with one.
void drawStrokes(QPainter& p, const QList<QList<QPointF>>& strokes) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, SignaturePad::penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const auto& stroke : strokes) {
        // A path with a single point has no segment and would draw nothing, so a mere click is
        // drawn as a point, which the round cap turns into a dot.
        if (stroke.size() == 1) {
            p.drawPoint(stroke.first());
            continue;
        }
        QPainterPath path(stroke.first());
        for (qsizetype i = 1; i < stroke.size(); ++i)
            path.lineTo(stroke[i]);
        p.drawPath(path);
    }
}
} // namespace

SignaturePad::SignaturePad(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("signaturePad"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setCursor(Qt::CrossCursor);
}

// Ending the drag as well keeps further mouse moves from starting a new stroke through
// extendStroke's empty case.
void SignaturePad::clear() {
    _strokes.clear();
    _drawing = false;
    update();
    emit changed();
}

void SignaturePad::beginStroke(QPointF point) {
    _strokes.append({point});
    update();
    emit changed();
}

void SignaturePad::extendStroke(QPointF point) {
    if (_strokes.isEmpty())
        return beginStroke(point);
    _strokes.last().append(point);
    update();
    emit changed();
}

QImage SignaturePad::toImage() const {
    if (_strokes.isEmpty())
        return {};
    double left = std::numeric_limits<double>::max(), top = left;
    // lowest() is needed here, since min() of a double is the smallest positive value and not the
    // most negative one.
    double right = std::numeric_limits<double>::lowest(), bottom = right;
    for (const auto& stroke : _strokes)
        for (const QPointF& point : stroke) {
            left = std::min(left, point.x());
            right = std::max(right, point.x());
            top = std::min(top, point.y());
            bottom = std::max(bottom, point.y());
        }
    // The box of the strokes with one pen width on every side.
    const int width = int(right - left + 2 * penWidth);
    // For points (10,20) and (40,30) the image is 30+4 = 34 wide and 10+4 = 14 high, and the shift
    // by (-8,-18) below puts the first point at (2,2). A single point still gives a 4 x 4 image.
    const int height = int(bottom - top + 2 * penWidth);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is filled before drawing.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(penWidth - left, penWidth - top);
    drawStrokes(p, _strokes);
    return image;
}

QByteArray SignaturePad::toPng() const {
    const QImage image = toImage();
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void SignaturePad::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The border shows where to sign on a white form.
    p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 1));
    // A one-pixel pen draws the right and bottom edges just past the rectangle, so it is shrunk by
    // one to keep them inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    drawStrokes(p, _strokes);
}

void SignaturePad::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    _drawing = true;
    beginStroke(event->position());
}

void SignaturePad::mouseMoveEvent(QMouseEvent* event) {
    // Only a drag begun with the left button extends a stroke.
    if (_drawing)
        extendStroke(event->position());
}

void SignaturePad::mouseReleaseEvent(QMouseEvent*) {
    _drawing = false;
}

SignatureWidget::SignatureWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::signature, parent) {
    setObjectName(QStringLiteral("signatureField"));
    _throttle = new QTimer(this);
    _throttle->setSingleShot(true);
    _throttle->setInterval(throttleMs);
    // Ends a throttle period. If changes came in meanwhile, one store covers them all and a new
    // period begins; otherwise the timer stays stopped, and the next change is stored at once.
    connect(_throttle, &QTimer::timeout, this, [this] {
        if (!_changePending)
            return;
        _changePending = false;
        storePad();
        _throttle->start();
    });
    start();
    // Data may be present without its flag; setting the flag makes the clear button available, as
    // refreshBody goes by the flag.
    if (!this->field().properties.value(kData).isEmpty())
        write(kHas, QStringLiteral("1"));
}

SignatureWidget::~SignatureWidget() {
    // A change still waiting for its turn is stored all the same.
    if (_changePending && _pad)
        storePad(false);
}

bool SignatureWidget::isThrottling() const {
    return _throttle->isActive();
}

bool SignatureWidget::padOpen() const {
    return live(kShow) == QLatin1String("1");
}

void SignatureWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    auto* header = new QHBoxLayout;
    _caption = CaptureParts::caption(parent);
    header->addWidget(_caption, 1);
    _clear = CaptureParts::headerButton(parent, QStringLiteral("clearButton"));
    connect(_clear, &QToolButton::clicked, this, &SignatureWidget::clearStored);
    header->addWidget(_clear);
    _edit = CaptureParts::headerButton(parent, QStringLiteral("editButton"));
    connect(_edit, &QToolButton::clicked, this, &SignatureWidget::edit);
    header->addWidget(_edit);
    body->addLayout(header);
    _divider = CaptureParts::divider(parent);
    body->addWidget(_divider);
    body->addWidget(makePanel(parent));

    _pad = new SignaturePad(parent);
    _pad->setFixedHeight(imageHeight());
    connect(_pad, &SignaturePad::changed, this, &SignatureWidget::_onSignatureChanged);
    body->addWidget(_pad);
    _stored = new PlainLabel(parent);
    _stored->setObjectName(QStringLiteral("storedSignature"));
    _stored->setFixedHeight(imageHeight());
    // The picture follows the width it is given and never asks for more.
    _stored->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _stored->setMinimumWidth(0);
    // The label's resizes lead to showStored, which scales the picture anew to the new width.
    _stored->installEventFilter(this);
    body->addWidget(_stored);

    _padButtons = new QWidget(parent);
    auto* row = new QHBoxLayout(_padButtons);
    row->setContentsMargins(0, 4, 0, 4);
    _padClear = CaptureParts::headerButton(parent, QStringLiteral("padClearButton"));
    _padClear->setParent(_padButtons);
    connect(_padClear, &QToolButton::clicked, this, &SignatureWidget::clearPad);
    _save = CaptureParts::headerButton(parent, QStringLiteral("saveButton"));
    _save->setParent(_padButtons);
    connect(_save, &QToolButton::clicked, this, &SignatureWidget::save);
    _spinner = new QProgressBar(_padButtons);
    _spinner->setObjectName(QStringLiteral("savingSpinner"));
    // Minimum and maximum both 0 make the bar a busy indicator with no percentage.
    _spinner->setRange(0, 0);
    _spinner->setTextVisible(false);
    _spinner->setFixedWidth(60);
    row->addStretch(1);
    row->addWidget(_padClear);
    row->addStretch(1);
    row->addWidget(_save);
    row->addWidget(_spinner);
    row->addStretch(1);
    body->addWidget(_padButtons);
}

void SignatureWidget::refreshBody() {
    const QColor color = textColor();
    const bool open = padOpen();
    _caption->setVisible(!inTable());
    styleCaption(_caption, live(QStringLiteral("label")), color);
    _clear->setVisible(!open && live(kHas) == QLatin1String("1"));
    _edit->setVisible(!open);
    _clear->setIcon(ControlIcons::clear(color));
    _edit->setIcon(CaptureIcons::pencil(color));
    _padClear->setIcon(ControlIcons::clear(Qt::black));
    _save->setIcon(CaptureIcons::save(Qt::black));
    _pad->setVisible(open);
    _pad->setEnabled(!_saving);
    _padButtons->setVisible(open);
    _save->setVisible(!_saving);
    _spinner->setVisible(_saving);

    const QString data = live(kData);
    _stored->setVisible(!open && !data.isEmpty());
    // Decoding is done only when the text differs from the one last decoded, as a refresh can come
    // for other reasons. Text that fails to decode leaves a null picture, and showStored then
    // empties the label.
    if (data != _storedShown) {
        _storedShown = data;
        // A value the server set is decoded only as a PNG within the limits of a server's picture.
        _storedPicture = RasterImage::decodeBase64(data, "png", RasterImage::serverPictureLimits);
        showStored();
    }
}

void SignatureWidget::showStored() {
    if (_storedPicture.isNull() || _storedPicture.height() <= 0) {
        _stored->clear();
        return;
    }
    // As high as the pad, narrowed to the form's width: a wide signature must not widen the form.
    const QSize room(std::max(1, _stored->width()), imageHeight());
    // Scaling starts from the full decoded picture, so repeated resizes lose no quality. A 400 x
    // 100 picture in a label 300 wide and 200 high becomes 300 x 75; a small one is enlarged in
    // the same way.
    _stored->setPixmap(
        QPixmap::fromImage(_storedPicture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool SignatureWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _stored && event->type() == QEvent::Resize)
        showStored();
    return FieldControl::eventFilter(watched, event);
}

// Only opens the pad: the stored picture is not turned back into strokes, so the pad shows the
// strokes it already holds.
void SignatureWidget::edit() {
    write(kShow, QStringLiteral("1"));
}

void SignatureWidget::clearStored() {
    write(kHas, QStringLiteral("0"));
    write(kData, QString());
}

void SignatureWidget::clearPad() {
    if (_pad)
        _pad->clear();
}

// An empty pad is not saved, and a second call during a save does nothing. While `_saving` is set,
// the pad is disabled and its changes are ignored.
void SignatureWidget::save() {
    if (!_pad || _pad->isEmpty() || _saving)
        return;
    _saving = true;
    refresh();
    // The save's store is the last: no throttled pad store may follow it.
    _throttle->stop();
    _changePending = false;
    const QByteArray png = _pad->toPng();
    write(kShow, QStringLiteral("0"));
    write(kHas, QStringLiteral("1"));
    // The flag is reset by a step queued ahead of the final data write. The QPointer makes that
    // step do nothing if the control has been destroyed by then.
    enqueue([self = QPointer<SignatureWidget>(this)] {
        if (self)
            self->_saving = false;
        return nothing();
    });
    write(kData, QString::fromLatin1(png.toBase64()));
}

// With changes at 0, 50 and 100 ms, the first is stored at once and the other two together at 150
// ms. If nothing follows, the period ending at 300 ms stores nothing.
void SignatureWidget::_onSignatureChanged() {
    if (_saving)
        return;
    // An erased pad is stored at once; drawing is stored at most once per throttle period, and
    // each store takes the pad as it is when the store is queued.
    if (_pad->isEmpty() || !_throttle->isActive()) {
        _changePending = false;
        storePad();
        _throttle->start();
        return;
    }
    _changePending = true;
}

void SignatureWidget::storePad(bool rebuild) {
    // The PNG is made before the refresh and the writes, so the stored data holds the strokes as
    // they were on entry. An empty pad gives no bytes and is stored as flag "0" with empty text.
    const QByteArray png = _pad->toPng();
    if (rebuild)
        refresh();
    write(kHas, _pad->isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
    write(kData, png.isEmpty() ? QString() : QString::fromLatin1(png.toBase64()));
}
