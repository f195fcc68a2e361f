#pragma once
#include "records/state_machine.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// The actions at a node as a list shows them (StateMachineLinkDatabaseHandler's
// getAllByCategoryIdAndNodeGUID holds them whole): names of megabytes cost what short ones do.
namespace LinkHeads {
// Whether the node has any action (it is not final), reading none of them.
QCoro::Task<bool> anyAt(qint64 categoryId, QString nodeGUID);
// The actions at the node with every text cut to its first `chars` characters, read no further
// (TableRows::headRows), ordered by name as SQLite orders the names, but by their heads: names
// alike in all of their heads keep the table's order (they show alike too).
QCoro::Task<QList<StateMachineLink>> at(qint64 categoryId, QString nodeGUID, qsizetype chars);
// The link a head of `chars` was read from, with its texts whole: the head itself when none of
// them was cut, else the row as the store holds it (none once it is gone).
QCoro::Task<std::optional<StateMachineLink>> whole(StateMachineLink head, qsizetype chars);
} // namespace LinkHeads
