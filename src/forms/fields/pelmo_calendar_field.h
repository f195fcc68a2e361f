#pragma once
#include "forms/base_field.h"

#include <QDateTime>

// Field of type code "calendarField".
class PelmoCalendarField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("calendarField");

    explicit PelmoCalendarField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    // A value that does not read as the type's date or time is not valid: it would be sent empty.
    QCoro::Task<ValidationResult> validateField() override;
    QCoro::Task<QString> toFilledFieldXml() override;

    static inline const QString notADateText =
        QStringLiteral("El valor de este campo no es una fecha válida");
    static inline const QString notATimeText = QStringLiteral("El valor de este campo no es una hora válida");
    // Why the field's value cannot be sent (it does not read as its date or time); empty when it
    // can, or when there is no value.
    static QString notADateMessage(const BaseField& field);
    // A value text of the field read as the filled form reads it (whole and exactly: the type's
    // pattern, then ISO 8601, or hours and minutes); nothing when it is no date or time.
    static std::optional<QDateTime> readText(const BaseField& field, const QString& text);

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);
};
