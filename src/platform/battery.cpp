/*
 * Finds the charge by walking the power-supply directory, where each supply is a subdirectory of
 * small text files, and keeps the replaceable process-wide service. The file reads run
 * synchronously inside batteryLevel, on the caller's thread.
 */
#include "platform/battery.h"

#include "core/file_gate.h"

#include <QDir>

namespace {
std::unique_ptr<Battery>& current() {
    static std::unique_ptr<Battery> battery = std::make_unique<SystemBattery>();
    return battery;
}

// An unreadable file gives an empty string, which readLevel treats like any other value that does
// not match.
QString readSmallFile(const QString& path) {
    // The kernel's files here tell no size: a page is the most one can hold.
    const std::optional<QByteArray> bytes = FileGate::read(path, 4096);
    // Trimming drops the newline that ends such a file; with it, "Battery\n" would fail the
    // comparison in readLevel.
    return bytes ? QString::fromLatin1(bytes->left(64)).trimmed() : QString();
}
} // namespace

Battery& Battery::instance() {
    return *current();
}

void Battery::setInstance(std::unique_ptr<Battery> battery) {
    current() = battery ? std::move(battery) : std::make_unique<SystemBattery>();
}

SystemBattery::SystemBattery(QString powerSupplyDir) : _dir(std::move(powerSupplyDir)) {}

QCoro::Task<std::optional<int>> SystemBattery::batteryLevel() {
    co_return readLevel();
}

std::optional<int> SystemBattery::readLevel() const {
#ifdef Q_OS_LINUX
    const QDir dir(_dir);
    // Mains adapters and peripherals (a mouse's battery has scope "Device") are not the machine's.
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString base = dir.filePath(name) + QLatin1Char('/');
        if (readSmallFile(base + QStringLiteral("type")) != QLatin1String("Battery"))
            continue;
        // Only an explicit "Device" excludes a supply, so one without a scope file stays a
        // candidate; "present" below works likewise.
        if (readSmallFile(base + QStringLiteral("scope")) == QLatin1String("Device"))
            continue;
        if (readSmallFile(base + QStringLiteral("present")) == QLatin1String("0"))
            continue;
        bool ok = false;
        const int level = readSmallFile(base + QStringLiteral("capacity")).toInt(&ok);
        // An empty text fails toInt and 101 fails the range; either way the next supply by name is
        // tried.
        if (ok && level >= 0 && level <= 100)
            return level;
    }
#endif
    return std::nullopt;
}
