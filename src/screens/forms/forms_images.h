#pragma once
#include <QIcon>
#include <QString>

// The pictures of the form screens (hourglass, check circle, search, sparkle), under
// ":/images/icons/" beside the shared ones, so that overlay notices can name them too.
namespace FormsImages {
// Registers the pictures once; every function below calls it.
void init();
// A picture by its name under icons/, e.g. icon("hourglass_white").
QIcon icon(const QString& name);
} // namespace FormsImages
