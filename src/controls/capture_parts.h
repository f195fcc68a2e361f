#pragma once
#include <QString>

class QFrame;
class QLabel;
class QToolButton;
class QWidget;

// Pieces the attachment, picture and signature controls share.
namespace CaptureParts {
// The header's caption, wrapping.
QLabel* caption(QWidget* parent);
// A flat header button with a 24-pixel icon.
QToolButton* headerButton(QWidget* parent, const QString& objectName);
// The grey line under the header.
QFrame* divider(QWidget* parent);
} // namespace CaptureParts
