#pragma once
#include "net/webservice_helper.h"

#include <QCoro/QCoroTask>
#include <QString>

// The battery report sent after every position report.
class BatteryLevel {
public:
    static inline const QString entityName = QStringLiteral("BatteryLevelAndLocationServices");

    // personId, the level as a fraction (0.85 for 85 per cent, 1.0 when full), "1". Without a known
    // person nothing is sent; an unknown level raises.
    static QCoro::Task<WebserviceResult> sendBatteryLevelToServer();
    static QString recordText(qint64 personId, int levelPercent);
};
