#pragma once
#include "forms/field_key.h"

#include <QHash>
#include <QList>
#include <functional>
#include <map>
#include <memory>
#include <set>

class BaseField;

// The process-wide registry of live fields by key. It keeps insertion order (a replaced key keeps
// its place) and a second index by form context and parent table, for the hot row and table walks.
// A field that leaves the registry under every key it stood under is detached for good.
class FieldRegistry {
public:
    std::shared_ptr<BaseField> value(const FieldKey& key) const;
    bool contains(const FieldKey& key) const { return _index.contains(key); }
    // Puts the field under the key; an earlier field there is replaced (and detached when it
    // stands under no other key).
    void insert(const FieldKey& key, const std::shared_ptr<BaseField>& field);
    void remove(const FieldKey& key);
    // Removes every entry whose key satisfies the test, in order.
    void removeIf(const std::function<bool(const FieldKey&)>& test);
    // Empties the registry, detaching every field.
    void clear();

    int size() const { return int(_index.size()); }
    bool isEmpty() const { return _index.isEmpty(); }
    QList<FieldKey> keys() const;
    QList<std::shared_ptr<BaseField>> values() const;
    // The entries of one table of one form context (parentFieldId = table id), every row, in
    // insertion order; with a row number only that row's.
    QList<std::shared_ptr<BaseField>> fieldsOfTable(qint64 originalFormId, qint64 formInstanceId,
                                                    const QString& parentFieldId, qint64 formLinkId,
                                                    const QString& actionGuid, qint64 visitId) const;
    QList<std::shared_ptr<BaseField>> fieldsOfRow(qint64 originalFormId, qint64 formInstanceId,
                                                  const QString& parentFieldId, const QString& rowNumber,
                                                  qint64 formLinkId, const QString& actionGuid,
                                                  qint64 visitId) const;

    // The same walks without a copy of the list, for the hot loops that only read: `visit` sees
    // each field in order and must not change the registry.
    using Visit = std::function<void(const std::shared_ptr<BaseField>&)>;
    void forEachOfTable(qint64 originalFormId, qint64 formInstanceId, const QString& parentFieldId,
                        qint64 formLinkId, const QString& actionGuid, qint64 visitId,
                        const Visit& visit) const;
    void forEach(const Visit& visit) const;

private:
    struct Slot {
        FieldKey key;
        std::shared_ptr<BaseField> field;
    };
    static FieldKey tableKeyOf(const FieldKey& key);
    // The fields of the key's table, in insertion order; only those of `rowNumber` when given.
    QList<std::shared_ptr<BaseField>> walkTable(const FieldKey& key, const QString* rowNumber) const;
    void release(const std::shared_ptr<BaseField>& field);
    void eraseSlot(quint64 seq);

    std::map<quint64, Slot> _slots;
    QHash<FieldKey, quint64> _index;
    QHash<FieldKey, std::set<quint64>> _byTable;
    quint64 _next = 0;
};
