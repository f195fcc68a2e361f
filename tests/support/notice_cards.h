#pragma once

#include <QLabel>
#include <QList>
#include <QWidget>

#include "ui/main_window.h"
#include "ui/overlay_notices.h"

// The notice cards the window shows at the top, and the text of one of their labels.
inline QList<QWidget*> noticeCards(MainWindow& window) {
    QList<QWidget*> out;
    for (QWidget* w : window.notices()->visibleNotices())
        if (w->objectName() == QLatin1String("noticeCard"))
            out << w;
    return out;
}

inline QString cardLabelText(QWidget* card, const char* name) {
    auto* label = card->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<none>");
}
