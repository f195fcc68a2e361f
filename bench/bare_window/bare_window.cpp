// The reference of the start-up bench: a plain Qt Widgets program doing the same kind of first work
// as the program's login screen, with nothing else around it. It opens a SQLite file in its data
// folder (made with one row on the first start) and reads that row; builds a form of an SVG logo,
// a title and a prompt, two labelled line edits and a button; shows it in a window of the program's
// size and prints "Usable screen drawn" once the form has drawn, as the program does.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <sqlite3.h>

namespace {
QString readRow() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(folder);
    const QByteArray path = (folder + QStringLiteral("/bare_window.db")).toUtf8();
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
        sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT);"
                     "INSERT OR IGNORE INTO settings VALUES ('userEmail', 'laura@empresa.co');",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = 'userEmail'", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

class Logo : public QWidget {
public:
    explicit Logo(const QString& path, QWidget* parent) : QWidget(parent), _renderer(path) {
        const QSizeF natural = _renderer.defaultSize();
        const int height = 160;
        setFixedSize(natural.height() > 0 ? int(height * natural.width() / natural.height()) : height,
                     height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        _renderer.render(&p, QRectF(rect()));
    }

private:
    QSvgRenderer _renderer;
};

class Form : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (_drawn)
            return;
        _drawn = true;
        QTimer::singleShot(0, this, [] {
            std::fprintf(stderr, "Usable screen drawn\n");
            std::fflush(stderr);
        });
    }

private:
    bool _drawn = false;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString email = readRow();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pelmora"));
    auto* form = new Form(&window);
    auto* column = new QVBoxLayout(form);
    column->addStretch(1);
    column->addWidget(new Logo(QStringLiteral(LOGO_SVG), form), 0, Qt::AlignHCenter);
    column->addWidget(new QLabel(QStringLiteral("Bienvenido"), form), 0, Qt::AlignHCenter);
    column->addWidget(new QLabel(QStringLiteral("Por favor ingresa tus credenciales"), form), 0,
                      Qt::AlignHCenter);
    column->addWidget(new QLabel(QStringLiteral("Correo electronico"), form));
    auto* emailEdit = new QLineEdit(email, form);
    column->addWidget(emailEdit);
    column->addWidget(new QLabel(QStringLiteral("Contraseña"), form));
    auto* password = new QLineEdit(form);
    password->setEchoMode(QLineEdit::Password);
    column->addWidget(password);
    column->addWidget(new QPushButton(QStringLiteral("Iniciar"), form));
    column->addStretch(1);
    window.setCentralWidget(form);
    window.resize(1024, 720);
    window.show();
    return app.exec();
}
