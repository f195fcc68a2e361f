#pragma once
#include "controls/form_screen_opener.h"
#include "forms/base_field.h"
#include "forms/form_model.h"
#include "screens/forms/form_container.h"
#include "screens/forms/form_field_factory.h"
#include "ui/page_stack.h"

#include <QCoro/QCoroTask>
#include <QDomElement>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppBar;
class HandedTurns;
class LogoWithProgressCircle;
class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class PelmoTableField;

// The screens that follow one another when row screens replace each other: it ends when the last
// of them leaves the stack without being replaced.
class FormScreenChain : public QObject {
    Q_OBJECT
public:
    bool hasEnded() const { return _ended; }
    void end() {
        if (_ended)
            return;
        _ended = true;
        emit ended();
    }
signals:
    void ended();

private:
    bool _ended = false;
};

// The form-filling screen: a whole form instance (form mode) or one row of one of its table
// fields (row mode). It loads and recomputes the fields behind the loading view, shows one
// control per field, submits the form, moves between rows and runs the exit work on back.
class ShowForm : public QWidget, public BackGuard {
    Q_OBJECT
public:
    explicit ShowForm(ShowFormArgs args, QWidget* parent = nullptr);
    ~ShowForm() override;

    // --- seams for the suggested order ---
    // Called at initialisation step 1 of every form-mode screen (before the definition load).
    using FormModeStart = std::function<void(ShowForm*)>;
    static void setFormModeStartHook(FormModeStart hook);
    // One extra widget in the form-mode app bar, before the delete button.
    void setAppBarExtra(QWidget* widget);

    // --- services for callers outside the screen ---
    // At sign-in: every stored field state back in the registry (keys already live are kept).
    static QCoro::Task<> loadAllFormFields();
    static QCoro::Task<> createFormFieldsOfADatasourcedRow(std::shared_ptr<PelmoTableField> tableField,
                                                           int rowNumber);
    // The prefill `field` elements of a visit for one form (none when the visit has none).
    static QCoro::Task<QList<QDomElement>> getFieldsInFillInfo(qint64 visitId, qint64 originalFormId);

    // --- state ---
    const ShowFormArgs& args() const { return _args; }
    bool isRowMode() const { return bool(_args.tableField); }
    const std::optional<FormModel>& formModel() const { return _formModel; }
    bool isSubmitting() const { return _isSubmitting; }
    bool hasLoaded() const { return _loaded; }
    bool missingPerson() const { return _missingPerson; }
    FormContainer& container() { return _container; }
    void setChain(std::shared_ptr<FormScreenChain> chain) { _chain = std::move(chain); }
    const std::shared_ptr<FormScreenChain>& chain() const { return _chain; }

    // --- operations ---
    QCoro::Task<> initialise();
    QCoro::Task<> submitForm();
    QCoro::Task<bool> willPop() override;
    QCoro::Task<> onWillPop();
    QCoro::Task<> deleteForm();
    QCoro::Task<> captureAndShare();
    QCoro::Task<> nextRow();
    QCoro::Task<> previousRow();
    QCoro::Task<> addRow();
    QCoro::Task<> deleteRow();

    // --- row list rules ---
    // The row numbers of a `tableRows` text (empty text: none; a text that does not read: none).
    static QList<int> readRows(const QString& tableRowsText);
    static QString rowsText(const QList<int>& rows);
    static int rowAfter(const QList<int>& rows, int current);
    static int rowBefore(const QList<int>& rows, int current);
    struct Toolbar {
        bool add = false;
        bool arrows = false; // previous, position and next
        bool remove = false;
        QString position;
        bool operator==(const Toolbar&) const = default;
    };
    static Toolbar toolbarFor(const QList<int>& rows, const QString& currentRow, const QString& sql);

