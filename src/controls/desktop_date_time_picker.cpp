#include "controls/desktop_date_time_picker.h"

#include "core/signal_wait.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLocale>
#include <QPointer>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {
// The program speaks Spanish, its pickers too, whatever the machine's language.
QLocale pickerLocale() {
    return QLocale(QLocale::Spanish, QLocale::Spain);
}

// A window-modal dialog with OK and Cancel around `content`.
QDialog* pickerDialog(QWidget* host, QWidget* content) {
    auto* dialog = new QDialog(host);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setLocale(pickerLocale());
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(content);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// Shows the dialog and waits until it closes; true when it was accepted. The dialog goes later.
QCoro::Task<bool> runDialog(QDialog* raw) {
    QPointer<QDialog> dialog = raw;
    auto accepted = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [accepted](int r) { *accepted = r == QDialog::Accepted; });
    dialog->open();
    co_await nextSignal(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return *accepted;
}
} // namespace

QCoro::Task<std::optional<QDate>> DesktopDateTimePicker::pickDate(QWidget* host, QDate initial, QDate first,
                                                                  QDate last) {
    auto* calendar = new QCalendarWidget;
    calendar->setLocale(pickerLocale());
    calendar->setDateRange(first, last);
    // Weeks start on Sunday, as in the agenda's month.
    calendar->setFirstDayOfWeek(Qt::Sunday);
    calendar->setSelectedDate(initial);
    QPointer<QCalendarWidget> view = calendar;
    const bool accepted = co_await runDialog(pickerDialog(host, calendar));
    if (!accepted || !view)
        co_return std::nullopt;
    co_return view->selectedDate();
}

QCoro::Task<std::optional<QTime>> DesktopDateTimePicker::pickTime(QWidget* host, QTime initial) {
    auto* edit = new QTimeEdit(initial);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    QPointer<QTimeEdit> view = edit;
    const bool accepted = co_await runDialog(pickerDialog(host, edit));
    if (!accepted || !view)
        co_return std::nullopt;
    co_return view->time();
}
