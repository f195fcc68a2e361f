#pragma once

// The desktop ends a session (log-out, shut-down) with SIGTERM, a terminal with SIGINT. Either
// ends the event loop (nested ones too) with code 0 whatever window is open: a quit could be
// refused by a window, this cannot. What runs at the program's end (the store writer's last
// commits) still runs. Call once, after the application object exists.
//
// The same Ctrl+C can end the display's server (xvfb-run's X server is in the terminal's process
// group), and the platform then ends the program by exit(1) from inside the event loop, maybe
// before the signal's turn came. The program's end still runs (what is made after install() is
// torn down by exit() too), and once it has, the program ends as the signal asked: its line
// printed, status 0.
namespace QuitOnSignal {
void install();
// The quit signal that came, 0 while none has.
int received();
} // namespace QuitOnSignal
