#pragma once
#include <QtGlobal>
#include <functional>

// What the store needs of the form engine, which sits in a higher layer: the engine registers its
// operations here at start-up. Until it does, the calls do nothing.
namespace FormEngineHooks {
// Removes every live field of one form instance from the engine's registry (never fails).
void deleteFieldsByFormInstanceId(qint64 formInstanceId);
void setDeleteFieldsByFormInstanceId(std::function<void(qint64)> remover);
// A push changed the rows of data-source tables: the engine forgets the rows it read from them.
void datasourceTablesChanged();
void setDatasourceTablesChanged(std::function<void()> forget);
} // namespace FormEngineHooks
