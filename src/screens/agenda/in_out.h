#pragma once
#include "forms/field_key.h"
#include "records/attendance.h"
#include "records/form.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class AppBar;
class PelmoDropdownField;
class PelmoPictureField;
class PelmoTextField;
class QAbstractButton;
class QVBoxLayout;

// The attendance report ("In and Out"): the statuses that may follow the current one, a comment,
// the social group to share it with; sent, remembered as the current status, then back home.
class InOut : public QWidget {
    Q_OBJECT
public:
    explicit InOut(std::optional<Attendance> attendance, QWidget* parent = nullptr);

    // Builds the four fields again; `keepComment` (a comment being typed) survives the rebuild.
    QCoro::Task<> createFields(std::optional<QString> keepComment = std::nullopt);
    QCoro::Task<> addInOut();
    QCoro::Task<> confirmResetInOutStatus();
    QWidget* lastInAndOutReported();
    void handlePictureImageUpdate();

    // The parent form of the fields built in code (every id -1).
    static Form blankForm();

    // What the screen holds and shows.
    std::shared_ptr<PelmoDropdownField> statusField() const { return _statusField; }
    std::shared_ptr<PelmoTextField> commentField() const { return _commentField; }
    std::shared_ptr<PelmoDropdownField> socialGroupField() const { return _socialGroupField; }
    std::shared_ptr<PelmoPictureField> picturesField() const { return _picturesField; }
    const std::optional<Attendance>& attendance() const { return _attendance; }
    bool isSending() const { return _sending; }
    bool isLoading() const { return _loading; }
    bool hasStatuses() const { return _hasStatuses; }
    bool isLastStatus() const { return _lastStatus; }
    qint64 currentStatusId() const { return _currentStatusId; }
    QString currentStatusName() const { return _currentStatusName; }
    QString currentStatusTime() const { return _currentStatusTime; }
    QAbstractButton* uploadButton() const;
    QAbstractButton* resetButton() const;
    QWidget* lastReportBox() const;
    const QStringList& shownMessages() const { return _messages; }

signals:
    void fieldsBuilt();
    void reportHandled();

private:
    void rebuild();
    void leaveToHome();
    void showMessage(const QString& text);

    std::optional<Attendance> _attendance;
    QMap<QString, FieldKey> _fieldKeys;
    std::shared_ptr<PelmoDropdownField> _statusField;
    std::shared_ptr<PelmoTextField> _commentField;
    std::shared_ptr<PelmoDropdownField> _socialGroupField;
    std::shared_ptr<PelmoPictureField> _picturesField;
    bool _sending = false;
    bool _loading = false;
    bool _hasStatuses = true;
    bool _lastStatus = false;
    QString _currentStatusName;
    qint64 _currentStatusId = -1;
    QString _currentStatusTime;
    QString _lastInOutToken;
    int _buildGeneration = 0;
    QStringList _messages;

    AppBar* _bar = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _contentLayout = nullptr;
    QWidget* _body = nullptr;
};
