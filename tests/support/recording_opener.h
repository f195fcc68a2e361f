#pragma once
#include "controls/form_screen_opener.h"

#include <QList>

// Stands for the form screen: records what a screen asks it to open.
class RecordingOpener : public FormScreenOpener {
public:
    explicit RecordingOpener(QList<ShowFormArgs>* calls) : _calls(calls) {}
    QCoro::Task<> openForm(QWidget*, ShowFormArgs args) override {
        _calls->append(args);
        co_return;
    }

private:
    QList<ShowFormArgs>* _calls;
};
