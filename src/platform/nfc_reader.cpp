/*
 * Holds the process's replaceable NFC reader, at first the desktop one, which refuses to start a
 * scan but lets a stop succeed.
 */
#include "platform/nfc_reader.h"

#include "core/errors.h"

namespace {
std::unique_ptr<NfcReader>& current() {
    static std::unique_ptr<NfcReader> reader = std::make_unique<DesktopNfcReader>();
    return reader;
}
} // namespace

NfcReader& NfcReader::instance() {
    return *current();
}

void NfcReader::setInstance(std::unique_ptr<NfcReader> reader) {
    current() = reader ? std::move(reader) : std::make_unique<DesktopNfcReader>();
}

QCoro::Task<> DesktopNfcReader::startSession(TagHandler) {
    throw PelmoError(unavailableText);
    // Makes this a coroutine, so the error reaches the caller at the await.
    co_return;
}

QCoro::Task<> DesktopNfcReader::stopSession() {
    co_return;
}
