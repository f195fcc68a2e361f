#pragma once
#include <QString>

// A short statement whose compile doubles with each level: every level reads the one below twice,
// and NOT MATERIALIZED makes SQLite copy it in each place.
inline QString cteChain(int levels) {
    QString text = "WITH a0 AS NOT MATERIALIZED (SELECT 1 AS x)";
    for (int i = 1; i <= levels; ++i)
        text += QString(", a%1 AS NOT MATERIALIZED (SELECT (SELECT x FROM a%2)+(SELECT x FROM a%2) AS x)")
                    .arg(i)
                    .arg(i - 1);
    return text + QString(" SELECT x FROM a%1").arg(levels);
}
