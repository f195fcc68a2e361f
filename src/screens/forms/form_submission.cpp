/*
 * Supports the submission of a form: it validates fields against a time limit, shows and closes
 * the notices about refused fields, captures widgets as PNG and sends finished forms in the
 * background. Refusal cards are kept in a process-wide table under the form's local id, so a later
 * step can close them. The background sender queues the instance, starts the upload without
 * waiting for it and reports the end through a signal.
 */
#include "screens/forms/form_submission.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/signal_wait.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "forms/fields/field_setup.h"
#include "records/form_instance.h"
#include "ui/overlay_notices.h"
#include "ui/shown_text.h"

#include <QBuffer>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

namespace {
// One validation racing the time limit; whichever ends first is read.
class ValidationRace : public QObject {
    Q_OBJECT
public:
    std::optional<ValidationResult> result;
    void finish(ValidationResult r) {
        result = std::move(r);
        emit done();
    }
signals:
    void done();
};

// Runs on after the time limit has passed, so it holds the field by shared ownership and the race
// by a QPointer; a result that comes too late is dropped.
QCoro::Task<> runValidation(std::shared_ptr<BaseField> field, QPointer<ValidationRace> race) {
    ValidationResult r = ValidationResult::valid();
    try {
        r = co_await FieldSetup::validateShown(field);
    } catch (...) {
        // A validation that fails outright does not pass.
        r = ValidationResult(false, field->displayName(), currentErrorText());
    }
    if (race)
        race->finish(std::move(r));
}

// Escaping comes before the line breaks are replaced, otherwise the inserted <br> would itself be
// escaped and shown as text.
QString escaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}
} // namespace

