#pragma once
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <functional>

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
    static void showGlobal(const QString& text,
                           const QColor& background = QColor::fromRgba(defaultBackground),
                           int durationMs = 4000);
    // A message with a text button at its right; pressing it runs the action and closes the message.
    void showWithAction(const QString& text, const QString& actionLabel, std::function<void()> action,
                        int durationMs = 4000);
    static void showGlobalWithAction(const QString& text, const QString& actionLabel,
                                     std::function<void()> action, int durationMs = 4000);
    // A refused permission: the text with a "SETTINGS" action that opens the program's settings page.
    static void showGlobalWithSettings(const QString& text);
    static MessageBar* instance();

    // The message on screen ("" when none) and how many wait behind it.
    QString currentText() const;
    QColor currentBackground() const;
    // The label of the current message's action ("" when it has none).
    QString currentActionLabel() const;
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
        QString actionLabel = {};
        std::function<void()> action = {};
    };
    void showNext();
    void relayout();

    QWidget* _host;
    QPointer<QWidget> _bar;
    QLabel* _label = nullptr;
    QString _actionLabel;
    QColor _background;
    QQueue<Message> _queue;
};
