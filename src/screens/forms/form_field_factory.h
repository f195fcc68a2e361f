#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class BaseField;
class FormContainer;
class QWidget;

// The form screen's choice of control by field type code. The codes are compared exactly, in the
// table's order; a code without a control shows the red "<type> not implemented" strip.
class FormFieldFactory {
public:
    // What a maker receives: the field, its form-field key and its line key.
    struct Keys {
        QString fieldKey;
        QString lineKey;
    };
    using Maker = std::function<QWidget*(std::shared_ptr<BaseField> field, const Keys& keys, QWidget* parent)>;
    struct Entry {
        QString typeCode;
        Maker make; // empty: no control in this program yet
        bool takesFieldKey = false;
    };
    // The eighteen codes of the form engine, in the order they are compared.
    static const QList<Entry>& table();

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
