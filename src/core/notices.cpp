/*
 * Passes each notice to the one installed sink, or prints its text to the debug log while none is
 * set.
 */
#include "core/notices.h"

#include "core/debug_log.h"

namespace {
std::function<void(const Notice&)>& sink() {
    static std::function<void(const Notice&)> s;
    return s;
}
} // namespace

namespace Notices {
void show(const Notice& notice) {
    if (sink())
        sink()(notice);
    else
        DebugLog::print("Notice: " + notice.text);
}
void setSink(std::function<void(const Notice&)> s) {
    sink() = std::move(s);
}
} // namespace Notices
