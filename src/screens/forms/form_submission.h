#pragma once
#include "records/small_records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

class BaseField;
class QWidget;

namespace FormSubmission {
// How long one field's validation may take before it counts as not valid (tests shorten it).
inline int validationLimitMs = 5000;
inline const QString tooSlowText =
    QStringLiteral("La validación de este campo tardó demasiado. Intenta de nuevo.");

// The field's validation, or, when it has not finished within the limit, a result that is not
// valid and says the check took too long. A late validation still runs to its end; its result is
// not read.
QCoro::Task<ValidationResult> validateWithTimeout(std::shared_ptr<BaseField> field);

// The red notice of the first invalid field, at the top of the window until closed.
QWidget* showInvalidFieldNotice(const ValidationResult& result);
// Closes the notices still on screen of those shown.
void closeNotices(const QList<QPointer<QWidget>>& notices);
// A refusal card belongs to the form instance whose send it refused: it stays until the screen
// that showed it is left, or the instance's form is opened again or sent.
void keepRefusal(qint64 localId, QWidget* card, const QObject* screen);
// Closes the refusal cards of that instance still on screen: those one screen showed, or all.
void closeRefusals(qint64 localId, const QObject* screen = nullptr);
// A red notice at the bottom (a submission step that failed).
void showErrorNotice(const QString& text);
// The blue upload notices of the background send.
void showNotification(const QString& text);

// The picture of a widget as PNG bytes (empty when it cannot be taken).
QByteArray capturePng(QWidget* widget);
} // namespace FormSubmission

// The owner of the background sends of submitted forms: it belongs to the application, not to a
// screen, so a send finishes and reports after the form screen has closed.
class BackgroundFormSender : public QObject {
    Q_OBJECT
public:
    static BackgroundFormSender& instance();

    // Queues the instance with its XML (awaited), then starts the upload without waiting for it.
    QCoro::Task<> send(qint64 formVersion, QString formName, qint64 formLinkId, QString xml, qint64 localId);
    int running() const { return int(_running.size()); }

signals:
    // One send ended: sent (and deleted from the device) or left queued.
    void finished(qint64 localId, bool sent);

private:
    QCoro::Task<> run(qint64 formVersion, QString formName, qint64 formLinkId, QString xml, qint64 localId);
    QSet<qint64> _running;
};
