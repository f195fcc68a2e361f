#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// The camera's barcode scanner. The desktop has none: the barcode control only shows a notice.
class BarcodeScanner {
public:
    // The notice of a platform that cannot scan.
    static inline const QString unsupportedText =
        QStringLiteral("Los codigos de barra no estan soportados en Pelmo Windows");

    virtual ~BarcodeScanner() = default;
    virtual bool isSupported() const = 0;
    // The scanned text; none when the user gave up.
    virtual QCoro::Task<std::optional<QString>> scan() = 0;

    static BarcodeScanner& instance();
    // Replaces the scanner (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<BarcodeScanner> scanner);
};

class DesktopBarcodeScanner : public BarcodeScanner {
public:
    bool isSupported() const override { return false; }
    QCoro::Task<std::optional<QString>> scan() override;
};
