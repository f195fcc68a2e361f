#include "screens/forms/form_container.h"

#include "controls/number_widget.h"

void FormContainer::add(const QString& key, QWidget* control) {
    const auto it = _at.constFind(key);
    if (it != _at.cend()) {
        _controls[*it].second = control;
        return;
    }
    _at.insert(key, _controls.size());
    _controls.append({key, control});
}

bool FormContainer::validate() {
    bool valid = true;
    for (const auto& [key, control] : _controls) {
        if (!control)
            continue;
        // Every check runs, so that each failing control shows its message.
        if (auto* number = qobject_cast<NumberWidget*>(control.data()))
            valid = number->checkBox() && valid;
    }
    return valid;
}

void FormContainer::save() {
    // The controls of this program keep nothing to save: they write their field as the user
    // types. The hook stays so that a control with a save step has its place.
}

QStringList FormContainer::keys() const {
    QStringList out;
    for (const auto& entry : _controls)
        out << entry.first;
    return out;
}
