/*
 * Registers the compiled-in pictures of the form screens on first use, then hands them out as
 * theme icons.
 */
#include "screens/forms/forms_images.h"

#include "ui/theme.h"

// Q_INIT_RESOURCE must be used outside any namespace, so this wrapper stays global and init()
// calls it.
static void initFormsImages() {
    Q_INIT_RESOURCE(forms_images);
}

namespace FormsImages {
void init() {
    static bool done = false;
    if (!done) {
        done = true;
        initFormsImages();
    }
}

QIcon icon(const QString& name) {
    init();
    return Theme::icon(QStringLiteral("icons/") + name);
}
} // namespace FormsImages
