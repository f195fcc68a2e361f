#include "screens/shell/svg_menu_item.h"

#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

CustomColoredSvg::CustomColoredSvg(const QString& assetPath, const QColor& iconColor, QWidget* parent)
    : QWidget(parent) {
    setMinimumSize(48, 48);
    setPicture(assetPath, iconColor);
}

CustomColoredSvg::~CustomColoredSvg() = default;

void CustomColoredSvg::setPicture(const QString& assetPath, const QColor& iconColor) {
    _svgString = loadSvgString(assetPath, iconColor);
    delete _renderer;
    _renderer = _svgString.isEmpty() ? nullptr : new QSvgRenderer(_svgString.toUtf8(), this);
    if (!isReady() && !_progress) {
        auto* col = new QVBoxLayout(this);
        _progress = new ProgressCircle(24, 3, QColor::fromRgba(Theme::primaryBlue), this);
        col->addWidget(_progress, 0, Qt::AlignCenter);
    }
    if (_progress)
        _progress->setVisible(!isReady());
    update();
}

bool CustomColoredSvg::isReady() const {
    return _renderer && _renderer->isValid();
}

QString CustomColoredSvg::colorToHex(const QColor& color) {
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toLower();
}

QString CustomColoredSvg::loadSvgString(const QString& assetPath, const QColor& iconColor) {
    // Only the program's own pictures, built into it: never a file on disk.
    if (!assetPath.startsWith(QLatin1String(":/")))
        return {};
    QFile file(assetPath); // file open: a resource built into the program (checked above)
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    return text.replace(QStringLiteral("#F69E13"), colorToHex(iconColor));
}

void CustomColoredSvg::paintEvent(QPaintEvent*) {
    if (!isReady())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keep the picture's proportions inside the widget.
    QSizeF s = _renderer->defaultSize();
    s.scale(size(), Qt::KeepAspectRatio);
    const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    _renderer->render(&p, target);
}

namespace {
constexpr int kShadowSpread = 4; // how far the card's shadow reaches around it
constexpr int kShadowDrop = 1;   // and how far lower it falls
constexpr int kCornerRadius = 12;

// Two passes of a box blur of radius 2 along `n` alphas `stride` apart: close to a Gaussian of the
// shadow's spread. A running sum, as the home's first paint waits for it.
void blurLine(uchar* alpha, int n, int stride, std::vector<int>& line) {
    constexpr int r = 2;
    // Padded with zeros at both ends: outside the line counts as 0, and the window slides with no
    // test of its ends.
    line.assign(size_t(n + 2 * r + 1), 0);
    int* in = line.data() + r;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < n; ++i)
            in[i] = alpha[i * stride];
        int sum = 0;
        for (int k = 0; k <= r; ++k)
            sum += in[k];
        for (int i = 0; i < n; ++i) {
            alpha[i * stride] = uchar(sum / (2 * r + 1));
            sum += in[i + r + 1] - in[i - r];
        }
    }
}

// The shadow of a card of `card`'s size, with kShadowSpread around it: blurred once per size
// (the menu's tiles share one) instead of at every paint, as a graphics effect would. Only the
// last few sizes are kept: a window being resized goes through many.
QImage shadowOf(QSize card) {
    static std::deque<std::pair<QSize, QImage>> made; // the latest first
    for (auto it = made.begin(); it != made.end(); ++it)
        if (it->first == card) {
            if (it != made.begin())
                std::rotate(made.begin(), it, it + 1);
            return made.front().second;
        }
    const QSize size = card + QSize(2 * kShadowSpread, 2 * kShadowSpread);
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 90));
        p.drawRoundedRect(QRectF(QPointF(kShadowSpread, kShadowSpread), QSizeF(card)), kCornerRadius,
                          kCornerRadius);
    }
    std::vector<int> line;
    for (int y = 0; y < size.height(); ++y)
        blurLine(mask.scanLine(y), size.width(), 1, line);
    for (int x = 0; x < size.width(); ++x)
        blurLine(mask.bits() + x, size.height(), int(mask.bytesPerLine()), line);
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        const uchar* a = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            out[x] = qRgba(0, 0, 0, a[x]); // black: premultiplied as it stands
    }
    made.emplace_front(card, shadow);
    if (made.size() > 4)
        made.pop_back();
    return shadow;
}
} // namespace

SvgMenuItem::SvgMenuItem(const QString& title, std::function<void()> onTap, const QColor& iconColor,
                         const QString& assetPath, QWidget* parent)
    : QFrame(parent), _title(title), _assetPath(assetPath), _iconColor(iconColor), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("svgMenuItem"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8 + kShadowSpread, 12 + kShadowSpread, 8 + kShadowSpread,
                            12 + kShadowSpread + kShadowDrop);
    col->setSpacing(0);
    col->addStretch(1);
    _icon = new CustomColoredSvg(assetPath, iconColor, this);
    _icon->setFixedSize(72, 72);
    col->addWidget(_icon, 0, Qt::AlignHCenter);
    col->addSpacing(10);
    auto* label = new PlainLabel(title, this);
    label->setFont(Theme::displayFont(16));
    label->setAlignment(Qt::AlignCenter);
    col->addWidget(label);
    col->addStretch(1);
}

void SvgMenuItem::setPicture(const QString& assetPath, const QColor& iconColor) {
    if (assetPath == _assetPath && iconColor == _iconColor)
        return;
    _assetPath = assetPath;
    _iconColor = iconColor;
    _icon->setPicture(assetPath, iconColor);
}

QRect SvgMenuItem::cardRect() const {
    return rect().adjusted(kShadowSpread, kShadowSpread, -kShadowSpread, -kShadowSpread - kShadowDrop);
}

void SvgMenuItem::paintEvent(QPaintEvent*) {
    // A white card with a thin edge and a soft shadow, drawn inside the tile.
    const QRect card = cardRect();
    if (card.isEmpty())
        return;
    QPainter p(this);
    p.drawImage(card.topLeft() - QPoint(kShadowSpread, kShadowSpread - kShadowDrop), shadowOf(card.size()));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 30), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

void SvgMenuItem::tap() {
    if (_onTap)
        _onTap();
}

void SvgMenuItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && cardRect().contains(event->position().toPoint()))
        tap();
    QFrame::mouseReleaseEvent(event);
}

void SvgMenuItem::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        tap();
    else
        QFrame::keyPressEvent(event);
}
