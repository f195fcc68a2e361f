#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// The device's battery service: the charge as a whole percentage, or none when it is unknown.
class Battery {
public:
    virtual ~Battery() = default;
    virtual QCoro::Task<std::optional<int>> batteryLevel() = 0;

    static Battery& instance();
    // Replaces the service (tests); nullptr restores the system one.
    static void setInstance(std::unique_ptr<Battery> battery);
};

// Reads the operating system's figure: on Linux the first battery under the power-supply class
// directory; elsewhere the level is unknown.
class SystemBattery : public Battery {
public:
    explicit SystemBattery(QString powerSupplyDir = QStringLiteral("/sys/class/power_supply"));
    QCoro::Task<std::optional<int>> batteryLevel() override;
    std::optional<int> readLevel() const;

private:
    QString _dir;
};
