/*
 * Reads an NFC tag's NDEF identifier into the field as hexadecimal text and shows whether a read
 * is running. The header's action button starts capture(), which probes the reader with a short
 * session, then sets the flag, starts the timer and opens the real session. The tag handler
 * onTag() ends a capture by storing the value and stopping the session; a failed start is undone
 * in capture() itself. Flag and value live in the field's live map, and refreshBody() draws from
 * them. The coroutines hold the control by QPointer, because it may be destroyed while they wait.
 */
#include "controls/nfc_widget.h"

#include "controls/code_header.h"
#include "controls/code_icons.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/signal_wait.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kValue = QStringLiteral("nfcValue");
const QString kCapturing = QStringLiteral("isCapturingNfc");
} // namespace

NfcWidget::NfcWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::nfc, parent) {
    // No read runs for a control that has just been made, whatever the stored state says.
    this->field().calculatedProperties.set(kCapturing, QStringLiteral("0"));
    _timeout = new QTimer(this);
    _timeout->setSingleShot(true);
    _timeout->setInterval(captureTimeoutMs);
    // The timer is a child of the control and the control is the connection's context, so this
    // cannot run after destruction. The capturing() test spares a redraw when the read has already
    // ended.
    connect(_timeout, &QTimer::timeout, this, [this] {
        if (capturing())
            setCapturing(false);
    });
    start();
    // A machine without a reader stays silent until the user asks for a read.
    if (NfcReader::instance().isAvailable())
        Guarded::start(
            [](QPointer<NfcWidget> self) -> QCoro::Task<> { co_await checkNfcPermission(self); }(this),
            QStringLiteral("NFC probe"));
}

// The session belongs to the one shared NfcReader, not to the control, so destruction has to ask
// for its end. A tag that still arrives finds a null QPointer in onTag() and is dropped.
NfcWidget::~NfcWidget() {
    Guarded::start(NfcReader::instance().stopSession(), QStringLiteral("NFC stop"));
}

// Bytes 04 A2 0F give "04a20f": the leading zero of a byte is kept, and no bytes give an empty
// text.
QString NfcWidget::bytesToHexString(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

bool NfcWidget::capturing() const {
    return live(kCapturing) == QLatin1String("1");
}

void NfcWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->addSpacing(8);
    _header = new CodeHeader(parent);
    connect(_header, &CodeHeader::clearClicked, this, [this] { write(kValue, QString()); });
    connect(_header, &CodeHeader::actionClicked, this,
            [this] { Guarded::start(capture(QPointer<NfcWidget>(this)), QStringLiteral("NFC capture")); });
    body->addWidget(_header);
    // The running bar and the divider take turns in the same place: refreshBody() shows exactly
    // one of them, depending on the flag.
    _bar = makeRunningBar(parent, 1);
    body->addWidget(_bar);
    _divider = makeCodeDivider(parent);
    body->addWidget(_divider);
    body->addWidget(makePanel(parent));
    _value = new PlainLabel(parent);
    _value->setObjectName(QStringLiteral("nfcValue"));
    _value->setWordWrap(true);
    body->addWidget(_value);
}

void NfcWidget::refreshBody() {
    const QColor color = textColor();
    const QString value = live(kValue);
    _header->update(live(QStringLiteral("label")), color, inTable(), !value.isEmpty(), CodeIcons::nfc(color));
    const bool running = capturing();
    _bar->setVisible(running);
    colourRunningBar(_bar, color);
    _divider->setVisible(!running);
    _value->setVisible(!value.isEmpty());
    styleText(_value, QStringLiteral("NFC ID: ") + value, color);
}

void NfcWidget::setCapturing(bool on) {
    field().calculatedProperties.set(kCapturing, on ? QStringLiteral("1") : QStringLiteral("0"));
    refresh();
}

// Restarting the one timer drops the time-out of an earlier capture.
void NfcWidget::startNfcTimeout() {
    _timeout->start();
}

QCoro::Task<bool> NfcWidget::showDialog(QPointer<NfcWidget> self, QString title, QString text) {
    if (!self)
        co_return false;
    QPointer<QMessageBox> box = new QMessageBox(self->window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(TextClip::displayCut(title));
    box->setTextFormat(Qt::PlainText);
    box->setText(TextClip::displayCut(text));
    box->setIcon(QMessageBox::NoIcon);
    QPointer<QPushButton> ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    // The answer is held outside the box, so it can still be read after WA_DeleteOnClose has
    // destroyed the box.
    auto okPressed = std::make_shared<bool>(false);
    QObject::connect(ok, &QPushButton::clicked, box, [okPressed] { *okPressed = true; });
    box->open();
    co_await nextSignal(box.data(), &QMessageBox::finished);
    co_return *okPressed;
}

QCoro::Task<bool> NfcWidget::checkNfcPermission(QPointer<NfcWidget> self) {
    NfcReader& reader = NfcReader::instance();
    // C++ allows no co_await inside a catch block, so the failure is noted here and the dialog is
    // shown after it.
    bool failed = false;
    try {
        NfcReader::TagHandler ignore = [](NfcTag) -> QCoro::Task<> { co_return; };
        co_await reader.startSession(ignore);
        co_await reader.stopSession();
    } catch (...) {
        failed = true;
    }
    if (!failed)
        co_return true;
    // "OK" counts as permission to go on: capture() then tries a real session, and if that fails
    // too the user gets its error text.
    co_return co_await showDialog(self, permissionTitle, permissionText);
}

QCoro::Task<> NfcWidget::capture(QPointer<NfcWidget> self) {
    const bool permitted = co_await checkNfcPermission(self);
    if (!permitted || !self)
        co_return;
    bool failed = false;
    QString error;
    try {
        // The flag and the timer come before the session starts. A tag delivered during the start
        // clears both in onTag(); setting them afterwards would leave the control marked as
        // reading.
        self->setCapturing(true);
        self->startNfcTimeout();
        NfcReader::TagHandler handler = [self](NfcTag tag) { return onTag(self, std::move(tag)); };
        co_await NfcReader::instance().startSession(handler);
    } catch (...) {
        failed = true;
        error = currentErrorText();
    }
    // After a successful start there is nothing to undo: the tag or the time-out ends the capture.
    if (!failed || !self)
        co_return;
    self->_timeout->stop();
    self->setCapturing(false);
    co_await showDialog(self, errorTitle, errorPrefix + error);
}

QCoro::Task<> NfcWidget::onTag(QPointer<NfcWidget> self, NfcTag tag) {
    if (!self)
        co_return;
    if (!tag.ndefIdentifier) {
        // Nothing is stored; the capture runs on until its time-out.
        DebugLog::print(QStringLiteral("NFC tag without an NDEF identifier"));
        co_return;
    }
    const QString text = bytesToHexString(*tag.ndefIdentifier);
    self->_timeout->stop();
    // Set directly rather than through setCapturing(), which would refresh before the new value is
    // written.
    self->field().calculatedProperties.set(kCapturing, QStringLiteral("0"));
    self->write(kValue, text);
    self->refresh();
    // Nothing of the control is used after this wait, so it may be destroyed during it.
    co_await NfcReader::instance().stopSession();
}
