/*
 * Keeps one busy flag and progress text for the process, emitting changed only when either
 * differs.
 */
#include "forms/form_screen_busy.h"

FormScreenBusy& FormScreenBusy::instance() {
    static FormScreenBusy busy;
    return busy;
}

void FormScreenBusy::set(bool busy, const QString& text) {
    auto& self = instance();
    if (self._busy == busy && self._text == text)
        return;
    self._busy = busy;
    self._text = text;
    emit self.changed();
}
