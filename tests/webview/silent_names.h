#pragma once

// The system's name lookup as this test program sees it: while a SilentNames lives, every lookup
// in the process (Qt's own, the report gate's) goes through its table: a name under
// ".callado.test" is never answered until released, one under ".aqui.test" is this machine, any
// other ".test" name is a web server on the internet (198.51.100.7); any other name asks the
// system.
class SilentNames {
public:
    SilentNames();
    ~SilentNames(); // releases the silent lookups and waits until none is left
    // Lookups of silent names under way now.
    static int waiting();
    // Answers the silent names asked so far, and those asked later, as unknown.
    static void release();
};
