#pragma once

// The desktop ends a session (log-out, shut-down) with SIGTERM, a terminal with SIGINT. Either
// ends the event loop (nested ones too) whatever window is open: a quit could be refused by a
// window, this cannot. What runs at the program's end (the store writer's last commits) still
// runs, and the program's status is then the one shells give a process ended by the signal (130
// for SIGINT, 143 for SIGTERM), so that a script wrapping it tells an interrupt from a close.
// Call once, after the application object exists.
//
// The same Ctrl+C can end the display's server (xvfb-run's X server is in the terminal's process
// group), and the platform then ends the program by exit(1) from inside the event loop, maybe
// before the signal's turn came. The program's end still runs (what is made after install() is
// torn down by exit() too), and once it has, the program ends as the signal asked: its line
// printed, its status the signal's.
namespace QuitOnSignal {
void install();
// The quit signal that came, 0 while none has.
int received();
// The status the program ends with after `signal`'s orderly end.
int exitCode(int signal);
} // namespace QuitOnSignal
