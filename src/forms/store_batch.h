#pragma once
#include "records/form_field.h"

#include <QCoro/QCoroTask>
#include <memory>

class BaseField;

// Gathers the field states stored during one cascade of recomputation and writes each changed
// field once, in one transaction, when the outermost operation ends. A field changed several
// times in a cascade is written with its last state; nothing is lost between, since the cascade
// runs within one turn of the event loop.
//
// The states are handed to the store's writer, which commits them off the UI thread in the order
// they were handed over: the UI never waits on the disk. Whoever reads the rows through
// FormFieldDatabaseHandler waits for the writes before. A write that meets a full disk or a held
// lock stays queued and is tried again (the seller is told); one that fails otherwise is printed
// and its fields are written again whole at their next store.
class StoreBatch {
public:
    StoreBatch();
    // Ends the batch when finish() was not reached (an error escaped): the outermost one still
    // hands over what it gathered.
    ~StoreBatch();
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    // Ends this level; the outermost hands the gathered states over to be written.
    void finish();

    static bool active();
    static void add(BaseField* field);

    // For an await that can last (a delete of field states waits while the disk is full): hands
    // over what the open batches gathered, and lets every store through at once until it ends, so
    // that states typed meanwhile reach the writer and are not lost when the program ends. The
    // open batches go on gathering afterwards.
    class Released {
    public:
        Released();
        ~Released();
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

    private:
        int _depth;
    };

private:
    static void flush();
    static QCoro::Task<> write(QList<EncodedFormField> states, QList<std::weak_ptr<BaseField>> fields);
    bool _finished = false;
};
