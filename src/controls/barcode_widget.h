#pragma once
#include "controls/field_control.h"

#include <QPointer>

class CodeHeader;
class QLabel;

// The control of a barcode field: its value ("Sin información" when empty), a clear button and
// a scan button. Where the platform cannot scan, the scan button only shows a notice; a scanned
// text is written through setProperty.
class BarcodeWidget : public FieldControl {
    Q_OBJECT
public:
    BarcodeWidget(std::shared_ptr<BaseField> field, bool inTable = false, QWidget* parent = nullptr);

    CodeHeader* header() const { return _header; }
    QLabel* valueLabel() const { return _value; }

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    void clearValue();
    static QCoro::Task<> scanBarcode(QPointer<BarcodeWidget> self);

    CodeHeader* _header = nullptr;
    QLabel* _value = nullptr;
};
