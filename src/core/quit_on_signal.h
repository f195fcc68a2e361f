#pragma once

// The desktop ends a session (log-out, shut-down) with SIGTERM, a terminal with SIGINT. Either
// becomes a normal quit of the event loop, so that what runs at the program's end (the store
// writer's last commits) still runs. Call once, after the application object exists.
namespace QuitOnSignal {
void install();
} // namespace QuitOnSignal
