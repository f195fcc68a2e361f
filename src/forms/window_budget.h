#pragma once
#include "store/database_connection.h"

#include <QElapsedTimer>

// What the server-written statements of the form engine (formulas, row sources) may spend in one
// turn of the window's event loop: all of them together one row source's budget (turnMs), the
// formulas among them one formula's budget. Each statement runs within its own budget and what is
// left on its accounts; once they are spent, the rest of the turn's statements get only a floor
// (enough for an ordinary expression, never for a slow one), so a form of many slow statements
// holds the window about one budget, not one budget per statement: a turn of formulas one formula
// budget, any turn at most turnMs, each plus the floors of the statements after. The accounts fill
// again when the event loop turns.
class WindowBudget {
public:
    enum class Kind { Formula, RowSource };

    static constexpr int turnMs = DatabaseConnection::rowSourceLimits.budgetMs;
    // An account with less than this left counts as spent.
    static constexpr int floorMs = 20;
    // What a statement may still do once its account is spent: instructions, and wall time for
    // what the instruction count does not see (its compile, one long function call).
    static constexpr long long floorInstructions = 50000;
    static constexpr int floorWallMs = 50;

    // The milliseconds the next statement of `kind` would get from its account: at most its own
    // budget, 0 once the account is spent. A statement stopped with an offer gains nothing from
    // running again with the same inputs unless a later offer is larger.
    static int offer(Kind kind);
    // Whether a statement stopped with `stoppedAt` milliseconds is worth running again with the same
    // inputs when `offer` is on the table: only for a clearly larger offer (half as much again), so
    // that the few milliseconds a busy machine takes off one turn or adds to the next never make it
    // run again.
    static bool worthAgain(int offer, int stoppedAt) { return offer >= stoppedAt + stoppedAt / 2 + floorMs; }

    // One statement's run: the limits it runs under, and its time charged to the account when it ends.
    class Run {
    public:
        explicit Run(Kind kind);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        const DatabaseConnection::Limits& limits() const { return _limits; }

    private:
        Kind _kind;
        DatabaseConnection::Limits _limits;
        QElapsedTimer _clock;
    };

    // Fills both accounts (the event loop turned, or the form engine's caches were emptied).
    static void refill();

    // While a Span lives a turn of the event loop does not fill the accounts. Work that hands the
    // window turns between its steps (a form's load, the checks of a send) holds one around each
    // turn it hands: the statements of its next step get no new budget, so a form of slow
    // statements loads no slower than in one turn. The accounts fill at the first turn after.
    class Span {
    public:
        Span();
        ~Span();
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;
    };
};
