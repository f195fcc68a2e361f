#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

class BaseField;
class PelmoTableField;

// The engine's entry points for the shell and the form screens.
class FormEngine {
public:
    // Connects the store's hooks to the engine (removing the live fields of a deleted form
    // instance). Called once at start-up.
    static void connectHooks();

    // At sign-in: when the signed-in person is stored locally, rebuilds every stored field state
    // (without recomputing), registers it, rebuilds the dependencies and clears errorMessage. Keys
    // already live (a form opened meanwhile) are skipped; data-sourced tables get their rows back.
    // Errors are printed, never raised.
    static QCoro::Task<> loadAllFormFields();
    // When a form screen opens: the stored states of one form context, rebuilt with recomputation
    // and registered, with their dependencies.
    static QCoro::Task<QList<std::shared_ptr<BaseField>>>
    restoreFormContext(qint64 formInstanceId, QString actionGuid, qint64 formLinkId, qint64 originalFormId,
                       qint64 visitId);
    // Builds the fields of one row of a table (reusing those already live) and runs the five
    // set-up passes in order: initializeField, sourcesPass, valuesPass, conditionsPass, visibility. Errors
    // reach the caller.
    static QCoro::Task<> createFormFieldsOfADatasourcedRow(std::shared_ptr<PelmoTableField> table,
                                                           int rowNumber);

    // At sign-out: every live field leaves the registry (detached) and the formula caches empty.
    static void signOut();
    // The number of live fields in the registry.
    static int liveFieldCount();
};
