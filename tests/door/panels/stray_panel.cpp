// A panel outside the window's folders: a QWidget's code is window code wherever it lives.
#include "records/table_handler.h"

#include <QLabel>

class StrayPanel : public QWidget {
public:
    QCoro::Task<> fill() {
        const QList<sql::Row> rows =
            co_await TableRows::query(QStringLiteral("SELECT name FROM warehouses")); // door: rows
        if (!rows.isEmpty())
            _name->setToolTip(rows.first().value(QStringLiteral("name")).toString()); // door: text
    }

private:
    QLabel* _name = new QLabel(this);
};
