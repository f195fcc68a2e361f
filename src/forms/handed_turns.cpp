#include "forms/handed_turns.h"

#include "forms/base_field.h"
#include "forms/window_budget.h"

#include <utility>

namespace {
// The lists of the turns being handed: two screens may each hand one at once, and an edit made
// then is in both.
QList<QList<HandedTurns::Edit>*> recording;
// Noted edits still running: what they set off is theirs.
int notedRunning = 0;

class Recording {
public:
    explicit Recording(QList<HandedTurns::Edit>& into) : _into(&into) { recording.append(_into); }
    ~Recording() { recording.removeOne(_into); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    QList<HandedTurns::Edit>* _into;
};
} // namespace

QCoro::Task<> HandedTurns::pace(std::shared_ptr<HandedTurns> turns, bool now) {
    if (!now && !turns->_pacer.due())
        co_return;
    const WindowBudget::Span span;
    const Recording noting(turns->_edits);
    co_await turns->_pacer.handTurn();
}

HandedTurns::Mark::Mark(BaseField& field, const QString& key, const std::optional<QString>& value) {
    if (recording.isEmpty() || notedRunning > 0)
        return;
    for (QList<Edit>* into : std::as_const(recording))
        into->append({field.weak_from_this(), key, value});
    _noted = true;
    ++notedRunning;
}

HandedTurns::Mark::~Mark() {
    if (_noted)
        --notedRunning;
}
