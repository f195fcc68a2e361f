#pragma once
#include "controls/form_screen_opener.h"

// The real opener of the form screen: pushes it on the host's page stack and ends when the screen
// (or the last of the row screens that replaced it) has left.
class ShowFormOpener : public FormScreenOpener {
public:
    QCoro::Task<> openForm(QWidget* host, ShowFormArgs args) override;

    // Registers this opener and the desktop's save dialog for sharing; called once at start-up.
    static void install();
};
