#pragma once
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The emergency countdown: counts 5 down to 0 once a second and then starts the alert run,
// unless the user cancels first or sends at once. The run starts at most once per dialog.
class EmergencyDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int startCount = 5;

    // startRun starts the alert run without waiting for it.
    EmergencyDialog(std::function<void()> startRun, QWidget* parent = nullptr);
    ~EmergencyDialog() override;

    // Opens the dialog over the context's window; completes when the dialog has closed (not
    // when the alert run ends). Without startRun, the real alert run is started.
    static QCoro::Task<> showEmergencyDialog(QWidget* context, std::function<void()> startRun = {});

    int counter() const { return _counter; }
    bool isCounting() const { return _timer.isActive(); }
    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* sendNowButton() const { return _sendNow; }
    // Tests shorten the second.
    void setTickInterval(int ms) { _timer.setInterval(ms); }

signals:
    // The dialog has closed, or is going away without having closed.
    void closed();
    void counterChanged(int counter);

public slots:
    // Neither Escape nor the window's close ends the countdown: only its two buttons do.
    void reject() override {}

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void tick();
    void cancel();
    void sendNow();
    void redraw();

    std::function<void()> _startRun;
    QTimer _timer;
    int _counter = startCount;
    bool _handled = false;
    bool _started = false;
    bool _closedSignalled = false;
    QLabel* _count = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _sendNow = nullptr;
};
