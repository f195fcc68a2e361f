#pragma once
#include <QString>

class BaseField;

// Bounds recomputation. Nesting is capped and one cascade (from the first entry to the return to
// depth 0) has a budget of entries. An operation that runs whatever its inputs did (a table's
// totals and row source) can also refuse to run again inside itself, silently. A refused entry
// past the bounds writes a line to the field's errorMessage.
class RecomputeGuard {
public:
    static constexpr int maxDepth = 600;
    static constexpr int maxEntriesPerCascade = 200000;

    enum class Reentry { Allowed, Skipped };

    RecomputeGuard(BaseField* field, const QString& operation, Reentry reentry = Reentry::Allowed);
    ~RecomputeGuard();
    RecomputeGuard(const RecomputeGuard&) = delete;
    RecomputeGuard& operator=(const RecomputeGuard&) = delete;

    explicit operator bool() const { return _entered; }

private:
    BaseField* _field;
    QString _operation;
    bool _entered = false;
};

// One live value of a field while its change reaches the fields that read it. Each change of a
// cascade remembers the earlier changes it was computed from (through the references it reads).
// When a new value of the same field and key is computed from a change still in flight and differs
// from it, the value feeds itself: the change is refused (the loop is cut there) and written to the
// field's errorMessage. A value that comes back changed by other inputs (a watcher recomputed
// late) is no loop, nor is the same value again, quoted or bare.
class ValueChange {
public:
    ValueChange(BaseField* field, const QString& key, const QString& value);
    ~ValueChange();
    ValueChange(const ValueChange&) = delete;
    ValueChange& operator=(const ValueChange&) = delete;

    // False when the change was refused.
    explicit operator bool() const { return _allowed; }

private:
    BaseField* _field;
    QString _key;
    bool _tracked = false;
    bool _allowed = true;
};
