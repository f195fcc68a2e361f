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
    if (--depth == 0 && !pending.isEmpty())
        Guarded::start(flush(), QStringLiteral("storing field states"));
}

QCoro::Task<> StoreBatch::finish() {
    _finished = true;
    if (--depth == 0 && !pending.isEmpty())
        co_await flush();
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

QCoro::Task<> StoreBatch::flush() {
    const auto fields = std::exchange(pending, {});
    pendingSet.clear();
    QList<EncodedFormField> states;
    QList<std::pair<std::shared_ptr<BaseField>, BaseField::StateDigest>> written;
    states.reserve(fields.size());
    for (const auto& weak : fields) {
        auto field = weak.lock();
        if (!field || field->isDetached())
            continue;
        QByteArray head = field->toJsonHeadUtf8();
        const auto digest = BaseField::StateDigest::of(head);
        if (field->storedDigest() == digest)
            continue; // its row holds this state already
        states << EncodedFormField{field->fieldKey.toJson(), std::move(head), field->className(),
                                   field->parentFormJsonUtf8()};
        written.append({std::move(field), digest});
    }
    if (states.isEmpty())
        co_return;
    co_await FormFieldDatabaseHandler().storeAll(std::move(states));
    for (const auto& [field, digest] : written)
        field->noteStored(digest);
}