    // --- what the screen shows ---
    bool showsLoadingView() const;
    bool showsFields() const;
    QString shownProgressText() const;
    AppBar* appBar() const { return _bar; }
    AppBar* loadingBar() const { return _loadingBar; }
    QToolButton* sendButton() const { return _send; }
    QWidget* sendSpinner() const { return _spinner; }
    QToolButton* deleteButton() const { return _delete; }
    QWidget* rowToolbar() const { return _toolbar; }
    QToolButton* addRowButton() const { return _addRow; }
    QToolButton* previousRowButton() const { return _previous; }
    QToolButton* nextRowButton() const { return _next; }
    QToolButton* deleteRowButton() const { return _deleteRow; }
    QLabel* positionLabel() const { return _position; }
    QWidget* formBody() const { return _body; }
    QList<QWidget*> fieldControls() const { return _controls; }

signals:
    // The initialisation ended (the busy flag is down).
    void loadFinished();

private:
    QCoro::Task<> formLoad();
    QCoro::Task<> rowLoad();
    QCoro::Task<> refreshAfterMobileActions();
    QCoro::Task<> raiseEvent(QString event, QString parentFieldId, QString currentRow);
    QCoro::Task<> storeLoadedStates();
    // The edits made while the load handed the window a turn, made again in order now that it is
    // done (a later step of the load may have set their fields up over them), each field stored
    // with the load's states.
    QCoro::Task<> keepTurnEdits();
    // The form's fields and the fields of its tables' rows.
    QList<std::shared_ptr<BaseField>> loadedFields() const;
    // The states of the fields without a stored row once the definition has set them up, before
    // the prefill and the show event.
    void notePristineStates();
    QCoro::Task<> openRowScreen();
    QCoro::Task<> stepRow(bool forward);
    std::shared_ptr<PelmoTableField> table() const { return _args.tableField; }
    QString tableCurrentRow() const;

    void buildViews();
    void refreshView();
    QCoro::Task<> buildBody();
    // The controls deleted a group at a time behind the busy view, before the screen closes:
    // hidden and deleted at once, thousands of them would hold the window for seconds.
    QCoro::Task<> takeDownBody();
    // Closes the screen, its controls taken down first.
    QCoro::Task<> leave();
    // Puts one of the views (blank, busy, the fields) in front of the others.
    void showView(QWidget* view);
    void refreshSendButton();
    void refreshToolbar();
    void closeScreen();

    ShowFormArgs _args;
    std::optional<FormModel> _formModel;
    // The turns the load and the checks of a send hand the window.
    std::shared_ptr<HandedTurns> _turns;
    bool _isSubmitting = false;
    bool _loaded = false;
    bool _missingPerson = false;
    bool _loadFailed = false;
    bool _replaced = false;
    std::shared_ptr<FormScreenChain> _chain;
    FormContainer _container;
    FormFieldFactory _factory;

    QStackedLayout* _views = nullptr;
    QWidget* _blank = nullptr;
    AppBar* _loadingBar = nullptr;
    LogoWithProgressCircle* _busyView = nullptr;
    QWidget* _content = nullptr;
    QWidget* _shownView = nullptr;
    QPointer<QWidget> _contentFocus; // where the focus was in the fields when a view covered them
    AppBar* _bar = nullptr;
    QWidget* _extraHolder = nullptr;
    QToolButton* _send = nullptr;
    QWidget* _spinner = nullptr;
    QToolButton* _delete = nullptr;
    QWidget* _toolbar = nullptr;
    QToolButton* _addRow = nullptr;
    QToolButton* _previous = nullptr;
    QToolButton* _next = nullptr;
    QToolButton* _deleteRow = nullptr;
    QLabel* _position = nullptr;
    QVBoxLayout* _list = nullptr;
    QWidget* _body = nullptr;
    QList<QWidget*> _controls;
    enum class Body { unbuilt, building, built, gone };
    Body _bodyState = Body::unbuilt;
    bool _leaving = false; // the exit work of back runs or has run
    QHash<const BaseField*, std::pair<std::weak_ptr<BaseField>, OrderedJson::Object>> _pristine;
    std::shared_ptr<void> _visitHold; // the form's visit, held while the screen is open
};
