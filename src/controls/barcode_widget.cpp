/*
 * Shows a field's code as text and lets the user clear it or replace it by a scan. The field's
 * `value` property is the only state: the header's two signals lead to clearValue() and
 * scanBarcode(), both of which end in write(), and refreshBody() draws from the property.
 */
#include "controls/barcode_widget.h"

#include "controls/code_header.h"
#include "controls/code_icons.h"
#include "core/guarded.h"
#include "forms/base_field.h"
#include "platform/barcode_scanner.h"
#include "ui/message_bar.h"
#include "ui/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const QString kValue = QStringLiteral("value");
}

BarcodeWidget::BarcodeWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::barcode, parent) {
    start();
}

void BarcodeWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->setContentsMargins(0, 0, 0, 4);
    _header = new CodeHeader(parent);
    connect(_header, &CodeHeader::clearClicked, this, &BarcodeWidget::clearValue);
    connect(_header, &CodeHeader::actionClicked, this, [this] {
        Guarded::start(scanBarcode(QPointer<BarcodeWidget>(this)), QStringLiteral("barcode scan"));
    });
    body->addWidget(_header);
    body->addWidget(makeCodeDivider(parent));
    body->addWidget(makePanel(parent));
    body->addSpacing(8);
    _value = new PlainLabel(parent);
    _value->setObjectName(QStringLiteral("barcodeValue"));
    _value->setWordWrap(true);
    body->addWidget(_value);
}

void BarcodeWidget::refreshBody() {
    const QColor color = textColor();
    const QString value = live(kValue);
    // The header and the label judge emptiness by the same reading of the value. The placeholder
    // is only drawn, never stored.
    _header->update(live(QStringLiteral("label")), color, inTable(), !value.isEmpty(),
                    CodeIcons::barcodeScan(color));
    styleText(_value, value.isEmpty() ? QStringLiteral("Sin información") : value, color);
}

void BarcodeWidget::clearValue() {
    refresh();
    write(kValue, QString());
}

// Static, so that nothing after the wait relies on `this`: the control may be destroyed during a
// scan, and then the result is dropped.
QCoro::Task<> BarcodeWidget::scanBarcode(QPointer<BarcodeWidget> self) {
    BarcodeScanner& scanner = BarcodeScanner::instance();
    if (!scanner.isSupported()) {
        MessageBar::showGlobal(BarcodeScanner::unsupportedText);
        co_return;
    }
    const std::optional<QString> scanned = co_await scanner.scan();
    // No result keeps the old value.
    if (self && scanned)
        self->write(kValue, *scanned);
}
