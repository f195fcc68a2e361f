#pragma once

class PelmoUnsupportedField;
class QWidget;

// The display of a field whose type code has no class: a red box reading "<type> not implemented".
QWidget* buildUnsupportedField(const PelmoUnsupportedField& field, QWidget* parent = nullptr);
