/*
 * Shows a dropdown field by choosing one type control from the definition's type code and stacking
 * it under a formula panel. The constructor stores the key and hands over to the base class's
 * start(), which builds the body once and then refreshes it. The type and the background colour
 * come from the definition's properties, while the "value:" formula line comes from the calculated
 * ones. The type control gets the same shared field, so it follows the field by itself.
 */
#include "controls/dropdown_widget.h"

#include "controls/dropdown_type_widgets.h"
#include "forms/fields/pelmo_dropdown_field.h"

#include <QVBoxLayout>

DropdownWidget::DropdownWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable,
                               QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::dropdown, parent), _key(key) {
    // start() calls the virtual buildBody(), which reads _key, so it must run here and not in the
    // base constructor, where this override can't be reached yet.
    start();
}

DropdownTypeWidget* DropdownWidget::makeTypeControl(const QString& type, const QString& key,
                                                    std::shared_ptr<BaseField> field, bool inTable,
                                                    QWidget* parent) {
    auto dropdown = std::dynamic_pointer_cast<PelmoDropdownField>(field);
    // The size test keeps at(0) off an empty string and refuses "10" instead of taking it for type
    // "1".
    if (!dropdown || type.size() != 1)
        return nullptr;
    switch (type.at(0).unicode()) {
    case '0':
        return new DropdownTypeDropdownWidget(key, dropdown, inTable, parent);
    case '1':
        return new DropdownTypeProductWidget(key, dropdown, inTable, parent);
    case '2':
        return new DropdownTypePointOfSaleWidget(key, dropdown, inTable, parent);
    case '3':
        return new DropdownTypePersonWidget(key, dropdown, inTable, parent);
    case '4':
        return new DropdownTypeSocialGroupWidget(key, dropdown, inTable, parent);
    case '5':
        return new DropdownTypeVisitCategoryWidget(key, dropdown, inTable, parent);
    case '6':
        return new DropdownTypeWarehouseWidget(key, dropdown, inTable, parent);
    case '7':
        return new DropdownTypeMoneyUnitWidget(key, dropdown, inTable, parent);
    case '8':
        return new DropdownTypePaymentChannelWidget(key, dropdown, inTable, parent);
    case '9':
        return new DropdownTypeBankWidget(key, dropdown, inTable, parent);
    default:
        return nullptr;
    }
}

void DropdownWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->addWidget(makePanel(parent));
    _content = new QWidget(parent);
    _content->setObjectName(QStringLiteral("dropdownContent"));
    auto* layout = new QVBoxLayout(_content);
    layout->setContentsMargins(0, 0, 0, 0);
    // A definition without a type gets type "0". The type is read only here, so changing the
    // property later doesn't swap the control.
    _typeControl = makeTypeControl(field().properties.value(QStringLiteral("type"), QStringLiteral("0")),
                                   _key, fieldPtr(), inTable(), _content);
    if (_typeControl)
        layout->addWidget(_typeControl);
    body->addWidget(_content);
}

QColor DropdownWidget::backgroundColor() const {
    return BaseField::parseColor(
        field().properties.value(QStringLiteral("backgroundColor"), QStringLiteral("#ffffff")));
}

FormulaPanel::Lines DropdownWidget::formulaLines() const {
    return {{QStringLiteral("ID:"), field().realId},
            {QStringLiteral("value:"), live(QStringLiteral("value"))}};
}

void DropdownWidget::refreshBody() {
    // The panel stays while the field is hidden; the type control does not.
    _content->setVisible(_typeControl && contentVisible());
}
