/*
 * Runs a countdown on a repeating timer and ends it in one of two ways, cancelled or sent. The
 * buttons and the last tick lead to cancel or sendNow, where the first to set _handled wins and
 * later calls return at once. Both close through done, which emits closed; the destructor emits it
 * instead if done never ran. showEmergencyDialog ties this together for callers by opening a
 * dialog and awaiting that signal.
 */
#include "ui/emergency_dialog.h"

#include "core/guarded.h"
#include "core/signal_wait.h"
#include "sync/emergency.h"
#include "ui/plain_label.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

EmergencyDialog::EmergencyDialog(std::function<void()> startRun, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      _startRun(std::move(startRun)) {
    setModal(true);
    setWindowTitle(QStringLiteral("ALERTA DE EMERGENCIA"));
    setStyleSheet(QStringLiteral("EmergencyDialog { background: white; }"));

    auto* title = new PlainLabel(QStringLiteral("ALERTA DE EMERGENCIA"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: #F44336; font-weight: bold; font-size: 20pt;"));

    auto* text = new PlainLabel(QStringLiteral("Se enviará una alerta de emergencia en:"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);

    _count = new PlainLabel;
    _count->setObjectName(QStringLiteral("counter"));
    _count->setFixedSize(80, 80);
    _count->setAlignment(Qt::AlignCenter);
    _count->setStyleSheet(QStringLiteral(
        "background: #F44336; color: white; border-radius: 40px; font-size: 36pt; font-weight: bold;"));

    _progress = new QProgressBar;
    // The bar takes the counter as it is: full at 5, empty at 0.
    _progress->setRange(0, startCount);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(10);
    _progress->setStyleSheet(QStringLiteral(
        "QProgressBar { background: #E0E0E0; border: none; } QProgressBar::chunk { background: #F44336; }"));

    _cancel = new QPushButton(QStringLiteral("CANCELAR"));
    _cancel->setStyleSheet(QStringLiteral(
        "QPushButton { background: #E0E0E0; color: black; font-size: 16pt; border: none; padding: 10px; }"));
    _sendNow = new QPushButton(QStringLiteral("ENVIAR AHORA"));
    _sendNow->setStyleSheet(QStringLiteral("QPushButton { background: #F44336; color: white; font-weight: "
                                           "bold; font-size: 18pt; border: none; padding: 10px; }"));
    for (auto* b : {_cancel, _sendNow}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Push buttons in a QDialog are auto-default unless told otherwise; with both settings off
        // the dialog has no default button for Enter to trigger.
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(_count, 0, Qt::AlignHCenter);
    layout->addWidget(_progress);
    layout->addSpacing(8);
    layout->addWidget(_cancel);
    // With spacing at 16 this adds 8 - 16 = -8, leaving a gap of 8 between the buttons; the
    // addSpacing(8) above widens its gap to 24.
    layout->addSpacing(8 - layout->spacing());
    layout->addWidget(_sendNow);

    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &EmergencyDialog::tick);
    connect(_cancel, &QPushButton::clicked, this, &EmergencyDialog::cancel);
    connect(_sendNow, &QPushButton::clicked, this, &EmergencyDialog::sendNow);
    // Draws the initial 5 before the dialog is shown. The counterChanged emitted here comes before
    // a caller can connect to it.
    redraw();
}

void EmergencyDialog::redraw() {
    _count->setText(QString::number(_counter));
    _progress->setValue(_counter);
    emit counterChanged(_counter);
}

void EmergencyDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The countdown begins when the dialog is first drawn, and only then.
    if (!_started && !_handled) {
        _started = true;
        _timer.start();
    }
}

// Zero is shown for a whole interval before sending: from 5, the first five ticks show 4, 3, 2, 1
// and 0, and the sixth sends.
void EmergencyDialog::tick() {
    if (_counter > 0) {
        --_counter;
        redraw();
        return;
    }
    _timer.stop();
    sendNow();
}

void EmergencyDialog::cancel() {
    if (_handled)
        return;
    // Set before closing, so that a press or tick arriving meanwhile finds the outcome decided.
    _handled = true;
    _timer.stop();
    // Calls done directly because reject() is overridden to do nothing and would leave the dialog
    // open.
    done(QDialog::Rejected);
}

void EmergencyDialog::sendNow() {
    if (_handled)
        return;
    _handled = true;
    _timer.stop();
    // Closes through the overridden done, so closed is emitted before the run starts.
    accept();
    // The dialog still exists here even with WA_DeleteOnClose, which defers deletion to the event
    // loop.
    if (_startRun)
        _startRun();
}

void EmergencyDialog::closeEvent(QCloseEvent* event) {
    if (_handled)
        return QDialog::closeEvent(event);
    event->ignore();
}

void EmergencyDialog::done(int result) {
    _timer.stop();
    QDialog::done(result);
    // Emitted after QDialog::done, so listeners find the result set and the dialog hidden. The
    // flag keeps the destructor from emitting again.
    if (!_closedSignalled) {
        _closedSignalled = true;
        emit closed();
    }
}

EmergencyDialog::~EmergencyDialog() {
    _timer.stop();
    // Reached when, for instance, the parent window is destroyed with the dialog still open; the
    // signal lets a waiting showEmergencyDialog finish.
    if (!_closedSignalled) {
        _closedSignalled = true;
        emit closed();
    }
}

QCoro::Task<> EmergencyDialog::showEmergencyDialog(QWidget* context, std::function<void()> startRun) {
    if (!startRun)
        startRun = [] {
            Guarded::start(Emergency::sendAllEmergencyAlerts(), QStringLiteral("emergency alert"));
        };
    // A null context gives a dialog without a parent.
    QWidget* window = context ? context->window() : nullptr;
    QPointer<EmergencyDialog> dialog = new EmergencyDialog(std::move(startRun), window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Listening starts before the dialog opens, so that a close during open() is not missed.
    auto closing = nextSignal(dialog.data(), &EmergencyDialog::closed);
    dialog->open();
    // The dialog may already be deleted after this, so it is not touched again. The caller is not
    // told whether the alert was cancelled or sent.
    co_await closing;
}
