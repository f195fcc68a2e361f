#pragma once
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AppBar;
class QVBoxLayout;

// How many records of each upload kind wait to be sent, a row a kind, with a tap to send one
// kind now.
class PendingItemsToSend : public QWidget {
    Q_OBJECT
public:
    // Tests put their own uploads (by kind) and push-link state in place of the real ones.
    static inline QHash<QString, std::function<QCoro::Task<>()>> uploads;
    static inline std::function<bool()> pushLinkConnected;

    explicit PendingItemsToSend(QWidget* parent = nullptr);

    QCoro::Task<> loadPendingItemsCount();
    QCoro::Task<> syncSpecificType(QString kind);
    int count(const QString& kind) const { return _counts.value(kind); }
    bool isSending(const QString& kind) const { return _sending.contains(kind); }
    // Rebuilds the bar's colour (call on each push-link event).
    void refreshBar();
    // Tests shorten the pause before the recount.
    static inline int recountDelayMs = 2000;

    static QCoro::Task<QHash<QString, int>> countAll();

    // What the screen says of a visit made on the device that the server has not taken while work
    // of it waits on the device, or that the server refused; `refusal` is the server's answer to
    // its last upload, if any.
    static QString waitingVisitText(const QString& description, const QString& start,
                                    const std::optional<QString>& refusal, bool withWork);
    const QStringList& waitingVisitTexts() const { return _waitingTexts; }

signals:
    void countsChanged();

private:
    void rebuildRows();
    void rebuildWaiting();

    AppBar* _bar;
    QVBoxLayout* _rows;
    QVBoxLayout* _waiting;
    QStringList _waitingTexts;
    QHash<QString, int> _counts;
    QSet<QString> _sending;
    // Loads may overtake each other: one shows only when none started after it has shown.
    quint64 _loadsStarted = 0;
    quint64 _loadShown = 0;
};
