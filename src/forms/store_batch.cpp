#include "forms/store_batch.h"

#include "core/guarded.h"
#include "forms/base_field.h"
#include "records/form_field.h"

#include <QSet>

namespace {
int depth = 0;
QList<std::weak_ptr<BaseField>> pending;
QSet<const BaseField*> pendingSet;
} // namespace

StoreBatch::StoreBatch() {
    ++depth;
}

StoreBatch::~StoreBatch() {
    if (_finished)
        return;
    if (--depth == 0 && !pending.isEmpty()) {
        try {
            flush();
        } catch (...) {
            Guarded::report(std::current_exception(), QStringLiteral("storing field states"));
        }
    }
}

void StoreBatch::finish() {
    _finished = true;
    if (--depth == 0 && !pending.isEmpty())
        flush();
}

bool StoreBatch::active() {
    return depth > 0;
}

void StoreBatch::add(BaseField* field) {
    if (pendingSet.contains(field))
        return;
    pendingSet.insert(field);
    pending << field->weak_from_this();
}

StoreBatch::Released::Released() : _depth(std::exchange(depth, 0)) {
    if (pending.isEmpty())
        return;
    try {
        flush();
    } catch (...) {
        Guarded::report(std::current_exception(), QStringLiteral("storing field states"));
    }
}

StoreBatch::Released::~Released() {
    // Batches opened meanwhile and still open stay counted.
    depth += _depth;
}

void StoreBatch::flush() {
    const auto fields = std::exchange(pending, {});
    pendingSet.clear();
    QList<EncodedFormField> states;
    QList<std::weak_ptr<BaseField>> written;
    states.reserve(fields.size());
    for (const auto& weak : fields) {
        auto field = weak.lock();
        if (!field || field->isDetached())
            continue;
        OrderedJson::Object members = field->headMembers();
        // Its row holds this state already, or will once the writes before are done.
        if (field->storedMembers() && BaseField::sameMembers(*field->storedMembers(), members))
            continue;
        EncodedFormField state{
            field->fieldKey.toJson(), {}, field->className(), field->parentFormJsonUtf8(), {}};
        if (field->storedDigest()) {
            // Rebuilt from its row, whose JSON is known by its digest only.
            QByteArray head = OrderedJson::write(members).toUtf8();
            head.chop(1);
            const bool same = field->storedDigest() == BaseField::StateDigest::of(head);
            if (same) {
                field->noteStored(std::move(members));
                continue;
            }
            state.jsonHead = std::move(head);
        } else {
            // Encoded by the writer, off the window's thread.
            state.members = members;
        }
        states << std::move(state);
        // The writes run in order, so the row ends with this state unless this write fails.
        field->noteStored(std::move(members));
        written << weak;
    }
    if (!states.isEmpty())
        Guarded::start(write(std::move(states), std::move(written)), QStringLiteral("storing field states"));
}

QCoro::Task<> StoreBatch::write(QList<EncodedFormField> states, QList<std::weak_ptr<BaseField>> fields) {
    try {
        co_await FormFieldDatabaseHandler().storeAll(std::move(states));
    } catch (...) {
        // Their rows hold some older state: the next store of each writes it whatever it holds.
        for (const auto& weak : fields)
            if (auto field = weak.lock())
                field->forgetStoredDigest();
        throw;
    }
}
