/*
 * Holds the live fields in slots numbered by a growing sequence, with one index from the full key
 * to the number and another from a table to its numbers. Inserting a new key and erasing a slot
 * change the three together, and the lookups rely on their agreement. A counter on the field tells
 * how many keys it stands under; when release brings it to zero the field is detached.
 */
#include "forms/field_registry.h"

#include "forms/base_field.h"

// Fields "a" of row "1" and "b" of row "2" give the same key here if their other six members
// agree.
FieldKey FieldRegistry::tableKeyOf(const FieldKey& key) {
    FieldKey k = key;
    k.fieldId.clear();
    k.rowNumber.clear();
    return k;
}

std::shared_ptr<BaseField> FieldRegistry::value(const FieldKey& key) const {
    const auto it = _index.constFind(key);
    if (it == _index.cend())
        return nullptr;
    return _slots.at(*it).field;
}

// Gives up one registration: a field under two keys goes from 2 to 1 and stays, then from 1 to 0
// and is detached.
void FieldRegistry::release(const std::shared_ptr<BaseField>& field) {
    if (field && --field->_registrations <= 0)
        field->detach();
}

void FieldRegistry::insert(const FieldKey& key, const std::shared_ptr<BaseField>& field) {
    // Detaching is final, so a detached field is refused without an error, as is a null one.
    if (!field || field->isDetached())
        return;
    const auto it = _index.constFind(key);
    if (it != _index.cend()) {
        Slot& slot = _slots.at(*it);
        // Counting the same field again under its own key would leave the counter above zero after
        // its removal, and it would not be detached.
        if (slot.field == field)
            return;
        // The number stays, and with it the place in the order and both indexes. The old field is
        // released last, when the slot already holds the new one.
        auto old = std::move(slot.field);
        slot.field = field;
        ++field->_registrations;
        release(old);
        return;
    }
    // Numbers are not reused, not even after clear(), so the ascending order of the map is the
    // order of insertion.
    const quint64 seq = _next++;
    _slots.emplace(seq, Slot{key, field});
    _index.insert(key, seq);
    _byTable[tableKeyOf(key)].insert(seq);
    ++field->_registrations;
}

void FieldRegistry::eraseSlot(quint64 seq) {
    auto it = _slots.find(seq);
    // An unknown number is ignored, so removeIf can pass one whose slot has gone in the meantime.
    if (it == _slots.end())
        return;
    const FieldKey tableKey = tableKeyOf(it->second.key);
    auto t = _byTable.find(tableKey);
    if (t != _byTable.end()) {
        t->erase(seq);
        // Drops the set with its last number, so that closed tables leave no empty entries behind.
        if (t->empty())
            _byTable.erase(t);
    }
    // The key is read from the slot, so this comes before the slot is erased. The field is moved
    // out to outlive it, and is released when no index mentions it any more.
    _index.remove(it->second.key);
    auto field = std::move(it->second.field);
    _slots.erase(it);
    release(field);
}

void FieldRegistry::remove(const FieldKey& key) {
    const auto it = _index.constFind(key);
    if (it != _index.cend())
        eraseSlot(*it);
}

void FieldRegistry::removeIf(const std::function<bool(const FieldKey&)>& test) {
    // The numbers are collected first, as erasing during the walk would invalidate the iterator it
    // stands on.
    QList<quint64> doomed;
    for (const auto& [seq, slot] : _slots)
        if (test(slot.key))
            doomed << seq;
    for (quint64 seq : doomed)
        eraseSlot(seq);
}

void FieldRegistry::clear() {
    // The entries are taken out before the first release, so a field being detached meets an empty
    // registry.
    auto taken = std::move(_slots);
    _slots.clear();
    _index.clear();
    _byTable.clear();
    for (auto& [seq, slot] : taken)
        release(slot.field);
}

QList<FieldKey> FieldRegistry::keys() const {
    QList<FieldKey> out;
    out.reserve(qsizetype(_slots.size()));
    for (const auto& [seq, slot] : _slots)
        out << slot.key;
    return out;
}

QList<std::shared_ptr<BaseField>> FieldRegistry::values() const {
    QList<std::shared_ptr<BaseField>> out;
    out.reserve(qsizetype(_slots.size()));
    for (const auto& [seq, slot] : _slots)
        out << slot.field;
    return out;
}

namespace {
FieldKey keyOfTable(qint64 originalFormId, qint64 formInstanceId, const QString& parentFieldId,
                    qint64 formLinkId, const QString& actionGuid, qint64 visitId) {
    // The field id and row number stay empty, the form in which _byTable holds its keys.
    FieldKey k;
    k.originalFormId = originalFormId;
    k.formInstanceId = formInstanceId;
    k.parentFieldId = parentFieldId;
    k.formLinkId = formLinkId;
    k.actionGuid = actionGuid;
    k.visitId = visitId;
    return k;
}
} // namespace

QList<std::shared_ptr<BaseField>> FieldRegistry::walkTable(const FieldKey& key,
                                                           const QString* rowNumber) const {
    QList<std::shared_ptr<BaseField>> out;
    const auto t = _byTable.constFind(tableKeyOf(key));
    if (t == _byTable.cend())
        return out;
    // The set is ascending, which gives insertion order; a null rowNumber lets each row through.
    for (quint64 seq : *t) {
        const Slot& slot = _slots.at(seq);
        if (!rowNumber || slot.key.rowNumber == *rowNumber)
            out << slot.field;
    }
    return out;
}

QList<std::shared_ptr<BaseField>> FieldRegistry::fieldsOfTable(qint64 originalFormId, qint64 formInstanceId,
                                                               const QString& parentFieldId,
                                                               qint64 formLinkId, const QString& actionGuid,
                                                               qint64 visitId) const {
    return walkTable(
        keyOfTable(originalFormId, formInstanceId, parentFieldId, formLinkId, actionGuid, visitId), nullptr);
}

void FieldRegistry::forEachOfTable(qint64 originalFormId, qint64 formInstanceId, const QString& parentFieldId,
                                   qint64 formLinkId, const QString& actionGuid, qint64 visitId,
                                   const Visit& visit) const {
    const auto t = _byTable.constFind(tableKeyOf(
        keyOfTable(originalFormId, formInstanceId, parentFieldId, formLinkId, actionGuid, visitId)));
    if (t == _byTable.cend())
        return;
    // Both are in sequence order: one walk forward over the slots, not a search for each.
    auto slot = _slots.cbegin();
    for (quint64 seq : *t) {
        // With the table's numbers 2 and 5 the walk steps to slot 2, visits, then goes on to slot
        // 5. It needs no check for the end because a number in _byTable has its slot.
        while (slot->first < seq)
            ++slot;
        visit(slot->second.field);
    }
}

void FieldRegistry::forEach(const Visit& visit) const {
    for (const auto& [seq, slot] : _slots)
        visit(slot.field);
}

QList<std::shared_ptr<BaseField>> FieldRegistry::fieldsOfRow(qint64 originalFormId, qint64 formInstanceId,
                                                             const QString& parentFieldId,
                                                             const QString& rowNumber, qint64 formLinkId,
                                                             const QString& actionGuid,
                                                             qint64 visitId) const {
    return walkTable(
        keyOfTable(originalFormId, formInstanceId, parentFieldId, formLinkId, actionGuid, visitId),
        &rowNumber);
}
