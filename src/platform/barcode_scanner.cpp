/*
 * Keeps one process-wide scanner, built on first use; the desktop one ends a scan at once without
 * a text.
 */
#include "platform/barcode_scanner.h"

namespace {
std::unique_ptr<BarcodeScanner>& current() {
    static std::unique_ptr<BarcodeScanner> scanner = std::make_unique<DesktopBarcodeScanner>();
    return scanner;
}
} // namespace

BarcodeScanner& BarcodeScanner::instance() {
    return *current();
}

// The previous scanner is destroyed here, so no reference from instance() may be used afterwards.
void BarcodeScanner::setInstance(std::unique_ptr<BarcodeScanner> scanner) {
    current() = scanner ? std::move(scanner) : std::make_unique<DesktopBarcodeScanner>();
}

QCoro::Task<std::optional<QString>> DesktopBarcodeScanner::scan() {
    co_return std::nullopt;
}
