#pragma once
#include "records/form.h"
#include "records/form_instance.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class AppBar;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVBoxLayout;

// One form of the independent forms list: its name and description, and a green pill while it
// has unfinished instances. A tap on the name opens it; a press held on the row, or the row's
// right-click menu, asks to delete its drafts.
class IndependentFormRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int holdMs = 500;
    static inline const QString deleteMenuText = QStringLiteral("Borrar formulario");

    IndependentFormRow(const Form& form, QWidget* parent = nullptr);
    // How much of the form's name and of its description a row shows.
    static constexpr qsizetype rowKeep = 300;
    static constexpr qsizetype rowLines = 4;

    const Form& form() const { return _form; }
    // The unfinished instances are being counted (the row shows a spinner only).
    bool isCounting() const { return _counting; }
    int unfinishedCount() const { return _count; }
    // The pill, or nullptr while there is none; its text is the count, or "" for the hourglass.
    QWidget* pill() const { return _pill; }
    QString pillText() const;
    QWidget* nameArea() const { return _nameArea; }

    // What a tap on the name and a long press do (tests call them too).
    void tap() { emit tapped(); }
    void longPress() { emit longPressed(); }

signals:
    void tapped();
    void longPressed();
    void counted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QCoro::Task<> count();
    void showCount(int count);
    void startHold(const QPoint& globalPos);
    // True when the release ends a press that had not turned into a long press.
    bool endHold();

    Form _form;
    bool _counting = true;
    int _count = 0;
    QStackedLayout* _views = nullptr;
    QWidget* _nameArea = nullptr;
    QWidget* _pill = nullptr;
    QLabel* _pillLabel = nullptr;
    QTimer* _hold = nullptr;
    bool _held = false;
    QPoint _pressedAt;
};

// "Formularios": the published forms the user may fill outside any visit, with a search in the
// title bar. Opening a form puts the form screen in this screen's place.
class IndependentForms : public QWidget {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Formularios");
    static inline const QString searchHint = QStringLiteral("Buscar formularios...");
    static inline const QString noFormsText = QStringLiteral("No hay formularios disponibles");
    static inline const QString deleteTitle = QStringLiteral("Borrar formulario");
    static inline const QString deleteText = QStringLiteral("Esta seguro que desea borrar este formulario");

    explicit IndependentForms(QWidget* parent = nullptr);
    ~IndependentForms() override;

    // Reads the list (a load overtaken by a newer one that has already finished changes nothing).
    QCoro::Task<> loadData();
    // Opens the form's unfinished instance, or a new one, in the form screen.
    QCoro::Task<> showForm(Form form);
    // Asks, then deletes the form's unsent drafts and reads the list again.
    QCoro::Task<> deleteForm(Form form);

    // The forms in the order the Parts give: code unit by code unit, case-sensitive.
    static void sortByName(QList<Form>& forms);
    // The forms whose name holds the text, ignoring case; sorted.
    static QList<Form> filterForms(const QList<Form>& forms, const QString& text);

    // What the screen shows.
    bool isLoading() const { return _loading; }
    bool isSearching() const { return _searching; }
    bool isOpening() const { return _opening; }
    const QList<Form>& allForms() const { return _allForms; }
    const QList<Form>& shownForms() const { return _shownForms; }
    QList<IndependentFormRow*> rows() const;
    IndependentFormRow* row(const QString& formName) const;
    // The centred text of an empty list ("" while a list or the spinner shows).
    QString emptyText() const;
    QString searchText() const;
    void setSearchText(const QString& text);
    QLineEdit* searchBox() const { return _search; }
    QToolButton* searchButton() const { return _searchButton; }
    AppBar* appBar() const { return _bar; }
    int loadsApplied() const { return _loadsApplied; }

    // The search button: searching on, or off with the text emptied.
    void toggleSearch();

signals:
    // The list on screen was rebuilt.
    void listRebuilt();

private:
    void filterFromSearch();
    void rebuildList();
    void onFormPush(const QString& item);
    QCoro::Task<bool> confirmDelete();
    static void updateLocation(const FormInstance& instance);

    QList<Form> _allForms;
    QList<Form> _shownForms;
    bool _loading = true;
    QString _lastFormPush;
    bool _searching = false;
    bool _opening = false;
    quint64 _loadGeneration = 0;
    quint64 _appliedGeneration = 0;
    int _loadsApplied = 0;

    AppBar* _bar = nullptr;
    QLineEdit* _search = nullptr;
    QToolButton* _searchButton = nullptr;
    QStackedLayout* _body = nullptr;
    QLabel* _empty = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    int _formStream = 0;
    int _connectedStream = 0;
};
