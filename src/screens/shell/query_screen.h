#pragma once
#include <QWidget>

class QueryNotifier;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;

// The SQL console: runs any statement the user types on the local database and shows its rows.
// Statements, results and history live in the process-wide notifier, so they outlast the screen.
class QueryScreen : public QWidget {
    Q_OBJECT
public:
    explicit QueryScreen(QWidget* parent = nullptr);

    // The console's model for the whole run.
    static QueryNotifier* notifier();

    QPlainTextEdit* input() const { return _input; }
    QPushButton* executeButton() const { return _execute; }
    QPushButton* deleteButton() const { return _delete; }
    QPushButton* stopButton() const { return _stop; }
    // Shown after a text of several statements ("" otherwise).
    QString summaryText() const;
    bool isBusyShown() const;
    QComboBox* history() const { return _history; }
    QTableWidget* table() const { return _table; }
    // What the result area shows when it is not the table ("" while the table shows).
    QString resultText() const;

private:
    void rebuild();
    void execute();
    void pickHistory(int index);

    QPlainTextEdit* _input;
    QPushButton* _execute;
    QComboBox* _history;
    QPushButton* _delete;
    QPushButton* _stop;
    QLabel* _summary;
    QStackedWidget* _result;
    QLabel* _message;
    QTableWidget* _table;
    bool _rebuilding = false;
};
