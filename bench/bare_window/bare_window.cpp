// The reference of the start-up bench: a bare Qt Widgets window with a caption, which prints
// "First frame drawn" once it has drawn, as the program does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPaintEvent>
#include <QTimer>
#include <cstdio>

namespace {
class Window : public QMainWindow {
protected:
    void paintEvent(QPaintEvent* event) override {
        QMainWindow::paintEvent(event);
        if (_drawn)
            return;
        _drawn = true;
        QTimer::singleShot(0, this, [] {
            std::fprintf(stderr, "First frame drawn\n");
            std::fflush(stderr);
        });
    }

private:
    bool _drawn = false;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("Pelmora"));
    window.setCentralWidget(new QLabel(QStringLiteral("Bienvenido"), &window));
    window.resize(1024, 720);
    window.show();
    return app.exec();
}
