// A report page's JavaScript dialogs, shown as Qt shows them by default but with the page's texts
// cut for display: a script can hand alert() megabytes, or one letter with thousands of marks,
// and Qt would lay them out whole on the window's thread.
#include "core/text_clip.h"
#include "webview/report_page.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWebEngineView>

namespace {
// "Javascript Alert - <origin>", as Qt titles its own dialogs.
QString titleOf(const char* kind, const QUrl& origin) {
    return QStringLiteral("Javascript %1 - %2").arg(QLatin1String(kind), origin.toString());
}

// A message box over the page's view; held by a pointer, since the page (and the view) may go
// while it waits.
bool ask(ReportPage* page, QMessageBox::Icon icon, const char* kind, const QUrl& origin, const QString& msg,
         QMessageBox::StandardButtons buttons) {
    QPointer<QMessageBox> box =
        new QMessageBox(icon, TextClip::lineCut(titleOf(kind, origin)), TextClip::displayCut(msg), buttons,
                        QWebEngineView::forPage(page));
    box->setObjectName(QStringLiteral("reportDialog"));
    box->setTextFormat(Qt::PlainText);
    const int answer = box->exec();
    delete box;
    return answer == QMessageBox::Ok;
}
} // namespace

void ReportPage::javaScriptAlert(const QUrl& origin, const QString& msg) {
    ask(this, QMessageBox::Information, "Alert", origin, msg, QMessageBox::Ok);
}

bool ReportPage::javaScriptConfirm(const QUrl& origin, const QString& msg) {
    return ask(this, QMessageBox::Information, "Confirm", origin, msg, QMessageBox::Ok | QMessageBox::Cancel);
}

bool ReportPage::javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue,
                                  QString* result) {
    QPointer<QInputDialog> dialog = new QInputDialog(QWebEngineView::forPage(this));
    dialog->setObjectName(QStringLiteral("reportDialog"));
    dialog->setWindowTitle(TextClip::lineCut(titleOf("Prompt", origin)));
    dialog->setLabelText(TextClip::displayCut(msg));
    // The page's text is text: a label guesses markup from its first tag.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    // The answer box holds one line of what the page offers.
    dialog->setTextValue(TextClip::lineCut(defaultValue));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (accepted && dialog && result)
        *result = dialog->textValue();
    delete dialog;
    return accepted;
}
