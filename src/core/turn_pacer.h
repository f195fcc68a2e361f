#pragma once
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <chrono>

// Long work on the window's thread, made of many short steps, hands the window a turn whenever it
// has held it for one slice, so that the window paints and answers between steps however many
// there are. The steps keep their order: the work waits for its turn to end before its next step.
class TurnPacer {
public:
    TurnPacer() { _held.start(); }
    // Whether the slice is spent since the last turn.
    bool due() const;
    // Hands the window a turn now.
    QCoro::Task<> handTurn();

    // Well under the 100 ms a seller notices, and long enough that handing turns costs little
    // beside the work.
    static constexpr std::chrono::milliseconds defaultSlice{25};
    // Tests set 0, so that the work hands a turn after every step.
    static void setSlice(std::chrono::milliseconds slice);

private:
    QElapsedTimer _held;
};
