/*
 * Runs a search page over a list that subclasses supply: the box narrows the list, and a tap
 * writes the chosen row into a field and closes the page with its record. A change of text is
 * saved, handed to the subclass's filter and then redrawn; the redraw resets the model, and model
 * and delegate read the rows back from the page by number. A subclass calls start() last in its
 * constructor, because filtering and counting need its list. The flags _busy, _closing and
 * _closeScheduled keep taps and pushes from closing the page twice or during a write.
 */
#include "screens/forms/search_catalogue.h"

#include "controls/control_icons.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "screens/forms/lookup_icons.h"
#include "sync/socket_communication.h"
#include "ui/app_bar.h"
#include "ui/decorations.h"
#include "ui/page_stack.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>

// The shown list as a model: rows are asked for only when the view lays out or paints them.
class LookupRowModel : public QAbstractListModel {
public:
    explicit LookupRowModel(SearchCatalogue* page) : QAbstractListModel(page), _page(page) {}
    // The count is the one given at the last reset, not the page's current one, so it holds still
    // while the view works with it.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : _count; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= _count)
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return TextClip::displayCut(_page->rowText(index.row()));
        return {};
    }
    void reset(int count) {
        beginResetModel();
        _count = count;
        endResetModel();
    }

private:
    SearchCatalogue* _page;
    int _count = 0;
};

namespace {
constexpr int kRowPadding = 8;
constexpr int kIconSize = 16;
const QColor kRuleColor(0xE0, 0xE0, 0xE0);

// Fonts are built once for each size and weight and kept for the whole run. The returned reference
// stays valid when others are added, since a std::map does not move its entries.
const QFont& lineFont(int pointSize, bool bold) {
    static std::map<std::pair<int, bool>, QFont> fonts;
    auto it = fonts.find({pointSize, bold});
    if (it == fonts.end())
        it = fonts.emplace(std::make_pair(pointSize, bold), Theme::font(pointSize, bold)).first;
    return it->second;
}

int lineHeight(const LookupLine& line) {
    const int text = QFontMetrics(lineFont(line.pointSize, line.bold)).height();
    return line.phoneIcon ? std::max(text, kIconSize) : text;
}

// Paints a row's lines, each cut to the width, and the thin rule under them.
class LookupRowDelegate : public QStyledItemDelegate {
public:
    explicit LookupRowDelegate(SearchCatalogue* page) : QStyledItemDelegate(page), _page(page) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        int height = 2 * kRowPadding + 1;
        for (const LookupLine& line : _page->rowLines(index.row()))
            height += lineHeight(line);
        return {_page->listView()->viewport()->width(), height};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, QColor(0, 0, 0, 10));
        const int left = option.rect.left() + 16;
        const int width = option.rect.width() - 32;
        int y = option.rect.top() + kRowPadding;
        for (const LookupLine& line : _page->rowLines(index.row())) {
            const int h = lineHeight(line);
            int x = left;
            if (line.phoneIcon) {
                ControlIcons::phone(line.color)
                    .paint(painter, QRect(x, y + (h - kIconSize) / 2, kIconSize, kIconSize));
                // The text moves 20 pixels right, and its width is counted from x, so it still
                // ends at the same right margin.
                x += kIconSize + 4;
            }
            const QFont& font = lineFont(line.pointSize, line.bold);
            painter->setFont(font);
            painter->setPen(line.color);
            // shown text: elided from the cut
            painter->drawText(QRect(x, y, left + width - x, h), Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(font).elidedText(TextClip::displayCut(line.text), Qt::ElideRight,
                                                            std::max(0, left + width - x)));
            y += h;
        }
        // QRect::bottom() is the last pixel row inside the rectangle, so the rule fills the extra
        // pixel counted in sizeHint().
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                          kRuleColor);
        painter->restore();
    }

private:
    SearchCatalogue* _page;
};
} // namespace

