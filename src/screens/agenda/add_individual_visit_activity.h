#pragma once
#include "screens/agenda/add_visit_activity.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class BaseField;
class PelmoCalendarField;
class PelmoDropdownField;
class PelmoTextField;
class QVBoxLayout;
class Visit;

// The individual tab: point of sale, comment, category, start, end and person as form-engine
// fields; the save completes the agenda's placeholder row and uploads it, or keeps it for the
// periodic upload when the server does not answer.
class AddIndividualVisitActivity : public QWidget {
    Q_OBJECT
public:
    AddIndividualVisitActivity(qint64 localId, AddVisitActivity::RefreshAgenda refresh,
                               AddVisitActivity::Register registerSave, QWidget* parent = nullptr);
    ~AddIndividualVisitActivity() override;

    // The save: true when the visit was created on the server or stored for a later upload.
    QCoro::Task<bool> addVisit();
    // Builds and initialises the six fields.
    QCoro::Task<> createFields();

    bool isLoading() const { return _loading; }
    int setupsFinished() const { return _setups; }
    int pushRefreshesFinished() const { return _pushRefreshes; }
    // The end-before-start refusal.
    static inline const QString endBeforeStartMessage =
        QStringLiteral("La finalización de la actividad no puede ser anterior a su inicio.");

    std::shared_ptr<PelmoDropdownField> pointOfSaleField;
    std::shared_ptr<PelmoTextField> descriptionField;
    std::shared_ptr<PelmoDropdownField> categoryField;
    std::shared_ptr<PelmoCalendarField> startField;
    std::shared_ptr<PelmoCalendarField> endField;
    std::shared_ptr<PelmoDropdownField> personField;

signals:
    void setupFinished();

private:
    void showContent();
    QCoro::Task<> refreshLists();
    QCoro::Task<bool> createVisitForAPerson(Visit visit);

    qint64 _localId;
    AddVisitActivity::RefreshAgenda _refresh;
    bool _loading = false;
    int _setups = 0;
    int _pushRefreshes = 0;
    QVBoxLayout* _layout = nullptr;
    QWidget* _content = nullptr;
};
