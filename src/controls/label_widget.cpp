/*
 * Shows a label field as plain text or as a clickable link, decided by the label's own text.
 * refreshBody holds exactly one of the two widgets and makes it anew only when the text changes. A
 * left-button release on the link goes through eventFilter to openLink, which reads the address
 * from the field again, checks its scheme and hands it to the launcher.
 */
#include "controls/label_widget.h"

#include "core/errors.h"
#include "core/guarded.h"
#include "core/string_helper.h"
#include "forms/base_field.h"
#include "platform/url_launcher.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"
#include "ui/plain_label.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QString cannotOpen(const QString& address) {
    return QStringLiteral("No es posible abrir el link \"") + address + QLatin1Char('"');
}
} // namespace

LabelWidget::LabelWidget(std::shared_ptr<BaseField> field, QWidget* parent)
    : FieldControl(std::move(field), false, std::nullopt, parent) {
    FormulaFlags::readPreferenceOnly();
    start();
}

// An empty scheme matches nothing, so a relative address such as "page.html" is refused.
bool LabelWidget::allowedScheme(const QString& scheme) {
    const QString s = scheme.toLower();
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto") ||
           s == QLatin1String("tel");
}

void LabelWidget::buildBody(QVBoxLayout* body) {
    _layout = body;
    body->setContentsMargins(0, 4, 0, 4);
}

void LabelWidget::refreshBody() {
    const QString text = field().properties.value(QStringLiteral("label"));
    const QColor color = textColor();
    // The second test makes the first refresh build a widget even for an empty label, which equals
    // the initial _shown.
    if (text != _shown || (!_text && !_link)) {
        _shown = text;
        delete _text;
        delete _link;
        // Cleared at once because eventFilter and the accessors read these pointers, and only one
        // of them is set again below.
        _text = nullptr;
        _link = nullptr;
        if (StringHelper::isHtmlAnchorTag(text)) {
            QFont font = this->font();
            font.setPointSize(16);
            _link = new TextWithDashedUnderline(StringHelper::getAnchorTagText(text), font, QColor(Qt::blue),
                                                _layout->parentWidget());
            _link->setObjectName(QStringLiteral("link"));
            _link->setCursor(Qt::PointingHandCursor);
            _link->installEventFilter(this);
            // The inner label receives the mouse events over it, so watching the outer widget
            // alone would miss clicks on the text.
            _link->label()->installEventFilter(this);
            _layout->addWidget(_link);
        } else {
            _text = new PlainLabel(_layout->parentWidget());
            _text->setObjectName(QStringLiteral("labelText"));
            _text->setWordWrap(true);
            _layout->addWidget(_text);
        }
    }
    // Server text is shown as it is: never read as markup.
    if (_text)
        styleText(_text, text, color);
}

bool LabelWidget::eventFilter(QObject* watched, QEvent* event) {
    if (_link && (watched == _link || watched == _link->label()) &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Guarded::start(openLink(), QStringLiteral("label link"));
        // True ends the event here, so a release over the label is not handled a second time by
        // its parent.
        return true;
    }
    return FieldControl::eventFilter(watched, event);
}

QCoro::Task<> LabelWidget::openLink() {
    const QString address = StringHelper::getAnchorTagHref(field().properties.value(QStringLiteral("label")));
    if (address.isEmpty()) {
        MessageBar::showGlobal(cannotOpen(QString()));
        co_return;
    }
    // Strict parsing refuses an address with a bad character instead of correcting it.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        co_return; // an address that is no URI is dropped
    if (!allowedScheme(url.scheme())) {
        MessageBar::showGlobal(cannotOpen(address) + QStringLiteral(". ") +
                               QStringLiteral("Tipo de enlace no permitido"));
        co_return;
    }
    QString error;
    // Caught here so that a failed launch is told to the user together with the address.
    try {
        co_await UrlLauncher::instance().launchUrl(url, LaunchMode::platformDefault);
    } catch (...) {
        error = currentErrorText();
        MessageBar::showGlobal(cannotOpen(address) + QStringLiteral(". ") + error);
    }
}
