#pragma once
#include "controls/field_control.h"

#include "platform/nfc_reader.h"

#include <QPointer>

class CodeHeader;
class QLabel;
class QProgressBar;
class QFrame;
class QTimer;

// The control of an NFC field: the NFC button reads a tag's identifier into `nfcValue` as
// lower-case hexadecimal. `isCapturingNfc` is a live-map flag of the control ("1" while a read
// runs), never stored. A capture ends with a tag, a failed start or its 30 s time-out; the control
// keeps one timer, so a new capture restarts it and an earlier time-out cannot end it.
class NfcWidget : public FieldControl {
    Q_OBJECT
public:
    static constexpr int captureTimeoutMs = 30000;
    static inline const QString permissionTitle = QStringLiteral("NFC Permission Denied");
    static inline const QString permissionText =
        QStringLiteral("Please enable NFC permission in the device settings.");
    static inline const QString errorTitle = QStringLiteral("Error");
    static inline const QString errorPrefix = QStringLiteral("Ocurrio un error al leer el tag de NFC: ");

    NfcWidget(std::shared_ptr<BaseField> field, bool inTable = false, QWidget* parent = nullptr);
    ~NfcWidget() override;

    // Each byte as two lower-case hexadecimal digits, joined without a separator.
    static QString bytesToHexString(const QByteArray& bytes);

    CodeHeader* header() const { return _header; }
    QLabel* valueLabel() const { return _value; }
    QProgressBar* runningBar() const { return _bar; }
    QTimer* timeoutTimer() const { return _timeout; }
    bool capturing() const;

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    void setCapturing(bool on);
    // The reader probe: starts and stops a scan; on failure the permission dialog. False when
    // the dialog was closed without "OK" (or the control went away).
    static QCoro::Task<bool> checkNfcPermission(QPointer<NfcWidget> self);
    static QCoro::Task<> capture(QPointer<NfcWidget> self);
    static QCoro::Task<> onTag(QPointer<NfcWidget> self, NfcTag tag);
    // Shows a dialog with one "OK" button; true when "OK" closed it.
    static QCoro::Task<bool> showDialog(QPointer<NfcWidget> self, QString title, QString text);
    void startNfcTimeout();

    CodeHeader* _header = nullptr;
    QProgressBar* _bar = nullptr;
    QFrame* _divider = nullptr;
    QLabel* _value = nullptr;
    QTimer* _timeout = nullptr;
};
