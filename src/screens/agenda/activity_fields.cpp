/*
 * Builds the form-engine fields shared by the visit-creation tabs and looks after them during
 * their life on screen. Dropdowns start with empty option lists and are filled later, so a tab
 * initializes its fields after making them. When the agenda changes, a reload reads the lists
 * again and puts the earlier property values back.
 */
#include "screens/agenda/activity_fields.h"

#include "forms/catalogue_snapshots.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_text_field.h"

namespace ActivityFields {
Form blankForm() {
    Form f;
    f._id = -1;
    f.serverId = -1;
    f.formVersion = -1;
    f.originalFormId = -1;
    f.published = 0;
    f.active = 1;
    f.hasTableField = 0;
    f.canOpenMultipleIndependentForms = 0;
    f.canShare = 0;
    f.formLinkId = -1;
    return f;
}

// The three fields come back unfilled: the caller still has to await initializeField on each of
// them.
CommonFields makeCommonFields() {
    const QString empty;
    CommonFields f;
    f.pointOfSale = make<PelmoDropdownField>(
        QStringLiteral("pointOfSale"), QStringLiteral("Punto de venta"),
        {{"required", "0"}, {"type", "2"}, {"items", empty}, {"values", empty}, {"initialValue", empty}});
    f.description = make<PelmoTextField>(QStringLiteral("description"), QStringLiteral("Comentarios"),
                                         {{"required", "0"},
                                          {"multiline", "1"},
                                          {"initialText", empty},
                                          {"hint", empty},
                                          {"minLenth", empty},
                                          {"maxLength", empty},
                                          {"readonly", empty}});
    f.category = make<PelmoDropdownField>(
        QStringLiteral("category"), QStringLiteral("Tipo de actividad"),
        {{"required", "0"}, {"type", "5"}, {"items", empty}, {"values", empty}, {"initialValue", empty}});
    return f;
}

std::optional<QString> valueOf(const BaseField& field) {
    return field.calculatedProperties.get(QStringLiteral("value"));
}

// The list is taken by value, so the coroutine's own shared pointers keep the fields alive across
// the waits.
QCoro::Task<> refreshKeepingValues(QList<std::shared_ptr<BaseField>> fields) {
    // The push may have changed a catalogue: the lists are read from the store again.
    CatalogueSnapshots::clear();
    for (const auto& field : fields) {
        // Only a dropdown holds option lists read from the catalogues a push may change.
        auto dropdown = std::dynamic_pointer_cast<PelmoDropdownField>(field);
        if (!dropdown || dropdown->isDetached())
            continue;
        // A copy is needed here, because the reload works on the live map.
        const PropertyMap before = dropdown->calculatedProperties;
        co_await dropdown->loadInitialValueOfDropdown();
        for (const auto& [key, value] : before) {
            // The load state belongs to the reload that has just ended; an old value must not
            // replace it.
            if (key == QLatin1String("isLoading"))
                continue;
            if (dropdown->calculatedProperties.get(key) != value)
                co_await dropdown->setProperty(key, value);
        }
    }
}

// Leaves out the part that is zero: 45 gives "45 min", 60 gives "1 hora", 135 gives 2 and 15, so
// "2 horas y 15 min".
QString durationText(int minutes) {
    const int h = minutes / 60;
    const int r = minutes % 60;
    if (h == 0)
        return QString::number(r) + QStringLiteral(" min");
    QString text = h == 1 ? QStringLiteral("1 hora") : QString::number(h) + QStringLiteral(" horas");
    if (r != 0)
        text += QStringLiteral(" y ") + QString::number(r) + QStringLiteral(" min");
    return text;
}
} // namespace ActivityFields
