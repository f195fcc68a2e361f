/*
 * Builds the placeholder shown for a field type without a control, as three nested widgets: a
 * transparent margin holder, a red box and the text label.
 */
#include "controls/unsupported_field_box.h"

#include "forms/fields/pelmo_unsupported_field.h"
#include "ui/decorations.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

// The caller gets the outer widget; the box and the label are its descendants, so deleting it or
// `parent` deletes them too. Without a parent the caller owns it.
QWidget* unsupportedFieldBox(const QString& typeCode, QWidget* parent) {
    // Outer margin 4 on top, right and bottom, none on the left; the red box pads its text by 4.
    auto* outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("unsupportedField"));
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 4, 4, 4);
    auto* box = new FilledBackground(Qt::red, outer);
    box->setObjectName(QStringLiteral("unsupportedFieldBox"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(4, 4, 4, 4);
    // The code is shown as it stands: "xyz" reads "xyz not implemented".
    auto* text = new PlainLabel(typeCode + QStringLiteral(" not implemented"), box);
    text->setObjectName(QStringLiteral("unsupportedFieldText"));
    boxLayout->addWidget(text);
    outerLayout->addWidget(box);
    return outer;
}

QWidget* buildUnsupportedField(const PelmoUnsupportedField& field, QWidget* parent) {
    return unsupportedFieldBox(field.type, parent);
}
