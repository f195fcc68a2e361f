#include "core/debug_log.h"
#include "core/event_loop_post.h"
#include "core/text_clip.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

namespace {
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> s;
    return s;
}
} // namespace

namespace DebugLog {
void print(const QString& line) {
    // A line printed on another thread (the store's writer) is printed on the event loop's, in
    // order with what it posts there after it: the sink is not shared between threads.
    if (auto* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread()) {
        EventLoop::post([line] { print(line); });
        return;
    }
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

void printLong(const QString& text) {
    constexpr qsizetype chunk = 800;
    if (text.isEmpty()) {
        print(text);
        return;
    }
    for (qsizetype i = 0; i < text.size(); i += chunk)
        print(text.mid(i, chunk));
}

void setSink(std::function<void(const QString&)> s) {
    sink() = std::move(s);
}
} // namespace DebugLog

QString TextClip::clipped(QStringView text, qsizetype keep) {
    if (text.size() <= keep)
        return text.toString();
    return text.first(keep).toString() +
           QStringLiteral(" ... [%1 characters left out]").arg(text.size() - keep);
}
