#pragma once
#include "core/text_clip.h"
#include "ui/page_stack.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AppBar;
class BaseField;
class LookupRowModel;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// One line of a lookup row.
struct LookupLine {
    QString text;
    int pointSize = 16;
    bool bold = false;
    QColor color = QColor(0x21, 0x21, 0x21);
    // A small phone icon in front of the text.
    bool phoneIcon = false;
};

namespace LookupText {
// What a row shows of a text, as a search sees it: the display cut without the breaks it adds.
inline QString shown(const QString& text) {
    return TextClip::displayCut(text).remove(TextClip::runBreak);
}
// The plain filter test: what is shown of the text, lower-cased, contains the lower-cased search text.
inline bool has(const QString& text, const QString& lowered) {
    return shown(text).toLower().contains(lowered);
}
inline bool has(const std::optional<QString>& text, const QString& lowered) {
    return text && has(*text, lowered);
}
} // namespace LookupText

// The page every catalogue lookup shares: a bar whose title is the search box, the count line,
// the list of the shown records and, after a tap, the loading view while the choice is written
// into the field. The page never reads the store: it shows the list its opener gives it.
class SearchCatalogue : public QWidget, public BackGuard {
    Q_OBJECT
public:
    // The properties a choice writes, in the order they are written.
    using Choice = QList<std::pair<QString, QString>>;

    // Pushes the page on the stack that holds `host` and completes with what it closed with:
    // the chosen record, false after a push, or nothing.
    static QCoro::Task<QVariant> open(QWidget* host, SearchCatalogue* page);

    AppBar* appBar() const { return _bar; }
    QLineEdit* searchBox() const { return _searchQueryController; }
    // Shown while the box holds text; never for the lookups without one.
    QToolButton* clearButton() const { return _clear; }
    QLabel* countLabel() const { return _count; }
    QListView* listView() const { return _list; }
    int rowCount() const { return shownCount(); }
    QList<LookupLine> rowLines(int row) const { return linesOf(row); }
    // The row's lines joined by new lines.
    QString rowText(int row) const;
    bool isBusyShown() const;
    bool isClosing() const { return _closing; }

    // A tap on a shown row: the loading view, the choice written one property after the other,
    // then the page closes with the record. Nothing happens while busy or closing.
    QCoro::Task<> tapRow(int row);

    // The back action leaves the page only while it is not writing a choice.
    QCoro::Task<bool> willPop() override;

    // The field retains its search text: "retainFilter" is "1" or "true" in any case.
    static bool retainsFilter(const BaseField& field);

protected:
    struct Options {
        bool retainsFilter = true;
        bool clearButton = true;
    };
    SearchCatalogue(std::shared_ptr<BaseField> field, Options options, QWidget* parent);

    // The end of every member's constructor: restores the retained text and starts filtering.
    void start();

    virtual int shownCount() const = 0;
    virtual QList<LookupLine> linesOf(int row) const = 0;
    // Makes the shown list from the whole list for a text (empty: the whole list).
    virtual void filterShown(const QString& text) = 0;
    virtual Choice choiceOf(int row) const = 0;
    virtual QVariant recordOf(int row) const = 0;
    // What a tap on a shown row writes and returns: the row's choice and record as the store holds
    // them (a list may show its rows cut); none once the row is gone. By default the row's own.
    struct Chosen {
        Choice choice;
        QVariant record;
    };
    virtual QCoro::Task<std::optional<Chosen>> chosen(int row);

    // Redraws the count line and the list after the shown list changed.
    virtual void redraw();
    // A push's reaction: once the current frame is drawn, runs `first` and closes with the result;
    // nothing while busy or once closing has started.
    void closeAfterFrame(QVariant result, std::function<void()> first = {});
    // Closes the page once with a result.
    void closeWith(const QVariant& result);
    bool isBusy() const { return _busy; }
    // Under the bar, above the list: the count line and whatever a member adds.
    QVBoxLayout* headerArea() const { return _header; }

    void _initializeRetainedFilter();
    void _onSearchChanged();
    void _saveRetainedFilter(const QString& text);
    void _clearSearch();
    void appBar(bool clearButton);

    std::shared_ptr<BaseField> _field;

private:
    static QCoro::Task<bool> writeChoice(std::shared_ptr<BaseField> field, Choice choice);

    Options _options;
    QStackedWidget* _pages = nullptr;
    AppBar* _bar = nullptr;
    QLineEdit* _searchQueryController = nullptr;
    QToolButton* _clear = nullptr;
    QVBoxLayout* _header = nullptr;
    QLabel* _count = nullptr;
    QListView* _list = nullptr;
    LookupRowModel* _model = nullptr;
    bool _busy = false;
    bool _closing = false;
    bool _closeScheduled = false;
};
