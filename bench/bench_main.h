#pragma once
// Every benchmark's main() is bench_main.cpp's: it hands the statement runner's call over before
// anything else (the runner is started as the running binary), then calls the bench's own
// benchMain(). A bench that defines main() itself does not link.
int benchMain(int argc, char** argv);
