#pragma once
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

class QLabel;
class QWidget;

// The bar at the bottom of the current screen in which a screen reports the failure of its own
// action. Messages are shown one after another, each for its time (4 s unless said otherwise).
class MessageBar : public QObject {
    Q_OBJECT
public:
    static constexpr QRgb defaultBackground = 0xFF323232;

    explicit MessageBar(QWidget* host);
    ~MessageBar() override;

    void show(const QString& text, const QColor& background = QColor::fromRgba(defaultBackground),
              int durationMs = 4000);
    // Shows on the main window's bar; without one the text is printed.
    static void showGlobal(const QString& text, const QColor& background = QColor::fromRgba(defaultBackground),
                           int durationMs = 4000);
    static MessageBar* instance();

    // The message on screen ("" when none) and how many wait behind it.
    QString currentText() const;
    QColor currentBackground() const;
    int waiting() const { return int(_queue.size()); }

signals:
    void messageShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Message {
        QString text;
        QColor background;
        int durationMs;
    };
    void showNext();
    void relayout();

    QWidget* _host;
    QPointer<QWidget> _bar;
    QLabel* _label = nullptr;
    QColor _background;
    QQueue<Message> _queue;
};
