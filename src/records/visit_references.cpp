#include "records/visit_references.h"

#include "core/guarded.h"
#include "records/visit.h"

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
    ++self->_holds[current(visitId)];
    return std::shared_ptr<void>(nullptr, [visitId](void*) { instance()->release(visitId); });
}

void VisitReferences::release(qint64 heldAs) {
    const qint64 id = current(heldAs);
    auto it = _holds.find(id);
    if (it == _holds.end())
        return;
    if (--it.value() > 0)
        return;
    _holds.erase(it);
    if (_deferred.remove(id))
        Guarded::start(removeKeptVisit(id), QStringLiteral("removal of a visit no longer held"));
}

bool VisitReferences::isHeld(qint64 visitId) {
    return instance()->_holds.value(current(visitId)) > 0;
}

qint64 VisitReferences::current(qint64 visitId) {
    const auto& moves = instance()->_moves;
    // A visit moves once; the bound only guards against a cycle.
    for (int step = 0; step < 8; ++step) {
        const auto it = moves.constFind(visitId);
        if (it == moves.constEnd())
            break;
        visitId = it.value();
    }
    return visitId;
}

void VisitReferences::noteMove(qint64 from, qint64 to) {
    if (from == to)
        return;
    auto* self = instance();
    self->_moves.insert(from, to);
    if (const int n = self->_holds.take(from); n > 0)
        self->_holds[to] += n;
    if (self->_deferred.remove(from))
        self->_deferred.insert(to);
    emit self->moved(from, to);
}

void VisitReferences::deferDelete(qint64 visitId) {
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
