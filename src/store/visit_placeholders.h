#pragma once
#include <QtGlobal>

// The ids a visit made on the device holds until the server gives it one: a range of their own,
// far below the pseudo visits of independent forms, that no server id ever takes. Each follows
// from the visit's localId, which is never given twice.
namespace VisitPlaceholders {
constexpr qint64 base = 1'000'000'000;
constexpr qint64 of(qint64 localId) {
    return -(base + localId);
}
} // namespace VisitPlaceholders
