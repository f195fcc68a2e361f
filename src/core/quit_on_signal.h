#pragma once

// The desktop ends a session (log-out, shut-down) with SIGTERM, a terminal with SIGINT. Either
// ends the event loop (nested ones too) with code 0 whatever window is open: a quit could be
// refused by a window, this cannot. What runs at the program's end (the store writer's last
// commits) still runs. Call once, after the application object exists.
namespace QuitOnSignal {
void install();
} // namespace QuitOnSignal
