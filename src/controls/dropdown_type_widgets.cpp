/*
 * Draws a dropdown field as one or more lines of text beside an arrow, and opens the lookup of its
 * catalogue on a click. The base class owns the layout, redrawing, clicks and push handling; a
 * subclass names its catalogue and builds its lines from the field's live properties. A change
 * notice of the field leads to refresh, which asks for the lines again and replaces the labels.
 * Products and points of sale also hook up a push stream whose arrivals reload the field's data.
 * Each subclass constructor calls start, and does so before hooking up pushes.
 */
#include "controls/dropdown_type_widgets.h"

#include "controls/control_icons.h"
#include "controls/field_control.h"
#include "controls/grid_cell_edit.h"
#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/notice_batch.h"
#include "sync/socket_communication.h"
#include "ui/plain_label.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

DropdownTypeWidget::DropdownTypeWidget(const QString& key, std::shared_ptr<PelmoDropdownField> field,
                                       bool inTable, LookupOpener::Catalogue catalogue, QWidget* parent)
    : QWidget(parent), _field(std::move(field)), _inTable(inTable), _catalogue(catalogue) {
    setObjectName(key);
}

// Run by the subclass constructors and not by the base one: the refresh at its end calls the
// virtual lines(), which would not reach the subclass while the base is still being constructed.
void DropdownTypeWidget::start() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _caption = new PlainLabel(this);
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->setWordWrap(true);
    column->addWidget(_caption);
    _topRule = FieldControl::rule(this, QColor(0xE0, 0xE0, 0xE0));
    column->addWidget(_topRule);
    _row = new QWidget(this);
    _row->setObjectName(QStringLiteral("dropdownRow"));
    _row->setCursor(Qt::PointingHandCursor);
    auto* rowLayout = new QHBoxLayout(_row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    _lines = new QVBoxLayout;
    _lines->setSpacing(0);
    rowLayout->addLayout(_lines, 1);
    _arrow = new QToolButton(_row);
    _arrow->setAutoRaise(true);
    // The button takes its own mouse events, so the filter on the row does not see them and needs
    // this second route to the lookup. One click opens it once.
    connect(_arrow, &QToolButton::clicked, this,
            [this] { Guarded::start(openLookup(), QStringLiteral("lookup")); });
    rowLayout->addWidget(_arrow);
    _row->installEventFilter(this);
    column->addWidget(_row);
    _bottomRule = FieldControl::rule(this, QColor(0, 0, 0, 97));
    column->addWidget(_bottomRule);
    // With this as the context the connection ends with the widget, while the shared field may
    // live on.
    connect(_field.get(), &BaseField::changed, this,
            [this] { NoticeBatch::redraw(this, [this] { refresh(); }); });
    refresh();
}

QString DropdownTypeWidget::live(const char* key) const {
    return _field->calculatedProperties.value(QString::fromLatin1(key));
}

