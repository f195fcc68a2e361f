#pragma once
#include "forms/base_field.h"

// Field of type code "validatorField": a condition over other fields; while it yields 1 and the
// field is visible, the form cannot be submitted.
class PelmoValidationField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("validatorField");
    // Rounds of re-evaluation while a result is itself a formula; the last result is kept.
    static constexpr int maxValidationRounds = 5;

    explicit PelmoValidationField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<ValidationResult> validateField() override;
    QCoro::Task<QString> toFilledFieldXml() override;
    // Recomputes `validation`; errors end in errorMessage, never raised.
    QCoro::Task<> updateValidation();
    QCoro::Task<> recompute(Recompute cause) override;
    QCoro::Task<> conditionsPass() override;

    // Set up again from the definition when its form opens.
    static constexpr bool rebuiltFromState = false;

private:
    // Why the last computation of the condition gave no answer (the formula's error); empty when
    // it gave one. A visible field without an answer is not valid.
    QString _unanswered;
};
