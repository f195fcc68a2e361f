#pragma once
#include "platform/foreground_task.h"

// What runs inside the background location task: its start callback installs the handler, which
// reports the device's position at every interval.
void startCallback();

class MyTaskHandler : public TaskHandler {
public:
    QCoro::Task<> onStart() override;
    QCoro::Task<> onEvent() override;
    QCoro::Task<> onDestroy() override { co_return; }
};
