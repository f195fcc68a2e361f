#pragma once
#include <QHash>
#include <QString>
#include <memory>

class BaseField;
class FormContainer;
class QWidget;

// The form screen's choice of control by field type code: the form control of its ControlTypes
// entry (codes compared exactly); a code without one shows the red "<type> not implemented" strip.
class FormFieldFactory {
public:
    // A field's form-field key and line key.
    struct Keys {
        QString fieldKey;
        QString lineKey;
    };

    // The control of one field (makes its keys on first use; a control that received a form-field
    // key joins the container).
    QWidget* build(const std::shared_ptr<BaseField>& field, FormContainer& container, QWidget* parent);
    // The keys of an internal name, made on first use.
    Keys keysOf(const QString& internalName);

    // The red strip of a type code without a control.
    static QWidget* unsupportedStrip(const QString& typeCode, QWidget* parent);

private:
    QHash<QString, QString> _fieldKeys;
    QHash<QString, QString> _lineKeys;
};
