#pragma once
#include "records/small_records.h"

#include <QHash>
#include <QList>
#include <memory>

// The fields that watch one field, in the order they first came, each once with the names of the
// properties it reads. A watcher is found by its address, not by a walk of the list, so that a
// form of thousands of formulas reading one field registers them in time that grows with their
// number, not with its square.
class FieldDependents {
public:
    // Adds `name` to the watcher's entry, or appends an entry for it.
    void add(const std::shared_ptr<BaseField>& watcher, const QString& name) {
        const auto it = _at.constFind(watcher.get());
        // An entry under the same address whose field is gone belongs to an earlier field: the
        // watcher gets one of its own, as a walk comparing live fields would give it.
        if (it != _at.cend() && _list.at(*it).field.lock() == watcher) {
            _list[*it].addProperty(name);
            return;
        }
        _at.insert(watcher.get(), _list.size());
        _list.append(FieldDependency(watcher, {name}));
    }

    // The entries, read as a list (a copy shares them until one is changed).
    operator const QList<FieldDependency>&() const { return _list; }
    QList<FieldDependency>::const_iterator begin() const { return _list.cbegin(); }
    QList<FieldDependency>::const_iterator end() const { return _list.cend(); }
    qsizetype size() const { return _list.size(); }
    bool isEmpty() const { return _list.isEmpty(); }
    const FieldDependency& first() const { return _list.first(); }
    const FieldDependency& at(qsizetype i) const { return _list.at(i); }

private:
    QList<FieldDependency> _list;
    QHash<const BaseField*, qsizetype> _at;
};
