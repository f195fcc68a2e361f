#pragma once
#include "records/form.h"
#include "records/state_machine.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

class PelmoTableField;
class QWidget;

// The twelve arguments every opener of the form screen passes (whole form or one table row).
struct ShowFormArgs {
    Form form;
    QString label;
    std::shared_ptr<PelmoTableField> tableField; // present: row mode
    qint64 localId = 0;
    QString actionGuid;
    qint64 formLinkId = -1;
    qint64 originalFormId = 0;
    QString parentFieldId;
    QString currentRow = QStringLiteral("-1");
    qint64 visitId = -1;
    // Run after a successful submission of a form that belongs to a visit.
    std::function<QCoro::Task<>(StateMachineLink)> sendVisitStatusChange;
    bool isNew = false;
};

// How controls and screens below the form screen open it. The form screen registers the real
// opener at start-up; tests put a fake in its place. The task ends when the screen closes.
class FormScreenOpener {
public:
    virtual ~FormScreenOpener() = default;
    virtual QCoro::Task<> openForm(QWidget* host, ShowFormArgs args) = 0;

    // The registered opener; nullptr while none is registered.
    static FormScreenOpener* instance();
    static void setInstance(std::unique_ptr<FormScreenOpener> opener);
};
