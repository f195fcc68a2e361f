#pragma once
#include "screens/agenda/add_visit_activity.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class BaseField;
class PelmoCalendarField;
class PelmoDropdownField;
class PelmoTextField;
class QLabel;
class QVBoxLayout;

// The group tab: the server gives the visit to a member of a social group in a free time range
// of the chosen day and duration. Everything happens on the server; the store is not touched.
class AddGroupVisitActivity : public QWidget {
    Q_OBJECT
public:
    AddGroupVisitActivity(qint64 localId, AddVisitActivity::RefreshAgenda refresh,
                          AddVisitActivity::Register registerSave, QWidget* parent = nullptr);
    ~AddGroupVisitActivity() override;

    // The wait before the ranges are asked for (tests keep it).
    static inline int rangesDelayMs = 300;

    QCoro::Task<bool> addVisit();
    QCoro::Task<> createFields();
    // Waits, then asks the server for the free ranges of the chosen day, group and duration. An
    // answer that a later fetch overtook is dropped.
    QCoro::Task<> fetchAvailableTimeRanges();

    // "08:00:00-09:00:00" as shown ("08:00 - 09:00") and whether it starts on the hour.
    static QString rangeText(const QString& range);
    static bool startsOnTheHour(const QString& range);
    // The 32 durations: texts and minutes, joined by "&newline;".
    static QString durationItems();
    static QString durationValues();

    bool isLoading() const { return _loading; }
    bool rangesLoading() const { return _rangesLoading; }
    const QStringList& ranges() const { return _ranges; }
    const std::optional<QString>& selectedRange() const { return _selected; }
    bool rangeError() const { return _rangeError; }
    QString rangeErrorText() const { return _rangeErrorText; }
    // The range section as shown: one text per line.
    QStringList rangeSectionTexts() const;
    QList<QLabel*> rangeRows() const { return _rangeRows; }
    QLabel* infoBox() const { return _info; }
    void selectRange(const QString& range);
    int setupsFinished() const { return _setups; }
    int fetchesFinished() const { return _fetches; }
    int pushRefreshesFinished() const { return _pushRefreshes; }

    std::shared_ptr<PelmoDropdownField> pointOfSaleField;
    std::shared_ptr<PelmoTextField> descriptionField;
    std::shared_ptr<PelmoDropdownField> categoryField;
    std::shared_ptr<PelmoCalendarField> dateField;
    std::shared_ptr<PelmoDropdownField> socialGroupField;
    std::shared_ptr<PelmoDropdownField> durationField;

signals:
    void setupFinished();
    void rangesChanged();

private:
    void showContent();
    void showRanges();
    void startFetch();
    QCoro::Task<> refreshLists();

    qint64 _localId;
    AddVisitActivity::RefreshAgenda _refresh;
    bool _loading = false;
    bool _rangesLoading = false;
    QStringList _ranges;
    std::optional<QString> _selected;
    bool _rangeError = false;
    QString _rangeErrorText;
    int _rangeTag = 0;
    int _setups = 0;
    int _fetches = 0;
    int _pushRefreshes = 0;
    bool _quietFields = false;
    QVBoxLayout* _layout = nullptr;
    QWidget* _content = nullptr;
    QLabel* _info = nullptr;
    QVBoxLayout* _rangeBox = nullptr;
    QWidget* _rangeHolder = nullptr;
    QList<QLabel*> _rangeRows;
};