namespace FormSubmission {
QCoro::Task<ValidationResult> validateWithTimeout(std::shared_ptr<BaseField> field) {
    auto race = std::make_unique<ValidationRace>();
    QPointer<ValidationRace> guard(race.get());
    Guarded::start(runValidation(field, guard), QStringLiteral("validateField"));
    // A validation that ends without suspending has already emitted done, and waiting for the
    // signal then would last the whole time limit. The stored result is therefore checked first,
    // and read again after the wait to tell an answer from a timeout.
    if (!race->result)
        co_await nextSignal(race.get(), &ValidationRace::done, std::chrono::milliseconds(validationLimitMs));
    if (race->result)
        co_return *race->result;
    DebugLog::print(QStringLiteral("Validation of field %1 took too long").arg(field->realId));
    co_return ValidationResult(false, field->displayName(), tooSlowText);
}

// Returns null when there is no overlay, after logging the text. With field id "Name" and message
// "Required" the plain text is "Name", an empty line, then "Required"; without an id only the
// message is shown.
QWidget* showInvalidFieldNotice(const ValidationResult& result) {
    OverlayNotice notice;
    notice.text =
        result.fieldId.isEmpty() ? result.message : result.fieldId + QStringLiteral("\n\n") + result.message;
    notice.background = OverlayNotices::colorFor(NoticeKind::Error);
    notice.place = NoticePlace::Top;
    notice.textPixelSize = 15;
    auto* notices = OverlayNotices::instance();
    if (!notices) {
        DebugLog::print(QStringLiteral("Notice: ") + notice.text);
        return nullptr;
    }
    QWidget* box = notices->show(notice);
    // The title line bold at 20 over the message at 15, both white.
    QString html;
    if (!result.fieldId.isEmpty())
        html +=
            QStringLiteral("<span style=\"font-size:20px; font-weight:bold; color:white;\">%1</span><br><br>")
                .arg(escaped(TextClip::displayCut(result.fieldId)));
    html += QStringLiteral("<span style=\"font-size:15px; color:white;\">%1</span>")
                .arg(escaped(TextClip::displayCut(result.message)));
    // The label is recognised by its text, so this cut must give the same string the box displays;
    // otherwise no label matches and the plain text stays.
    const QString shown = TextClip::displayCut(notice.text);
    for (auto* label : box->findChildren<QLabel*>()) {
        if (label->text() == shown) {
            ShownText::markup(label, html);
            label->setObjectName(QStringLiteral("invalidFieldText"));
        }
    }
    if (auto* close = box->findChild<QToolButton*>(QStringLiteral("closeNotice")))
        close->setToolTip(QStringLiteral("Go to field"));
    // The name is set before the style sheet, whose selector matches on it.
    box->setObjectName(QStringLiteral("invalidFieldNotice"));
    box->setStyleSheet(QStringLiteral("#invalidFieldNotice { background: %1; border-radius: 6px; }")
                           .arg(notice.background.name(QColor::HexArgb)));
    return box;
}

void closeNotices(const QList<QPointer<QWidget>>& notices) {
    auto* overlay = OverlayNotices::instance();
    if (!overlay)
        return;
    for (const auto& notice : notices)
        overlay->close(notice);
}

namespace {
struct Refusal {
    QPointer<QWidget> card;
    const QObject* screen; // compared only, never followed
};
QHash<qint64, QList<Refusal>>& refusals() {
    static QHash<qint64, QList<Refusal>> cards;
    return cards;
}
} // namespace

// A null card is ignored, so the result of showInvalidFieldNotice can be passed on even when no
// notice was shown.
void keepRefusal(qint64 localId, QWidget* card, const QObject* screen) {
    if (card)
        refusals()[localId] << Refusal{card, screen};
}

// A null screen closes every card of the form; otherwise only the cards of that screen close and
// the others stay listed. With cards from screens A, A and B, passing A closes two and keeps one.
// Cards already destroyed are dropped from the list.
void closeRefusals(qint64 localId, const QObject* screen) {
    const auto found = refusals().find(localId);
    if (found == refusals().end())
        return;
    QList<QPointer<QWidget>> closing;
    QList<Refusal> kept;
    for (const Refusal& r : std::as_const(*found)) {
        if (!r.card)
            continue;
        if (!screen || r.screen == screen)
            closing << r.card;
        else
            kept << r;
    }
    if (kept.isEmpty())
        refusals().erase(found);
    else
        *found = kept;
    // Closing comes last, when the table is up to date and the iterator is no longer needed.
    closeNotices(closing);
}

void showErrorNotice(const QString& text) {
    OverlayNotice notice;
    notice.text = text;
    notice.background = OverlayNotices::colorFor(NoticeKind::Error);
    notice.icon = OverlayNotices::iconFor(NoticeKind::Error);
    notice.durationMs = 4000;
    OverlayNotices::showGlobal(notice);
}

void showNotification(const QString& text) {
    OverlayNotice notice;
    notice.text = text;
    notice.background = OverlayNotices::colorFor(NoticeKind::Info);
    notice.textColor = Qt::white;
    notice.textPixelSize = 14;
    notice.icon = QStringLiteral("cloud_upload");
    OverlayNotices::showGlobal(notice);
}

// Gives empty bytes for a null widget, a failed grab or a failed encoding. At a pixel ratio of 2,
// a 400 by 300 widget is grabbed as 800 by 600 pixels and scaled back to 400 by 300.
QByteArray capturePng(QWidget* widget) {
    if (!widget)
        return {};
    QPixmap picture = widget->grab();
    if (picture.isNull())
        return {};
    // One image pixel per logical pixel.
    if (picture.devicePixelRatio() != 1.0)
        picture = picture.scaled(widget->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        return {};
    return bytes;
}
} // namespace FormSubmission

BackgroundFormSender& BackgroundFormSender::instance() {
    static BackgroundFormSender sender;
    return sender;
}

// Ends once the upload has been started, not when it is over; the result arrives through finished.
// If queueing throws, nothing is sent and the id is not marked as running.
QCoro::Task<> BackgroundFormSender::send(qint64 formVersion, QString formName, qint64 formLinkId, QString xml,
                                         qint64 localId) {
    // The instance is queued with its XML before anything goes out: quitting now leaves it for the
    // next resend, never queued without its XML.
    const std::optional<QString> queuedXml = xml;
    co_await FormInstance::markQueued(localId, queuedXml, formLinkId);
    FormSubmission::showNotification(QStringLiteral("Enviando informacion en segundo plano..."));
    // Entered before the start, because a run that ends at once would otherwise remove the id
    // first and leave it marked as running.
    _running.insert(localId);
    Guarded::start(run(formVersion, formName, formLinkId, xml, localId),
                   QStringLiteral("sendFormNonBlocking"));
}

QCoro::Task<> BackgroundFormSender::run(qint64 formVersion, QString formName, qint64 formLinkId, QString xml,
                                        qint64 localId) {
    bool sent = false;
    try {
        const WebserviceResult result =
            co_await FormInstance::sendFormToServer(formVersion, formName, formLinkId, xml, localId);
        // An exception leaves sent false, so it is treated like a refusal by the server.
        sent = result.success;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error sending form %1: %2").arg(localId).arg(currentErrorText()));
    }
    if (sent) {
        try {
            // The local copy is deleted only after a successful send. A failed deletion is logged
            // and the form still counts as sent.
            co_await FormInstance::deleteFormFromDevice(localId);
        } catch (...) {
            DebugLog::print(
                QStringLiteral("Error deleting sent form %1: %2").arg(localId).arg(currentErrorText()));
        }
        FormSubmission::showNotification(QStringLiteral("El formulario %1 ha sido enviado").arg(formName));
    } else {
        FormSubmission::showNotification(
            QStringLiteral("El formulario %1 no fue enviado, pero esta en cola para su envio.")
                .arg(formName));
    }
    // Removed before the signal, so that a slot connected directly finds the form no longer
    // running.
    _running.remove(localId);
    emit finished(localId, sent);
}

#include "form_submission.moc"
