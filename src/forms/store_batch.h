#pragma once
#include <QCoro/QCoroTask>

class BaseField;

// Gathers the field states stored during one cascade of recomputation and writes each changed
// field once, in one transaction, when the outermost operation ends. A field changed several
// times in a cascade is written with its last state; nothing is lost between, since the cascade
// runs within one turn of the event loop.
class StoreBatch {
public:
    StoreBatch();
    // Ends the batch when finish() was not reached (an error escaped): the outermost one still
    // writes what it gathered, logging a failure.
    ~StoreBatch();
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    // Ends this level; the outermost writes the gathered states.
    QCoro::Task<> finish();

    static bool active();
    static void add(BaseField* field);

private:
    static QCoro::Task<> flush();
    bool _finished = false;
};
