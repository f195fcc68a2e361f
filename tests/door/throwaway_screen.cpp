// A throw-away screen that puts a whole server text on the window, and reads whole rows on the
// window's connection, by every way the door's check must see. Never built into the program: the
// door test runs scripts/shown-door on it and expects each marked line among its findings.
#include "records/social_group.h"
#include "records/table_handler.h"
#include "store/database_handler.h"
#include "store/sqlite_db.h"

#include <QAbstractTableModel>
#include <QLabel>
#include <QMetaObject>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include <functional>

namespace {
// A statement kept in a file-scope constant.
const QString kEveryProduct = QStringLiteral("SELECT * FROM products");

// A wrapper the screen hands its statement to.
QCoro::Task<QList<sql::Row>> readRows(QString statement) {
    return TableRows::query(std::move(statement)); // door: rows
}

class HeaderModel : public QAbstractTableModel {
public:
    QString serverName;
    int rowCount(const QModelIndex&) const override { return 1; }
    int columnCount(const QModelIndex&) const override { return 1; }
    QVariant data(const QModelIndex&, int) const override { return serverName; } // door: model
    QVariant headerData(int, Qt::Orientation, int) const override {
        return serverName; // door: model
    }
};
} // namespace

class ThrowawayScreen : public QWidget {
public:
    void show(const QString& serverText, sql::Database* db);
    QCoro::Task<> read();

private:
    QLabel* _label = new QLabel(this);
    QLabel* serverText = nullptr; // a pointer named like the text
};

void ThrowawayScreen::show(const QString& text, sql::Database* db) {
    const QString serverText = text;
    setWindowTitle(serverText);                                               // door: text
    _label->setText(serverText);                                              // door: text
    connect(this, &QObject::objectNameChanged, _label, &QLabel::setText);     // door: pointer
    _label->setProperty("text", serverText);                                  // door: text
    QMetaObject::invokeMethod(_label, "setText", Q_ARG(QString, serverText)); // door: invoked
    auto* tabs = new QTabWidget(this);
    tabs->addTab(new QWidget, serverText); // door: text
    auto* table = new QTableWidget(this);
    table->setHorizontalHeaderLabels({serverText}); // door: text
    auto* tree = new QTreeWidget(this);
    auto* item = new QTreeWidgetItem(tree);
    item->setText(0, serverText); // door: text
    auto* model = new QStandardItemModel(this);
    model->setHeaderData(0, Qt::Horizontal, serverText); // door: text
    model->setData(model->index(0, 0), serverText);      // door: text
    auto* log = new QTextEdit(this);
    log->append(serverText); // door: text
    auto* own = new HeaderModel;
    own->serverName = serverText;
    new QLabel(serverText, this); // door: text
    // Rows on the window's connection.
    db->query(QStringLiteral("SELECT name FROM pointsOfSales")); // door: rows
    const QString joined = QStringLiteral(
        "SELECT p.name, w.name FROM pointsOfSales p JOIN warehouses w ON w.serverId = p.serverId");
    db->query(joined); // door: rows
    const QString overText =
        QStringLiteral("SELECT trim(name), ifnull(code, ''), code || name FROM products");
    db->query(overText);                                                        // door: rows
    db->query(QStringLiteral("SELECT * FROM %1").arg(QStringLiteral("banks"))); // door: rows
    db->query(QStringLiteral("SELECT \"name\" FROM \"socialGroups\""));         // door: rows
}

QCoro::Task<> ThrowawayScreen::read() {
    const QList<sql::Row> all = co_await TableRows::query(kEveryProduct); // door: rows
    const QList<sql::Row> wrapped = co_await readRows(QStringLiteral("SELECT name FROM banks"));
    std::function<QCoro::Task<QList<sql::Row>>(QString, QVariantList)> stored =
        &TableRows::query;                                                            // door: rows
    auto* pointer = &TableRows::query;                                                // door: rows
    const QList<SocialGroup> groups = co_await SocialGroupsDatabaseHandler::getAll(); // door: rows
    (void)all, (void)wrapped, (void)stored, (void)pointer, (void)groups;
}
