#pragma once
#include <QString>

class BaseField;

// Bounds recomputation. A (field, operation) pair that is already running is not entered again
// (a cycle), nesting is capped, and one cascade (from the first entry to the return to depth 0)
// has a budget of entries. A refused entry writes a line to the field's errorMessage.
class RecomputeGuard {
public:
    static constexpr int maxDepth = 600;
    static constexpr int maxEntriesPerCascade = 200000;

    RecomputeGuard(BaseField* field, const QString& operation);
    ~RecomputeGuard();
    RecomputeGuard(const RecomputeGuard&) = delete;
    RecomputeGuard& operator=(const RecomputeGuard&) = delete;

    explicit operator bool() const { return _entered; }

private:
    BaseField* _field;
    QString _operation;
    bool _entered = false;
};
