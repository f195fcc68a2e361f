#include "core/turn_pacer.h"

#include <QCoro/QCoroTimer>

namespace {
std::chrono::milliseconds slice = TurnPacer::defaultSlice;
} // namespace

void TurnPacer::setSlice(std::chrono::milliseconds s) {
    slice = s;
}

bool TurnPacer::due() const {
    return _held.elapsed() >= slice.count();
}

QCoro::Task<> TurnPacer::handTurn() {
    // A zero timer runs once the events already waiting (input, paints) have had their turn.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    _held.restart();
}
