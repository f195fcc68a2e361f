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

StoreBatch::StoreBatch() { ++depth; }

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

bool StoreBatch::active() { return depth > 0; }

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
    states.reserve(fields.size());
    for (const auto& weak : fields) {
        const auto field = weak.lock();
        if (!field || field->isDetached())
            continue;
        states << EncodedFormField{field->fieldKey.toJson(), field->toJsonUtf8(), field->className(),
                                   field->parentFormJsonUtf8()};
    }
    if (!states.isEmpty())
        co_await FormFieldDatabaseHandler().storeAll(std::move(states));
}
