#include "screens/shell/svg_menu_item.h"

#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

CustomColoredSvg::CustomColoredSvg(const QString& assetPath, const QColor& iconColor, QWidget* parent)
    : QWidget(parent) {
    setMinimumSize(48, 48);
    _svgString = loadSvgString(assetPath, iconColor);
    if (!_svgString.isEmpty())
        _renderer = new QSvgRenderer(_svgString.toUtf8(), this);
    if (!isReady()) {
        auto* col = new QVBoxLayout(this);
        _progress = new ProgressCircle(24, 3, QColor::fromRgba(Theme::primaryBlue), this);
        col->addWidget(_progress, 0, Qt::AlignCenter);
    }
}

CustomColoredSvg::~CustomColoredSvg() = default;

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
    QFile file(assetPath);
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

SvgMenuItem::SvgMenuItem(const QString& title, std::function<void()> onTap, const QColor& iconColor,
                         const QString& assetPath, QWidget* parent)
    : QFrame(parent), _title(title), _assetPath(assetPath), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("svgMenuItem"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#svgMenuItem { background: white; border: 1px solid rgba(0,0,0,30); border-radius: 12px; }"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 12, 8, 12);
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

void SvgMenuItem::tap() {
    if (_onTap)
        _onTap();
}

void SvgMenuItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
    QFrame::mouseReleaseEvent(event);
}

void SvgMenuItem::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        tap();
    else
        QFrame::keyPressEvent(event);
}
