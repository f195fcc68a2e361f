#pragma once
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// One name of the download list: its download (none for the names that only show their place)
// and the table whose rows the row-count panel counts.
struct DownloadEntity {
    using Progress = std::function<void(const QString&)>;
    QString name;
    // The entity's own download; empty for the names without one.
    std::function<QCoro::Task<>()> download;
    // Only for "Origenes de datos": every data source, reporting each stored definition.
    std::function<QCoro::Task<>(Progress)> downloadWithProgress;
    // The counted table; empty when the count comes from `count`.
    QString table;
    std::function<QCoro::Task<int>()> count;
};

// One line of the row-count panel.
struct RowCountItem {
    QString name;
    int count = 0;
    QString strDatasourceId; // empty for the fixed names
};

// One status line of a download: the entity reached and what became of it.
struct DownloadStatus {
    QString name;
    QString text;        // "", the error text, or the last data-source progress text
    bool failed = false; // its download raised
};

// The download of everything the company configured, one entity after the other, as the
// configuration screen shows it. Errors never stop the walk.
class InitialDownload : public QObject {
    Q_OBJECT
public:
    static inline const QString datasourcesName = QStringLiteral("Origenes de datos");
    static inline const QString peopleName = QStringLiteral("Personas");

    explicit InitialDownload(QObject* parent = nullptr);

    // The 31 names with the downloads of this build, in download order.
    static QList<DownloadEntity> defaultEntities();
    static QStringList entityNames();
    // Tests put their own downloads in.
    void setEntities(QList<DownloadEntity> entities) { _entities = std::move(entities); }
    const QList<DownloadEntity>& entities() const { return _entities; }

    // Every entity; only the named one; or only one data source (definition and rows). A start
    // while a download runs, this one or another, does nothing.
    QCoro::Task<> sync(QString specificEntity = {}, QString strDatasourceId = {});
    // Every name with its row count, then every data source with a table, sorted by name.
    QCoro::Task<QList<RowCountItem>> getEntityRowCounts();

    // "mm:ss", or "h:mm:ss" once an hour has passed.
    static QString elapsedText(qint64 ms);
    // Sorting of the panel: character codes, one by one.
    static bool nameLess(const QString& a, const QString& b);

    bool isSyncing() const { return _isSyncing; }
    bool syncStarted() const { return _syncStarted; }
    const QList<DownloadStatus>& entityStatus() const { return _entityStatus; }
    double progress() const { return _progress; }
    QString syncMessage() const { return _syncMessage; }
    bool hasErrors() const;
    bool showRowCounts() const { return _showRowCounts; }
    void setShowRowCounts(bool show);
    // Ends a running download after the entity it is on (a sign-out must not race it).
    void requestStop() { _stopRequested = true; }
    // The download that runs now, whichever screen started it (none when idle).
    static InitialDownload* running() { return _running; }
    // The download a configuration screen shows: the one a screen started that still runs (so a
    // screen opened again shows its progress), else a new one. Each screen releases what it got;
    // a download released while it runs goes on and goes when it has ended.
    static InitialDownload* forScreen();
    void release();

    // What the form engine offers the download (tests put their own in).
    static std::function<void()> clearFormulaCache;
    static std::function<int()> liveFieldCount;
    // Replaces the single data-source download (definition and rows) in tests; unset, the
    // data-source records' own download runs.
    static inline std::function<QCoro::Task<>(QString, DownloadEntity::Progress)>
        downloadContentOfOneDatasource;

signals:
    // Any of the state above changed.
    void changed();

private:
    void setStatus(const QString& name, const QString& text, bool failed);
    static QCoro::Task<int> dataSourceCount();
    void updateProgress(double done, int total);

    QList<DownloadEntity> _entities;
    bool _isSyncing = false;
    bool _syncStarted = false;
    QList<DownloadStatus> _entityStatus;
    double _progress = 0;
    QString _syncMessage;
    bool _showRowCounts = false;
    bool _stopRequested = false;
    bool _forScreens = false; // made by forScreen
    int _holders = 0;
    bool _released = false; // every holder let go while it ran
    static inline QPointer<InitialDownload> _running;
};
