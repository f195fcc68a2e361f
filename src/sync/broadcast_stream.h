#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A broadcast stream with asynchronous delivery: a listener gets the events added while it
// listens, each one after the adding call has returned (from the event loop).
template <typename T> class BroadcastStream {
public:
    using Listener = std::function<void(const T&)>;

    // Listens until cancel(id), or until `context` is destroyed when one is given.
    int listen(Listener listener, QObject* context = nullptr) {
        const int id = ++_state->nextId;
        _state->listeners.emplace(id, Entry{std::move(listener), context, context != nullptr});
        return id;
    }
    void cancel(int id) { _state->listeners.erase(id); }
    int listenerCount() const { return int(_state->listeners.size()); }

    void add(const T& event) {
        // Only those listening now get it, and only if they still listen when it is delivered.
        std::vector<int> ids;
        for (const auto& [id, entry] : _state->listeners)
            ids.push_back(id);
        if (ids.empty())
            return;
        std::weak_ptr<State> weak = _state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, ids, event] {
                for (int id : ids) {
                    auto state = weak.lock();
                    if (!state)
                        return;
                    auto it = state->listeners.find(id);
                    if (it == state->listeners.end())
                        continue;
                    if (it->second.hasContext && !it->second.context) {
                        state->listeners.erase(it);
                        continue;
                    }
                    Listener copy = it->second.listener;
                    copy(event);
                }
            },
            Qt::QueuedConnection);
    }

private:
    struct Entry {
        Listener listener;
        QPointer<QObject> context;
        bool hasContext = false;
    };
    struct State {
        std::map<int, Entry> listeners;
        int nextId = 0;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};
