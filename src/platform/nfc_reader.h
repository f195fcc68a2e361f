#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What the NFC controls use of a discovered tag: the identifier bytes of its NDEF data (none when
// the tag carries no NDEF identifier).
struct NfcTag {
    std::optional<QByteArray> ndefIdentifier;
};

// The device's NFC reader service. A tag scan calls the handler, on the event loop, for each tag
// it discovers until it is stopped.
class NfcReader {
public:
    using TagHandler = std::function<QCoro::Task<>(NfcTag)>;
    virtual ~NfcReader() = default;
    // Whether the machine has a reader at all.
    virtual bool isAvailable() const = 0;
    // Starts a tag scan; raises when the scan cannot start.
    virtual QCoro::Task<> startSession(TagHandler onDiscovered) = 0;
    // Stops the scan (nothing when none runs); raises when the reader refuses.
    virtual QCoro::Task<> stopSession() = 0;

    static NfcReader& instance();
    // Replaces the reader (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<NfcReader> reader);
};

// This desktop has no NFC reader: a scan cannot start and stopping does nothing.
class DesktopNfcReader : public NfcReader {
public:
    static inline const QString unavailableText = QStringLiteral("NFC is not available on this device.");
    bool isAvailable() const override { return false; }
    QCoro::Task<> startSession(TagHandler onDiscovered) override;
    QCoro::Task<> stopSession() override;
};
