#pragma once
#include "core/turn_pacer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

class BaseField;

// The turns that long work on the form screen (a form's load, the checks of a send) hands the
// window between its steps, paced by a TurnPacer. Inside such a turn the server's statements get
// no new budget (see WindowBudget::Span), and the edits made in it are noted: each setProperty
// that starts during the turn, outside another noted one, in order. Cascades inside a noted edit
// (its watchers recomputed) are not noted, for making the edit again makes them again. The load
// makes the noted edits again once it is done, so that they count as made after it, as they did
// when the load held the window to its end; the checks of a send start again.
class HandedTurns {
public:
    struct Edit {
        std::weak_ptr<BaseField> field;
        QString key;
        std::optional<QString> value;
    };

    // A turn when the pacer's slice is spent; with `now`, at once. The turns' owner is kept
    // alive through the turn by the caller's copy.
    static QCoro::Task<> pace(std::shared_ptr<HandedTurns> turns, bool now = false);
    // The edits noted so far, handed over (the list starts empty again).
    QList<Edit> takeEdits() { return std::exchange(_edits, {}); }
    bool hasEdits() const { return !_edits.isEmpty(); }

    // setProperty's mark for its whole run: notes the call in every turn being handed, unless a
    // noted call is running.
    class Mark {
    public:
        Mark(BaseField& field, const QString& key, const std::optional<QString>& value);
        ~Mark();
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        bool _noted = false;
    };

private:
    TurnPacer _pacer;
    QList<Edit> _edits;
};
