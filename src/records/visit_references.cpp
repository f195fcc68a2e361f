/*
 * Keeps count of which visits are in use, so that a delete asked for meanwhile can wait until the
 * last hold is gone. hold returns a handle whose end calls release, and release starts the
 * postponed removal; noteMove carries holds and postponed deletes over when a visit's id changes.
 * All state sits in one shared instance, which also lists local ids being created and emits
 * signals.
 */
#include "records/visit_references.h"

#include "core/guarded.h"
#include "records/visit.h"

#include <algorithm>

namespace {
QCoro::Task<> removeKeptVisit(qint64 visitId) {
    VisitDatabaseHandler visits;
    const std::optional<Visit> visit = co_await visits.getById(visitId);
    if (visit)
        co_await visits.delete_(*visit);
}
} // namespace

VisitReferences* VisitReferences::instance() {
    static VisitReferences* references = new VisitReferences(); // lives as long as the program
    return references;
}

std::shared_ptr<void> VisitReferences::hold(qint64 visitId) {
    auto* self = instance();
    // Each hold has its own token, so two holds on visit 5 are released separately and the visit
    // stays until both are gone.
    const quint64 token = ++self->_lastToken;
    self->_holds.insert(token, current(visitId));
    // The pointer is null, yet shared_ptr still runs the deleter when its last copy goes.
    return std::shared_ptr<void>(nullptr, [token](void*) { instance()->release(token); });
}

void VisitReferences::release(quint64 token) {
    const auto it = _holds.find(token);
    if (it == _holds.end())
        return;
    const qint64 id = it.value();
    // Erased before the isHeld test, or this hold would count itself and no removal would ever
    // start.
    _holds.erase(it);
    if (isHeld(id))
        return;
    if (_deferred.remove(id))
        Guarded::start(removeKeptVisit(id), QStringLiteral("removal of a visit no longer held"));
}

bool VisitReferences::isHeld(qint64 visitId) {
    const auto& holds = instance()->_holds;
    return std::any_of(holds.cbegin(), holds.cend(), [visitId](qint64 held) { return held == visitId; });
}

qint64 VisitReferences::current(qint64 visitId) {
    if (!VisitDatabaseHandler::isPlaceholder(visitId))
        return visitId;
    return instance()->_moves.value(visitId, visitId);
}

void VisitReferences::noteMove(qint64 from, qint64 to) {
    if (from == to)
        return;
    auto* self = instance();
    // Only a placeholder is remembered, for those who read the visit before it moved: no other
    // visit ever takes it. Any other id may name another visit later.
    if (VisitDatabaseHandler::isPlaceholder(from))
        self->_moves.insert(from, to);
    // Without this a release would look for the old id and miss a delete postponed under the new
    // one.
    for (auto it = self->_holds.begin(); it != self->_holds.end(); ++it)
        if (it.value() == from)
            it.value() = to;
    if (self->_deferred.remove(from))
        self->_deferred.insert(to);
    // Emitted last, so listeners already find the new id in place.
    emit self->moved(from, to);
}

void VisitReferences::noteUploadEnded() {
    emit instance()->uploadEnded();
}

void VisitReferences::deferDelete(qint64 visitId) {
    // Only release acts on this set, so the entry waits for a hold on the visit to end.
    instance()->_deferred.insert(current(visitId));
}

void VisitReferences::holdCreation(qint64 localId) {
    instance()->_creating.insert(localId);
}

void VisitReferences::releaseCreation(qint64 localId) {
    instance()->_creating.remove(localId);
}

bool VisitReferences::isBeingCreated(qint64 localId) {
    return instance()->_creating.contains(localId);
}
