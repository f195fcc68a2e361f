#include "core/clock.h"

namespace {
QDateTime& fixedNow() {
    static QDateTime t;
    return t;
}
} // namespace

namespace Clock {
QDateTime now() { return fixedNow().isValid() ? fixedNow() : QDateTime::currentDateTime(); }
void setNow(const QDateTime& fixed) { fixedNow() = fixed; }
} // namespace Clock
