/*
 * Builds the SQL console and redraws it from the shared QueryNotifier, which holds the history,
 * the loading state and the last outcome. Execute and a pick from the history only start a query
 * there; the notifier's changed signal then runs rebuild(), which shows one of three stacked
 * pages: busy, message or table. The screen decides nothing from results of its own, so one opened
 * later shows the same state.
 */
#include "screens/shell/query_screen.h"

#include "core/guarded.h"
#include "core/text_clip.h"
#include "store/color_helper.h"
#include "store/query_notifier.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Made at the first call and owned by the application object. The QPointer turns null when the
// application deletes the notifier, so a call under a later application object makes a new one
// instead of returning a dangling pointer.
QueryNotifier* QueryScreen::notifier() {
    static QPointer<QueryNotifier> shared;
    if (!shared)
        shared = new QueryNotifier(qApp);
    return shared;
}

QueryScreen::QueryScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QueryScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new AppBar(QStringLiteral("SQL Query Executor"), this);
    bar->setBackground(ColorHelper::companyColor());
    outer->addWidget(bar);

    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(8, 12, 8, 8);
    _input = new QPlainTextEdit;
    _input->setObjectName(QStringLiteral("queryInput"));
    _input->setPlaceholderText(QStringLiteral("Enter SQL Query"));
    // Seven text lines plus 12 pixels: a line spacing of 16 gives 7 * 16 + 12 = 124.
    _input->setFixedHeight(_input->fontMetrics().lineSpacing() * 7 + 12);
    inputRow->addWidget(_input, 1);
    auto* clear = new QToolButton;
    clear->setObjectName(QStringLiteral("clearQuery"));
    clear->setIcon(Theme::icon(QStringLiteral("icons/close")));
    clear->setToolTip(QStringLiteral("Limpiar"));
    connect(clear, &QToolButton::clicked, _input, &QPlainTextEdit::clear);
    inputRow->addWidget(clear, 0, Qt::AlignTop);
    outer->addLayout(inputRow);

    _execute = new QPushButton(QStringLiteral("Execute"));
    _execute->setStyleSheet(QStringLiteral("background: #4CAF50; color: white; padding: 6px;"));
    connect(_execute, &QPushButton::clicked, this, &QueryScreen::execute);
    outer->addWidget(_execute, 0, Qt::AlignHCenter);

    auto* historyRow = new QHBoxLayout;
    _history = new QComboBox;
    _history->setObjectName(QStringLiteral("queryHistory"));
    _history->setPlaceholderText(QStringLiteral("Previous Queries"));
    _history->setFixedWidth(200);
    // activated comes only from a user's choice, even of the entry already selected, so picking
    // the current query again reruns it and refilling the list runs nothing.
    connect(_history, &QComboBox::activated, this, &QueryScreen::pickHistory);
    historyRow->addStretch(1);
    historyRow->addWidget(_history);
    historyRow->addStretch(1);
    _delete = new QPushButton(QStringLiteral("Delete"));
    _delete->setStyleSheet(QStringLiteral("QPushButton { background: #F44336; color: white; padding: 6px; } "
                                          "QPushButton:disabled { background: #E0E0E0; color: #9E9E9E; }"));
    // deleteQuery() is told no query, so rebuild() enables this button only while the notifier has
    // a current one.
    connect(_delete, &QPushButton::clicked, this, [] { notifier()->deleteQuery(); });
    historyRow->addWidget(_delete);
    historyRow->addStretch(1);
    outer->addLayout(historyRow);

    _result = new QStackedWidget;
    auto* busyPage = new QWidget;
    busyPage->setObjectName(QStringLiteral("queryBusy"));
    auto* busyLayout = new QVBoxLayout(busyPage);
    busyLayout->addStretch(1);
    busyLayout->addWidget(new ProgressCircle(36, 4, QColor::fromRgba(Theme::primaryBlue), busyPage), 0,
                          Qt::AlignCenter);
    // A long statement can be stopped; the window stays usable while it runs.
    _stop = new QPushButton(QStringLiteral("Detener"));
    _stop->setObjectName(QStringLiteral("stopQuery"));
    _stop->setStyleSheet(QStringLiteral("background: #F44336; color: white; padding: 6px;"));
    connect(_stop, &QPushButton::clicked, this, [] { notifier()->stop(); });
    busyLayout->addWidget(_stop, 0, Qt::AlignCenter);
    busyLayout->addStretch(1);
    _summary = new PlainLabel;
    _summary->setObjectName(QStringLiteral("querySummary"));
    _summary->setAlignment(Qt::AlignCenter);
    _summary->setWordWrap(true);
    _summary->hide();
    outer->addWidget(_summary);
    _message = new PlainLabel;
    _message->setObjectName(QStringLiteral("queryMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _table = new QTableWidget;
    _table->setObjectName(QStringLiteral("queryResult"));
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->verticalHeader()->hide();
    // The busy page must go in first: rebuild() and isBusyShown() know it by index 0, the other
    // two by pointer.
    _result->addWidget(busyPage);
    _result->addWidget(_message);
    _result->addWidget(_table);
    outer->addWidget(_result, 1);

    // With this as receiver the connection ends with the screen, while the notifier lives on. The
    // direct rebuild() after it shows a query started or finished before this screen opened.
    connect(notifier(), &QueryNotifier::changed, this, &QueryScreen::rebuild);
    rebuild();
}

QString QueryScreen::resultText() const {
    return _result->currentWidget() == _message ? _message->text() : QString();
}

// rebuild() may leave text in a hidden label, hence the check. isHidden() answers for the label
// alone, even while the screen itself is not shown.
QString QueryScreen::summaryText() const {
    return _summary->isHidden() ? QString() : _summary->text();
}

bool QueryScreen::isBusyShown() const {
    return _result->currentIndex() == 0;
}

void QueryScreen::execute() {
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    Guarded::start(notifier()->executeQuery(_input->toPlainText()), QStringLiteral("SQL console"));
}

void QueryScreen::pickHistory(int index) {
    if (_rebuilding || index < 0)
        return;
    // The query whole: the list shows each one cut, and a cut one is another statement.
    const QStringList history = notifier()->queryHistory();
    // The index comes from the list as last drawn, the history from the notifier as it is now, so
    // the bound is checked before at(), which needs a valid index.
    if (index >= history.size())
        return;
    const QString sqlText = history.at(index);
    ShownText::editorValue(_input, sqlText);
    Guarded::start(notifier()->executeQuery(sqlText, true), QStringLiteral("SQL console"));
}

void QueryScreen::rebuild() {
    // While this is set, pickHistory() ignores picks: the half-filled box does not match the
    // history yet.
    _rebuilding = true;
    QueryNotifier* n = notifier();
    _history->clear();
    for (const QString& q : n->queryHistory()) {
        _history->addItem(TextClip::displayCut(q));
        _history->setItemData(_history->count() - 1, TextClip::displayCut(q), Qt::ToolTipRole);
    }
    // Items go in by history order, so a history position is also a box index: with A, B, C and B
    // current, index 1 is selected. No current query, or one not in the history, gives -1, which
    // selects nothing.
    _history->setCurrentIndex(n->currentQuery() ? int(n->queryHistory().indexOf(*n->currentQuery())) : -1);
    _delete->setEnabled(n->currentQuery().has_value());
    _rebuilding = false;

    if (n->isLoading()) {
        _summary->hide();
        _result->setCurrentIndex(0);
        return;
    }
    // A text of several statements ran them all; say so, and whose rows are shown when some are.
    _summary->setVisible(n->statementsRun() > 1);
    QString summary = QStringLiteral("Sentencias ejecutadas: %1.").arg(n->statementsRun());
    if (n->error().isEmpty() && !n->results().isEmpty())
        summary += QStringLiteral(" Se muestran las filas de la última que devolvió filas.");
    _summary->setText(TextClip::displayCut(summary));
    if (!n->error().isEmpty()) {
        _message->setText(TextClip::displayCut(QStringLiteral("Error: ") + n->error()));
        _result->setCurrentWidget(_message);
        return;
    }
    const auto& rows = n->results();
    if (rows.isEmpty()) {
        QString text = QStringLiteral("No data");
        // The count is optional: a value of 3 adds "Filas modificadas: 3" on a second line, no
        // value adds nothing.
        if (n->changedRows())
            text += QStringLiteral("\nFilas modificadas: %1").arg(*n->changedRows());
        _message->setText(TextClip::displayCut(text));
        _result->setCurrentWidget(_message);
        return;
    }
    const QStringList columns = n->columns();
    // clear() drops the old cells and headers but keeps the table's size, so both counts are set
    // again before filling.
    _table->clear();
    _table->setColumnCount(int(columns.size()));
    _table->setRowCount(int(rows.size()));
    // A header is one line: a column named by a long expression shows its line cut.
    for (int c = 0; c < columns.size(); ++c)
        _table->setHorizontalHeaderItem(c, new QTableWidgetItem(TextClip::lineCut(columns.at(c))));
    for (int r = 0; r < rows.size(); ++r) {
        // By position: two columns may carry the same name.
        for (int c = 0; c < columns.size() && c < rows[r].size(); ++c) {
            const QVariant v = rows[r].at(c);
            // A database null is spelled out, so that it differs from an empty text, which leaves
            // the cell blank.
            const QString text = v.isNull() || !v.isValid() ? QStringLiteral("null") : v.toString();
            _table->setItem(r, c, new QTableWidgetItem(TextClip::displayCut(text)));
        }
    }
    _result->setCurrentWidget(_table);
}