SearchCatalogue::SearchCatalogue(std::shared_ptr<BaseField> field, Options options, QWidget* parent)
    : QWidget(parent), _field(std::move(field)), _options(options) {
    setObjectName(QStringLiteral("SearchCatalogue"));
    // Without this attribute a QWidget subclass does not paint the background of its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("SearchCatalogue { background: white; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);

    auto* content = new QWidget(_pages);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new AppBar(QString(), content);
    appBar(_options.clearButton);
    column->addWidget(_bar);

    _header = new QVBoxLayout;
    _header->setContentsMargins(16, 8, 16, 8);
    _count = new PlainLabel(content);
    _count->setObjectName(QStringLiteral("lookupCount"));
    _count->setFont(Theme::font(16, true));
    _header->addWidget(_count);
    column->addLayout(_header);

    _list = new QListView(content);
    _list->setObjectName(QStringLiteral("lookupList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setUniformItemSizes(false);
    // Rows differ in height, so each one has to be measured; laying out 200 at a time keeps a long
    // list from blocking the window.
    _list->setLayoutMode(QListView::Batched);
    _list->setBatchSize(200);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the list; long lines are cut, never scrolled sideways.
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row width comes from the viewport, so the rows are laid out again when the list is
    // resized.
    _list->setResizeMode(QListView::Adjust);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setMouseTracking(true);
    _model = new LookupRowModel(this);
    _list->setModel(_model);
    _list->setItemDelegate(new LookupRowDelegate(this));
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        Guarded::start(tapRow(index.row()), QStringLiteral("lookup choice"));
    });
    column->addWidget(_list, 1);
    // This is page 0 and the loading view added next is page 1; tapRow() and isBusyShown() rely on
    // these numbers.
    _pages->addWidget(content);

    _pages->addWidget(new LogoWithProgressCircle(QStringLiteral("Actualizando..."), _pages));

    // The bar's colour is read again at every change of the push link's state.
    SocketCommunication::connectedRefreshStream().listen(
        [this](bool) { _bar->setBackground(CustomAppBar::getConnectionBackgroundColor()); }, this);
}

void SearchCatalogue::appBar(bool clearButton) {
    _bar->titleLabel()->hide();
    _searchQueryController = new QLineEdit(_bar);
    _searchQueryController->setObjectName(QStringLiteral("lookupSearch"));
    _searchQueryController->setPlaceholderText(QStringLiteral("Ingresa el texto a buscar..."));
    _searchQueryController->setFont(Theme::font(16));
    _searchQueryController->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; "
                                                         "border: none; border-bottom: 1px solid white; }"));
    QPalette palette = _searchQueryController->palette();
    palette.setColor(QPalette::PlaceholderText, Qt::white);
    _searchQueryController->setPalette(palette);
    _searchQueryController->addAction(LookupIcons::search(Qt::white), QLineEdit::LeadingPosition);
    auto* row = qobject_cast<QHBoxLayout*>(_bar->layout());
    // The hidden title keeps its place in the layout and serves as the mark after which the box
    // goes. The bar's layout must be a QHBoxLayout, or the cast gives null.
    row->insertWidget(row->indexOf(_bar->titleLabel()) + 1, _searchQueryController, 1);
    if (clearButton) {
        _clear = new QToolButton(_bar);
        _clear->setObjectName(QStringLiteral("lookupClear"));
        _clear->setIcon(ControlIcons::clear(Qt::white));
        _clear->setIconSize(QSize(24, 24));
        _clear->setAutoRaise(true);
        _clear->setCursor(Qt::PointingHandCursor);
        _clear->setToolTip(QStringLiteral("Limpiar"));
        _clear->hide();
        row->insertWidget(row->indexOf(_searchQueryController) + 1, _clear);
        connect(_clear, &QToolButton::clicked, this, &SearchCatalogue::_clearSearch);
    }
}

// The redraw is needed even though a retained text has already caused one: without such a text
// nothing else sets the count line and the model's first count.
void SearchCatalogue::start() {
    _initializeRetainedFilter();
    redraw();
    connect(_searchQueryController, &QLineEdit::textChanged, this, [this] { _onSearchChanged(); });
}

