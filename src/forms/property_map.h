#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <utility>

// A field's property map: names in insertion order, each holding a text or nothing (absent and
// null are told apart by contains()). Maps are small, so a plain list is searched.
class PropertyMap {
public:
    using Entry = std::pair<QString, std::optional<QString>>;

    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    // Nothing when the key is absent or holds null.
    std::optional<QString> get(const QString& key) const {
        const int i = indexOf(key);
        return i < 0 ? std::nullopt : _entries.at(i).second;
    }
    // The entry of a key, without a copy; nullptr when absent.
    const Entry* find(const QString& key) const {
        const int i = indexOf(key);
        return i < 0 ? nullptr : &_entries.at(i);
    }
    // The text, or `fallback` when absent or null.
    QString value(const QString& key, const QString& fallback = {}) const {
        const int i = indexOf(key);
        return i < 0 || !_entries.at(i).second ? fallback : *_entries.at(i).second;
    }
    // Replaces in place, or appends a new key at the end.
    void set(const QString& key, std::optional<QString> v) {
        touch();
        const int i = indexOf(key);
        if (i < 0)
            _entries.append({key, std::move(v)});
        else
            _entries[i].second = std::move(v);
    }
    void remove(const QString& key) {
        touch();
        const int i = indexOf(key);
        if (i >= 0)
            _entries.removeAt(i);
    }
    QStringList keys() const {
        QStringList k;
        k.reserve(_entries.size());
        for (const auto& e : _entries)
            k << e.first;
        return k;
    }
    int size() const { return int(_entries.size()); }
    bool isEmpty() const { return _entries.isEmpty(); }
    void clear() {
        touch();
        _entries.clear();
    }
    // Names this content: every change gives the map a stamp no map had before, and a copy keeps
    // the stamp with the content. What is worked out from a map can be kept under its stamp.
    quint64 stamp() const { return _stamp; }
    const QList<Entry>& entries() const { return _entries; }
    auto begin() const { return _entries.cbegin(); }
    auto end() const { return _entries.cend(); }
    bool operator==(const PropertyMap& o) const { return _entries == o._entries; }

    // From name/value pairs in order.
    static PropertyMap of(std::initializer_list<std::pair<QString, QString>> pairs) {
        PropertyMap m;
        for (const auto& [k, v] : pairs)
            m.set(k, v);
        return m;
    }

private:
    void touch() {
        static std::atomic<quint64> last{0};
        _stamp = ++last;
    }
    int indexOf(const QString& key) const {
        for (int i = 0; i < _entries.size(); ++i)
            if (_entries.at(i).first == key)
                return i;
        return -1;
    }
    QList<Entry> _entries;
    quint64 _stamp = 0; // an empty map that never changed
};