void DropdownTypeWidget::refresh() {
    const QColor color = BaseField::parseColor(
        _field->calculatedProperties.value(QStringLiteral("textColor"), QStringLiteral("#000000")));
    // In a table the caption and the top rule are hidden; the bottom rule stays only for a
    // subclass whose bottomRuleInTable says so.
    _caption->setVisible(!_inTable);
    _topRule->setVisible(!_inTable);
    _bottomRule->setVisible(!_inTable || bottomRuleInTable());
    FieldControl::styleCaption(_caption, _field->properties.value(QStringLiteral("label")), color);
    _arrow->setIcon(ControlIcons::dropdownArrow(color));
    // Kept so that rowText and showsPhoneIcon answer for exactly what is drawn, without asking the
    // field again.
    _shown = lines();
    // takeAt hands over the item, and deleting an item does not delete its widget, so each label
    // is deleted explicitly. A line with a phone icon is a nested layout: its own widgets go
    // first, then the layout itself as the item. Skipping that step would leave old labels and
    // icons lying over the new ones.
    while (auto* item = _lines->takeAt(0)) {
        if (auto* l = item->layout()) {
            while (auto* inner = l->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    for (const Line& line : std::as_const(_shown)) {
        auto* text = new PlainLabel(_row);
        FieldControl::styleText(text, line.text, color, line.pointSize);
        // The whole text is kept in a property, from which resizeEvent cuts again. The text gets
        // the control's width less 40 pixels, and never under 40: a width of 200 leaves 160, one
        // of 60 leaves 40. Other lines wrap instead.
        if (line.elide) {
            text->setProperty("fullText", line.text);
            text->setText(text->fontMetrics().elidedText(TextClip::displayCut(line.text), Qt::ElideRight,
                                                         std::max(40, width() - 40)));
        } else {
            text->setWordWrap(true);
        }
        if (line.phoneIcon) {
            auto* lineRow = new QHBoxLayout;
            auto* icon = new PlainLabel(_row);
            icon->setObjectName(QStringLiteral("phoneIcon"));
            icon->setPixmap(ControlIcons::phone(color).pixmap(14, 14));
            lineRow->addWidget(icon);
            lineRow->addWidget(text, 1);
            _lines->addLayout(lineRow);
        } else {
            _lines->addWidget(text);
        }
    }
}

void DropdownTypeWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only labels that carry the property are cut again; wrapped lines and phone icons lack it and
    // are left alone. Starting from the whole text lets a wider control show more of it.
    for (auto* label : _row->findChildren<QLabel*>()) {
        const QVariant full = label->property("fullText");
        if (full.isValid())
            label->setText(label->fontMetrics().elidedText(TextClip::displayCut(full.toString()),
                                                           Qt::ElideRight, std::max(40, width() - 40)));
    }
}

// Gives the whole texts, one line each, even where the screen shows an elided one.
QString DropdownTypeWidget::rowText() const {
    QStringList out;
    for (const Line& line : _shown)
        out << line.text;
    return out.join(QLatin1Char('\n'));
}

bool DropdownTypeWidget::showsPhoneIcon() const {
    for (const Line& line : _shown)
        if (line.phoneIcon)
            return true;
    return false;
}

bool DropdownTypeWidget::eventFilter(QObject* watched, QEvent* event) {
    // Covers clicks on the row outside the arrow; other events go on to the base class.
    if (watched == _row && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Guarded::start(openLookup(), QStringLiteral("lookup"));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> DropdownTypeWidget::openLookup() {
    auto* opener = LookupOpener::instance();
    if (!opener) {
        DebugLog::print(QStringLiteral("No lookup screen is registered"));
        co_return;
    }
    // Only the items catalogue takes its choices from the field; for every other one both lists
    // are passed empty.
    QStringList items;
    QStringList values;
    if (_catalogue == LookupOpener::Catalogue::items) {
        items = _field->items;
        values = _field->values;
    }
    // Read before the lookup: the cell may be gone when it closes.
    const auto field = _field;
    const bool gridCell = _inTable;
    co_await opener->openDropdownLookup(this, _catalogue, field, items, values);
    if (gridCell)
        co_await gridCellEdited(field);
}

void DropdownTypeWidget::pushArrived() {
    // Pushes that come before the next frame is drawn start one refresh.
    if (_refreshScheduled || !_refreshOp)
        return;
    _refreshScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh starts, so a push that comes while it is running schedules
        // another. Three pushes before the timer fires start one refresh; a fourth during that
        // refresh starts a second.
        _refreshScheduled = false;
        ++_refreshesStarted;
        Guarded::start(_refreshOp(), QStringLiteral("dropdown refresh"));
    });
}

namespace {
// Trimming removes the blanks that empty parts leave at either end: no address and the city Lima
// gives "Lima". When all parts are empty the result is empty too, which the caller's test of the
// place relies on.
QString joined(const QStringList& parts) {
    return parts.join(QLatin1Char(' ')).trimmed();
}
} // namespace

DropdownTypeDropdownWidget::DropdownTypeDropdownWidget(const QString& key,
                                                       std::shared_ptr<PelmoDropdownField> field,
                                                       bool inTable, QWidget* parent)
    : DropdownTypeWidget(key, std::move(field), inTable, LookupOpener::Catalogue::items, parent) {
    start();
}
QList<DropdownTypeWidget::Line> DropdownTypeDropdownWidget::lines() const {
    // The one line here that is elided instead of wrapped, so a long choice keeps the row at a
    // single line.
    return {{live("text"), 16, false, true}};
}

DropdownTypeProductWidget::DropdownTypeProductWidget(const QString& key,
                                                     std::shared_ptr<PelmoDropdownField> field, bool inTable,
                                                     QWidget* parent)
    : DropdownTypeWidget(key, std::move(field), inTable, LookupOpener::Catalogue::products, parent) {
    start();
    // The operation captures the field's shared pointer and not the widget, so the field outlives
    // the widget for as long as the operation is held.
    refreshOnPushes(SocketCommunication::productRefreshStream(),
                    [f = _field] { return f->refreshProducts(); });
}
QList<DropdownTypeWidget::Line> DropdownTypeProductWidget::lines() const {
    // Separators are fixed text: code A1, name Pan, category Comida and tax 19 give "A1 - Pan"
    // over "Comida (19%)".
    return {{live("productCode") + QStringLiteral(" - ") + live("productName")},
            {live("productCategory") + QStringLiteral(" (") + live("productTax") + QStringLiteral("%)"), 14}};
}

DropdownTypePointOfSaleWidget::DropdownTypePointOfSaleWidget(const QString& key,
                                                             std::shared_ptr<PelmoDropdownField> field,
                                                             bool inTable, QWidget* parent)
    : DropdownTypeWidget(key, std::move(field), inTable, LookupOpener::Catalogue::pointsOfSale, parent) {
    start();
    refreshOnPushes(SocketCommunication::pointOfSaleRefreshStream(),
                    [f = _field] { return f->refreshPointOfSales(); });
}
// Name and place are left out when empty, but the code and phone lines are always added, so the
// row has two to four lines.
QList<DropdownTypeWidget::Line> DropdownTypePointOfSaleWidget::lines() const {
    QList<Line> out;
    if (!live("pointOfSalesName").isEmpty())
        out.append({live("pointOfSalesName")});
    const QString place = joined({live("address"), live("city")});
    if (!place.isEmpty())
        out.append({place, 13});
    out.append({live("pointOfSalesCode"), 13});
    const QString phones = joined({live("phone1"), live("phone2"), live("phone3")});
    // One filled number is enough for the icon. With none, the phone line is still added, empty
    // and without its icon.
    const bool anyPhone = !live("phone1").isEmpty() || !live("phone2").isEmpty() || !live("phone3").isEmpty();
    out.append({phones, 13, anyPhone});
    return out;
}

DropdownTypePersonWidget::DropdownTypePersonWidget(const QString& key,
                                                   std::shared_ptr<PelmoDropdownField> field, bool inTable,
                                                   QWidget* parent)
    : DropdownTypeWidget(key, std::move(field), inTable, LookupOpener::Catalogue::people, parent) {
    start();
}
// Both lines are optional; with neither name nor job title the list is empty and the row shows
// just its arrow.
QList<DropdownTypeWidget::Line> DropdownTypePersonWidget::lines() const {
    QList<Line> out;
    if (!live("personName").isEmpty())
        out.append({live("personName")});
    if (!live("jobTitle").isEmpty())
        out.append({live("jobTitle"), 13});
    return out;
}

// Defines the constructor and lines() of a type that shows one live property at the default size.
// The second argument is the bare enumerator name, pasted after LookupOpener::Catalogue::, and the
// third a plain string literal, as live() takes one. The class itself must already be declared
// with both members.
#define PELMO_SINGLE_LINE_TYPE(Name, catalogue, property)                                                    \
    Name::Name(const QString& key, std::shared_ptr<PelmoDropdownField> field, bool inTable, QWidget* parent) \
        : DropdownTypeWidget(key, std::move(field), inTable, LookupOpener::Catalogue::catalogue, parent) {   \
        start();                                                                                             \
    }                                                                                                        \
    QList<DropdownTypeWidget::Line> Name::lines() const {                                                    \
        return {{live(property)}};                                                                           \
    }

// These types hook up no push stream, so they redraw on the field's change notices alone.
PELMO_SINGLE_LINE_TYPE(DropdownTypeSocialGroupWidget, socialGroups, "socialGroupName")
PELMO_SINGLE_LINE_TYPE(DropdownTypeVisitCategoryWidget, visitCategories, "visitCategoryName")
PELMO_SINGLE_LINE_TYPE(DropdownTypeWarehouseWidget, warehouses, "warehouseName")
PELMO_SINGLE_LINE_TYPE(DropdownTypeMoneyUnitWidget, moneyUnits, "moneyUnitName")
PELMO_SINGLE_LINE_TYPE(DropdownTypePaymentChannelWidget, paymentChannels, "paymentChannelName")
PELMO_SINGLE_LINE_TYPE(DropdownTypeBankWidget, banks, "bankName")