bool SearchCatalogue::retainsFilter(const BaseField& field) {
    const QString flag = field.calculatedProperties.value(QStringLiteral("retainFilter"));
    return flag == QLatin1String("1") || flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Both the page's option and the field's own property must allow it; either one alone leaves the
// box empty.
void SearchCatalogue::_initializeRetainedFilter() {
    if (!_options.retainsFilter || !retainsFilter(*_field))
        return;
    const QString retained = _field->calculatedProperties.value(QStringLiteral("retainedFilter"));
    if (retained.isEmpty())
        return;
    // Put in place before the box is watched: the filter runs once, here.
    ShownText::editorValue(_searchQueryController, retained);
    _onSearchChanged();
}

void SearchCatalogue::_saveRetainedFilter(const QString& text) {
    // Straight into the live map: no notice, no store, no dependent update.
    if (_options.retainsFilter && retainsFilter(*_field))
        _field->calculatedProperties.set(QStringLiteral("retainedFilter"), text);
}

void SearchCatalogue::_onSearchChanged() {
    // closeWith() cuts the box's signal, but this method is also called directly, so the flag is
    // needed as well.
    if (_closing)
        return;
    const QString text = _searchQueryController->text();
    // An empty text is saved too, so emptying the box also clears the retained filter.
    _saveRetainedFilter(text);
    filterShown(text);
    redraw();
}

// clear() on an empty box changes no text and so sends no signal; in that case the filter is run
// by hand.
void SearchCatalogue::_clearSearch() {
    // Emptying the box runs the filter through its change.
    if (_searchQueryController->text().isEmpty())
        _onSearchChanged();
    else
        _searchQueryController->clear();
}

// Must follow every change of the shown list: the model keeps its own count, and one left larger
// than the list would let the view ask for a row that is gone.
void SearchCatalogue::redraw() {
    if (_clear)
        _clear->setVisible(!_searchQueryController->text().isEmpty());
    _count->setText(TextClip::displayCut(QStringLiteral("Resultados encontrados: (%1)").arg(shownCount())));
    _model->reset(shownCount());
}

QString SearchCatalogue::rowText(int row) const {
    QStringList out;
    for (const LookupLine& line : linesOf(row))
        out << line.text;
    return out.join(QLatin1Char('\n'));
}

// A close that is only scheduled does not hold the back action; closeWith() closes the page only
// while the stack still contains it.
QCoro::Task<bool> SearchCatalogue::willPop() {
    co_return !_busy && !_closing;
}

bool SearchCatalogue::isBusyShown() const {
    return _pages->currentIndex() == 1;
}

QCoro::Task<> SearchCatalogue::tapRow(int row) {
    if (_busy || _closing || _closeScheduled || row < 0 || row >= shownCount())
        co_return;
    // Set before the first co_await, so that a second tap, a push or the back action arriving
    // during the wait finds it and turns away. Nothing resets it, as the page closes after the
    // write.
    _busy = true;
    _pages->setCurrentIndex(1);
    // The page may be destroyed during either wait, so no member is touched after a co_await until
    // this pointer has been checked.
    QPointer<SearchCatalogue> self(this);
    const std::optional<Chosen> picked = co_await chosen(row);
    if (!self)
        co_return;
    // A row gone meanwhile, like a failed write, still closes the page: no choice was made, so
    // nothing is returned.
    bool written = false;
    if (picked)
        written = co_await writeChoice(_field, picked->choice);
    if (!self)
        co_return;
    closeWith(written ? picked->record : QVariant());
}

// Does not suspend, so the row number still means the row that was tapped. An override that waits
// has to cope with a list that changes meanwhile.
QCoro::Task<std::optional<SearchCatalogue::Chosen>> SearchCatalogue::chosen(int row) {
    co_return Chosen{choiceOf(row), recordOf(row)};
}

// Static, with the field and the choice taken by value, so the write can finish even if the page
// is destroyed meanwhile. The first failure ends it: if the second of three properties fails, the
// third is not tried, the first is not undone here, and the result is false.
QCoro::Task<bool> SearchCatalogue::writeChoice(std::shared_ptr<BaseField> field, Choice choice) {
    try {
        for (const auto& [key, value] : choice)
            co_await field->setProperty(key, value);
        co_return true;
    } catch (...) {
        DebugLog::print(QStringLiteral("Error writing the lookup choice: ") + currentErrorText());
        co_return false;
    }
}

void SearchCatalogue::closeAfterFrame(QVariant result, std::function<void()> first) {
    if (_busy || _closing || _closeScheduled)
        return;
    _closeScheduled = true;
    // The zero timer fires once control is back in the event loop, after the caller's own work. It
    // is bound to the page, so it is dropped if the page is destroyed first. Until then
    // _closeScheduled turns away taps and further pushes.
    QTimer::singleShot(0, this, [this, result, first] {
        if (first)
            first();
        closeWith(result);
    });
}

void SearchCatalogue::closeWith(const QVariant& result) {
    if (_closing)
        return;
    // Set before the stack is called, so that a second call, even one made from within close(),
    // returns at once and the first result stands.
    _closing = true;
    _searchQueryController->disconnect(this);
    if (auto* stack = PageStack::of(this); stack && stack->contains(this))
        stack->close(this, result);
}

// Takes over the page: without a stack to push it on, it is deleted here and the result is an
// invalid QVariant, the same as for a page closed without a choice.
QCoro::Task<QVariant> SearchCatalogue::open(QWidget* host, SearchCatalogue* page) {
    PageStack* stack = PageStack::of(host);
    if (!stack) {
        delete page;
        co_return QVariant();
    }
    co_return co_await stack->push(page);
}
