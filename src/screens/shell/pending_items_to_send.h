#pragma once
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>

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

signals:
    void countsChanged();

private:
    void rebuildRows();

    AppBar* _bar;
    QVBoxLayout* _rows;
    QHash<QString, int> _counts;
    QSet<QString> _sending;
    // Loads may overtake each other: one shows only when none started after it has shown.
    quint64 _loadsStarted = 0;
    quint64 _loadShown = 0;
};
