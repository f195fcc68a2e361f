#pragma once

class PelmoUnsupportedField;
class QString;
class QWidget;

// The display of a field whose type code has no control: a red box reading "<type> not implemented".
QWidget* unsupportedFieldBox(const QString& typeCode, QWidget* parent = nullptr);
QWidget* buildUnsupportedField(const PelmoUnsupportedField& field, QWidget* parent = nullptr);
