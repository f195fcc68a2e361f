/*
 * Passes a text to the observer, if one is set, and then to the global message bar, whose default
 * background stands in for an invalid colour.
 */
#include "screens/agenda/agenda_messages.h"

#include "ui/message_bar.h"

namespace AgendaMessages {
void show(const QString& text, const QColor& background, int durationMs) {
    if (observer)
        observer(text);
    MessageBar::showGlobal(
        text, background.isValid() ? background : QColor::fromRgba(MessageBar::defaultBackground),
        durationMs);
}
} // namespace AgendaMessages
