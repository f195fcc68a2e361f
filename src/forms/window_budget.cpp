#include "forms/window_budget.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

namespace {
struct Account {
    qint64 spentMs = 0;
};
Account formulas;
Account rowSources;
bool refillPending = false;

Account& accountOf(WindowBudget::Kind kind) {
    return kind == WindowBudget::Kind::Formula ? formulas : rowSources;
}

const DatabaseConnection::Limits& ownLimits(WindowBudget::Kind kind) {
    return kind == WindowBudget::Kind::Formula ? DatabaseConnection::formulaLimits
                                               : DatabaseConnection::rowSourceLimits;
}

// The accounts fill at the next turn of the event loop: a zero timer runs once the work that
// spent them has handed the loop back.
void refillAtNextTurn() {
    if (refillPending || !QCoreApplication::instance())
        return;
    refillPending = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] { WindowBudget::refill(); });
}
} // namespace

int WindowBudget::offer(Kind kind) {
    const qint64 own = ownLimits(kind).budgetMs;
    const qint64 left = std::min(own, own - accountOf(kind).spentMs);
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
    accountOf(_kind).spentMs += _clock.elapsed();
    refillAtNextTurn();
}

void WindowBudget::refill() {
    formulas = {};
    rowSources = {};
    refillPending = false;
}
