#include "forms/window_budget.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {
// Milliseconds spent in this turn: by formulas, and by all statements.
qint64 formulasSpent = 0;
qint64 allSpent = 0;
bool refillPending = false;
// Spans alive, and whether a turn inside one left the accounts as they were.
int spans = 0;
bool refillHeld = false;

const DatabaseConnection::Limits& ownLimits(WindowBudget::Kind kind) {
    return kind == WindowBudget::Kind::Formula ? DatabaseConnection::formulaLimits
                                               : DatabaseConnection::rowSourceLimits;
}

// The accounts fill at the next turn of the event loop: a zero timer runs once the work that
// spent them has handed the loop back. A turn handed inside a Span does not count.
void refillAtNextTurn() {
    if (refillPending || !QCoreApplication::instance())
        return;
    refillPending = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        refillPending = false;
        if (spans > 0)
            refillHeld = true;
        else
            WindowBudget::refill();
    });
}
} // namespace

int WindowBudget::offer(Kind kind) {
    const qint64 own = ownLimits(kind).budgetMs;
    qint64 left = std::min(own, turnMs - allSpent);
    if (kind == Kind::Formula)
        left = std::min(left, own - formulasSpent);
    return left < floorMs ? 0 : int(left);
}

WindowBudget::Run::Run(Kind kind) : _kind(kind), _limits(ownLimits(kind)) {
    const int ms = offer(kind);
    if (ms > 0) {
        _limits.budgetMs = ms;
    } else {
        _limits.budgetMs = floorWallMs;
        _limits.maxInstructions = std::min(_limits.maxInstructions, floorInstructions);
    }
    _clock.start();
}

WindowBudget::Run::~Run() {
    const qint64 spent = _clock.elapsed();
    allSpent += spent;
    if (_kind == Kind::Formula)
        formulasSpent += spent;
    refillAtNextTurn();
}

WindowBudget::Span::Span() {
    ++spans;
}

WindowBudget::Span::~Span() {
    if (--spans == 0 && std::exchange(refillHeld, false))
        refillAtNextTurn();
}

void WindowBudget::refill() {
    formulasSpent = 0;
    allSpent = 0;
}
