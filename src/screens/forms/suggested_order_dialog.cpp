/*
 * Lets the user move suggested products into an order, singly or in one run, each with an editable
 * quantity. The state sits in a few members (products left, box texts, last valid quantities,
 * codes being added, count added), and rebuild() draws the rows, summary and footer button from
 * it. Typing goes through onQuantityEdited(), which updates the existing widgets in place.
 * addIndividualProduct() marks the code busy, redraws, awaits the caller's add operation, then
 * changes the state and redraws; addAllRemainingProducts() awaits it product by product. Both
 * coroutines can outlive the dialog, so they check it before touching it again.
 */
#include "screens/forms/suggested_order_dialog.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/text_clip.h"
#include "screens/forms/forms_images.h"
#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/shown_text.h"
#include "ui/theme.h"

#include <QCoro/QCoroTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

namespace {
// Colours are written 0xAARRGGBB; the FF in the top byte makes them opaque.
constexpr QRgb headerBlue = 0xFF1976D2;
constexpr QRgb totalBlue = 0xFF1E88E5;
constexpr QRgb availableGreen = 0xFF43A047;
constexpr QRgb inOrderOrange = 0xFFFB8C00;
constexpr QRgb noticeGreen = 0xFF43A047;
constexpr QRgb noticeRed = 0xFFE53935;

// QColor::name() gives "#rrggbb" without the alpha, so 0xFF1976D2 becomes "#1976d2" for the style
// sheets.
QString colorName(QRgb rgb) {
    return QColor::fromRgba(rgb).name();
}

// A value in bold 18 over a one-line caption of 11.
QWidget* summaryCard(const QString& caption, QRgb color, QLabel** value, QWidget* parent) {
    // The number's label goes back through `value`, so rebuild() can fill it later; the caption
    // keeps its text.
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("summaryCard"));
    // The id selector keeps the border on the card. A bare "border" rule would also reach the
    // labels inside it.
    card->setStyleSheet(
        QStringLiteral("#summaryCard { border: 1px solid %1; border-radius: 8px; }").arg(colorName(color)));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(8, 6, 8, 6);
    col->setSpacing(2);
    *value = new PlainLabel(card);
    (*value)->setFont(Theme::font(18, true));
    (*value)->setAlignment(Qt::AlignCenter);
    (*value)->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(color)));
    col->addWidget(*value);
    auto* text = new PlainLabel(caption, card);
    text->setFont(Theme::font(11));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(colorName(color)));
    col->addWidget(text);
    return card;
}

// A small spinner beside an optional text, for a busy button.
void showBusy(QPushButton* button, const QString& text) {
    // The button must have no layout yet, since a widget takes just one. Fresh row buttons meet
    // this; rebuild() clears the footer button first. The two stretches centre the spinner and
    // text.
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(6, 0, 6, 0);
    row->addStretch(1);
    row->addWidget(new ProgressCircle(14, 2, Qt::white, button));
    if (!text.isEmpty()) {
        auto* label = new PlainLabel(text, button);
        label->setStyleSheet(QStringLiteral("color: white;"));
        row->addWidget(label);
    }
    row->addStretch(1);
}
} // namespace

// Builds the fixed frame once: header, summary cards, two stacked views, notice bar and footer.
// What changes later is left empty here and filled by rebuild(), which therefore has to run last,
// when the widgets it writes to exist.
SuggestedOrderDialog::SuggestedOrderDialog(SuggestedOrder order, QString caption,
                                           QList<SuggestedOrderProduct> productsOffered, int alreadyInOrder,
                                           AddProduct addProduct, QWidget* parent)
    : QDialog(parent), _order(std::move(order)), _caption(std::move(caption)),
      _alreadyInOrder(alreadyInOrder), _addProduct(std::move(addProduct)),
      _remaining(std::move(productsOffered)) {
    setObjectName(QStringLiteral("suggestedOrderDialog"));
    setWindowTitle(QStringLiteral("Orden Sugerida"));
    setModal(true);
    // Quantity and box text are kept apart by product code: the text may be half typed or invalid
    // while the quantity stays the last valid one. Products that share a code share one entry, and
    // the last of them sets its start value.
    for (const auto& p : _remaining) {
        _editedQuantities.insert(p.productCode, p.suggestedQuantity);
        _boxTexts.insert(p.productCode, SuggestedOrderText::quantityText(p.suggestedQuantity));
    }
    // The dialog stays within 90% of the window's width and 80% of its height. A 1000x700 window
    // gives a maximum of 900x560, so the dialog opens at 520x560 instead of 520x640.
    if (parent) {
        const QSize window = parent->window()->size();
        setMaximumSize(window.width() * 9 / 10, window.height() * 8 / 10);
        resize(std::min(520, maximumWidth()), std::min(640, maximumHeight()));
    }
    setStyleSheet(QStringLiteral("#suggestedOrderDialog { border-radius: 12px; }"));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("suggestedOrderHeader"));
    header->setStyleSheet(
        QStringLiteral("#suggestedOrderHeader { background: %1; border-top-left-radius: 12px; "
                       "border-top-right-radius: 12px; }")
            .arg(colorName(headerBlue)));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    auto* sparkle = new PlainLabel(header);
    sparkle->setPixmap(FormsImages::icon(QStringLiteral("sparkle_white")).pixmap(28, 28));
    headerRow->addWidget(sparkle, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    auto* title = new PlainLabel(QStringLiteral("Orden Sugerida"), header);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(Theme::font(20, true));
    title->setStyleSheet(QStringLiteral("color: white;"));
    titles->addWidget(title);
    if (!_caption.isEmpty()) {
        auto* captionLabel = new PlainLabel(_caption, header);
        captionLabel->setObjectName(QStringLiteral("dialogCaption"));
        captionLabel->setFont(Theme::font(14));
        captionLabel->setStyleSheet(QStringLiteral("color: white;"));
        titles->addWidget(captionLabel);
    }
    headerRow->addLayout(titles, 1);
    col->addWidget(header);

    auto* cards = new QHBoxLayout();
    cards->setContentsMargins(16, 12, 16, 8);
    // The three slots must exist before their addresses are passed on, and the list must not grow
    // while summaryCard() writes through them. The order Total, Disponibles, En orden is the one
    // rebuild() and summaryValues() index by.
    _summary = {nullptr, nullptr, nullptr};
    cards->addWidget(summaryCard(QStringLiteral("Total"), totalBlue, &_summary[0], this));
    cards->addWidget(summaryCard(QStringLiteral("Disponibles"), availableGreen, &_summary[1], this));
    cards->addWidget(summaryCard(QStringLiteral("En orden"), inOrderOrange, &_summary[2], this));
    col->addLayout(cards);

    auto* viewsHost = new QWidget(this);
    // The order of addWidget() calls fixes the page numbers: 0 is the product list, 1 the "all
    // added" page. rebuild() and isAllAddedShown() use these numbers.
    _views = new QStackedLayout(viewsHost);
    _productsView = new QWidget(viewsHost);
    auto* productsCol = new QVBoxLayout(_productsView);
    productsCol->setContentsMargins(16, 0, 16, 0);
    auto* heading = new PlainLabel(QStringLiteral("Productos disponibles:"), _productsView);
    heading->setFont(Theme::font(14, true));
    productsCol->addWidget(heading);
    _productsScroll = new QScrollArea(_productsView);
    _productsScroll->setWidgetResizable(true);
    _productsScroll->setFrameShape(QFrame::NoFrame);
    productsCol->addWidget(_productsScroll, 1);
    _views->addWidget(_productsView);

    auto* done = new QWidget(viewsHost);
    auto* doneCol = new QVBoxLayout(done);
    doneCol->addStretch(1);
    auto* check = new PlainLabel(done);
    check->setPixmap(FormsImages::icon(QStringLiteral("check_circle_green")).pixmap(72, 72));
    doneCol->addWidget(check, 0, Qt::AlignCenter);
    _allAdded = new PlainLabel(QStringLiteral("¡Todos los productos agregados!"), done);
    _allAdded->setFont(Theme::font(18, true));
    doneCol->addWidget(_allAdded, 0, Qt::AlignCenter);
    _allAddedCount = new PlainLabel(done);
    _allAddedCount->setObjectName(QStringLiteral("allAddedCount"));
    doneCol->addWidget(_allAddedCount, 0, Qt::AlignCenter);
    doneCol->addStretch(1);
    _views->addWidget(done);
    col->addWidget(viewsHost, 1);

    _notice = new FilledBackground(Qt::transparent, this);
    _notice->setObjectName(QStringLiteral("dialogNotice"));
    auto* noticeRow = new QHBoxLayout(_notice);
    noticeRow->setContentsMargins(12, 8, 12, 8);
    _noticeText = new PlainLabel(_notice);
    _noticeText->setWordWrap(true);
    _noticeText->setStyleSheet(QStringLiteral("color: white;"));
    noticeRow->addWidget(_noticeText, 1);
    _noticeAction = new QPushButton(_notice);
    _noticeAction->setObjectName(QStringLiteral("noticeAction"));
    _noticeAction->setFlat(true);
    _noticeAction->setStyleSheet(QStringLiteral("color: white; font-weight: bold; border: none;"));
    noticeRow->addWidget(_noticeAction);
    // The bar starts hidden and transparent; showNotice() gives it colour, text and a time to
    // live.
    _notice->hide();
    col->addWidget(_notice);
    _noticeTimer = new QTimer(this);
    _noticeTimer->setSingleShot(true);
    connect(_noticeTimer, &QTimer::timeout, _notice, &QWidget::hide);
    connect(_noticeAction, &QPushButton::clicked, this, [this] {
        // The bar is hidden before the callback runs, because the callback may show a new notice
        // at once, which must stay visible.
        _notice->hide();
        _noticeTimer->stop();
        // Runs a copy of the callback: a retry can reach showNotice(), which replaces
        // _noticeCallback while the old one would still be executing.
        if (auto callback = _noticeCallback)
            callback();
    });

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(16, 8, 16, 12);
    footer->addStretch(1);
    _close = new QPushButton(QStringLiteral("Cerrar"), this);
    _close->setObjectName(QStringLiteral("closeButton"));
    footer->addWidget(_close);
    _addAll = new QPushButton(this);
    _addAll->setObjectName(QStringLiteral("addAllButton"));
    _addAll->setMinimumHeight(36);
    footer->addWidget(_addAll);
    col->addLayout(footer);
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(_addAll, &QPushButton::clicked, this, [this] {
        Guarded::start(addAllRemainingProducts(), QStringLiteral("add all suggested products"));
    });
    rebuild();
}

SuggestedOrderDialog::~SuggestedOrderDialog() {
    _closed = true;
}

// accept() and reject() both end here. The flag is set before the base class hides the dialog, so
// an add that finishes later finds it closed and leaves the widgets alone. Nothing sets the flag
// back.
void SuggestedOrderDialog::done(int result) {
    _closed = true;
    QDialog::done(result);
}

// Gives the last valid quantity, not necessarily what the box shows: after "5" is erased this
// still returns 5, while "Agregar" is disabled. An unknown code gives 0.
double SuggestedOrderDialog::editedQuantity(const QString& productCode) const {
    if (_editedQuantities.contains(productCode))
        return _editedQuantities.value(productCode);
    for (const auto& p : _remaining)
        if (p.productCode == productCode)
            return p.suggestedQuantity;
    return 0;
}

bool SuggestedOrderDialog::boxHoldsQuantity(const QString& productCode) const {
    return SuggestedOrderText::readQuantity(_boxTexts.value(productCode)).has_value();
}

QStringList SuggestedOrderDialog::summaryValues() const {
    return {_summary[0]->text(), _summary[1]->text(), _summary[2]->text()};
}

// Returns null when no row has this code. Rows are replaced on each rebuild(), so the pointer
// should not be kept across one. With a shared code, one of the boxes is returned.
QLineEdit* SuggestedOrderDialog::quantityBox(const QString& productCode) const {
    return findChild<QLineEdit*>(QStringLiteral("quantity_") + productCode);
}

QPushButton* SuggestedOrderDialog::addButton(const QString& productCode) const {
    return findChild<QPushButton*>(QStringLiteral("add_") + productCode);
}

bool SuggestedOrderDialog::isAllAddedShown() const {
    return _views->currentIndex() == 1;
}
QString SuggestedOrderDialog::allAddedText() const {
    return _allAdded->text() + QLatin1Char('\n') + _allAddedCount->text();
}

// Tests isHidden() rather than isVisible(), so the answer depends on the bar's own state and holds
// even while the dialog itself is not on screen.
QString SuggestedOrderDialog::noticeText() const {
    return !_notice->isHidden() ? _noticeText->text() : QString();
}
QString SuggestedOrderDialog::noticeAction() const {
    return !_notice->isHidden() && !_noticeAction->isHidden() ? _noticeAction->text() : QString();
}

void SuggestedOrderDialog::onQuantityEdited(const QString& productCode, const QString& text) {
    _boxTexts.insert(productCode, text);
    // Only a quantity above 0 counts; "Agregar" waits while the box holds none.
    if (const auto quantity = SuggestedOrderText::readQuantity(text))
        _editedQuantities.insert(productCode, *quantity);
    const bool valid = boxHoldsQuantity(productCode);
    // Products that share a code share their box.
    for (auto* box : findChildren<QLineEdit*>(QStringLiteral("quantity_") + productCode)) {
        // The box being typed in already has this text and is skipped, so its cursor stays put.
        if (box->text() != text) {
            // Without the blocker, the change to the sibling box would emit textChanged and enter
            // this method again.
            const QSignalBlocker block(box);
            ShownText::editorValue(box, text);
        }
    }
    for (auto* button : findChildren<QPushButton*>(QStringLiteral("add_") + productCode))
        button->setEnabled(valid && !_adding.contains(productCode));
    bool allValid = true;
    for (const auto& p : _remaining)
        allValid = allValid && boxHoldsQuantity(p.productCode);
    _addAll->setEnabled(_adding.isEmpty() && allValid);
}

// Redraws everything that depends on the state, so callers change _remaining, _added and _adding
// first and call this after. Typed texts survive because the new boxes are filled from _boxTexts.
void SuggestedOrderDialog::rebuild() {
    _summary[0]->setText(QString::number(_order.totalProducts));
    _summary[1]->setText(QString::number(_remaining.size()));
    // Counts what was in the order at opening plus what this dialog added: 2 before and 3 added
    // shows 5.
    _summary[2]->setText(QString::number(_alreadyInOrder + _added));

    // The rows are made anew in a new list; the old one goes later, since the button being
    // clicked may be in it.
    if (QWidget* old = _productsScroll->takeWidget()) {
        // takeWidget() leaves the old list without a parent, so lookups by object name from the
        // dialog no longer find its rows, even before it is deleted.
        old->hide();
        old->deleteLater();
    }
    auto* list = new QWidget();
    _productRows = new QVBoxLayout(list);
    _productRows->setContentsMargins(0, 0, 0, 0);
    _productRows->setSpacing(0);
    bool allValid = true;
    int index = 0;
    for (const auto& product : _remaining) {
        if (index++ > 0) {
            auto* divider = new QFrame();
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
            _productRows->addWidget(divider);
        }
        const QString code = product.productCode;
        const bool adding = _adding.contains(code);
        const bool valid = boxHoldsQuantity(code);
        allValid = allValid && valid;
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("productRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 6, 0, 6);
        auto* texts = new QVBoxLayout();
        auto* name = new PlainLabel(product.productName, row);
        name->setFont(Theme::font(14));
        texts->addWidget(name);
        auto* codeLabel = new PlainLabel(code, row);
        codeLabel->setFont(Theme::font(12));
        codeLabel->setStyleSheet(QStringLiteral("color: #757575;"));
        texts->addWidget(codeLabel);
        rowLayout->addLayout(texts, 1);
        auto* box = new QLineEdit(row);
        // Filled before textChanged is connected below, so drawing a row does not count as an
        // edit.
        ShownText::editorValue(box, _boxTexts.value(code));
        box->setObjectName(QStringLiteral("quantity_") + code);
        box->setFixedSize(80, 36);
        box->setAlignment(Qt::AlignCenter);
        box->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // Locked during the add, so the box keeps showing the quantity that was sent.
        box->setEnabled(!adding);
        connect(box, &QLineEdit::textChanged, this,
                [this, code](const QString& text) { onQuantityEdited(code, text); });
        rowLayout->addWidget(box);
        auto* add = new QPushButton(row);
        add->setObjectName(QStringLiteral("add_") + code);
        add->setFixedSize(70, 36);
        add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; }"
                                          "QPushButton:disabled { background: #A5D6A7; }")
                               .arg(colorName(availableGreen)));
        if (adding)
            showBusy(add, QString());
        else
            add->setText(QStringLiteral("Agregar"));
        add->setEnabled(!adding && valid);
        // Captures the product by value: the loop variable refers into _remaining, which changes
        // as products are added, while the button lives on.
        connect(add, &QPushButton::clicked, this, [this, product] {
            Guarded::start(addIndividualProduct(product), QStringLiteral("add suggested product"));
        });
        rowLayout->addWidget(add);
        _productRows->addWidget(row);
    }
    _productRows->addStretch(1);
    _productsScroll->setWidget(list);

    // Also reached when the dialog opens with nothing to offer; the count then reads 0. The footer
    // button is hidden, so its content needs no update.
    if (_remaining.isEmpty()) {
        _allAddedCount->setText(
            TextClip::displayCut(QStringLiteral("Se agregaron %1 productos a la orden").arg(_added)));
        _views->setCurrentIndex(1);
        _addAll->hide();
        return;
    }
    _views->setCurrentIndex(0);
    _addAll->show();
    // Removes what showBusy() put in the button. Deleting a layout does not delete its widgets, so
    // the spinner and label go separately; left in place, they would cover the text and block the
    // next showBusy().
    delete _addAll->layout();
    qDeleteAll(_addAll->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    if (isAddingAny()) {
        _addAll->setText(QString());
        // A push button sizes itself by its own text, which is empty now, so the width is given to
        // make room for the spinner and label.
        _addAll->setMinimumWidth(130);
        showBusy(_addAll, QStringLiteral("Agregando..."));
    } else {
        _addAll->setText(TextClip::displayCut(QStringLiteral("Agregar todos (%1)").arg(_remaining.size())));
    }
    _addAll->setEnabled(!isAddingAny() && allValid);
}

// Replaces the notice on show, and start() begins the time anew, so a newer notice gets its full
// duration. Without an action the earlier callback is dropped and the button hidden.
void SuggestedOrderDialog::showNotice(const QString& text, const QColor& background, int durationMs,
                                      std::function<void()> action) {
    _noticeText->setText(TextClip::displayCut(text));
    _notice->setColour(background);
    _noticeCallback = std::move(action);
    _noticeAction->setText(_noticeCallback ? QStringLiteral("Reintentar") : QString());
    _noticeAction->setVisible(bool(_noticeCallback));
    _notice->show();
    _noticeTimer->start(durationMs);
}

// Adds one product and reports the outcome in the notice bar; a failed add is caught here and does
// not reach the caller. The product is taken by value because the coroutine's frame must hold it
// across the wait.
QCoro::Task<> SuggestedOrderDialog::addIndividualProduct(SuggestedOrderProduct product) {
    const QString code = product.productCode;
    // A second start for the same code, such as a retry during a running add, ends here, so one
    // product is not sent twice at the same time.
    if (_adding.contains(code))
        co_return;
    QPointer<SuggestedOrderDialog> self(this);
    _adding.insert(code);
    rebuild();
    // Read at the start of each attempt, so a retry uses the current quantity: if adding 5 failed
    // and the user then typed 8, "Reintentar" sends 8.
    const double quantity = editedQuantity(code);
    // A local copy keeps the operation alive in the coroutine's frame if the dialog is destroyed
    // during the wait.
    AddProduct add = _addProduct;
    try {
        co_await add(product, quantity);
    } catch (...) {
        // The error is logged before the dialog is checked, so a failure is recorded even after
        // closing.
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("Error adding product %1: %2").arg(code, error));
        if (!self || !self->isShown())
            co_return;
        // The product stays in _remaining; clearing the mark before rebuild() gives its row an
        // editable box and a usable button again.
        _adding.remove(code);
        rebuild();
        showNotice(QStringLiteral("Error agregando %1: %2").arg(product.productName, error),
                   QColor::fromRgba(noticeRed), errorNoticeMs, [self, product] {
                       if (self)
                           Guarded::start(self->addIndividualProduct(product),
                                          QStringLiteral("add suggested product"));
                   });
        co_return;
    }
    if (!self || !self->isShown())
        co_return;
    // Products with the same code leave together and count as one addition. With 3 offered and 2
    // already in the order, one success shows 2 available and 3 in the order; removing the last
    // one brings up the "all added" page.
    _remaining.removeIf([&code](const SuggestedOrderProduct& p) { return p.productCode == code; });
    ++_added;
    _adding.remove(code);
    rebuild();
    showNotice(QStringLiteral("%1 agregado exitosamente").arg(product.productName),
               QColor::fromRgba(noticeGreen), successNoticeMs);
}

QCoro::Task<> SuggestedOrderDialog::addAllRemainingProducts() {
    QPointer<SuggestedOrderDialog> self(this);
    // Works through a copy, since each success removes entries from _remaining. A failure does not
    // stop the run: if the second of three fails, the third is still tried and the second stays
    // listed.
    const QList<SuggestedOrderProduct> products = _remaining;
    for (qsizetype i = 0; i < products.size(); ++i) {
        const SuggestedOrderProduct& product = products.at(i);
        if (!self || !self->isShown())
            co_return;
        // During an earlier wait or pause the user may have added this product by its own button;
        // it is then skipped, without a pause.
        bool stillThere = false;
        for (const auto& p : self->_remaining)
            stillThere = stillThere || p.productCode == product.productCode;
        if (!stillThere)
            continue;
        co_await self->addIndividualProduct(product);
        // The pause spaces the additions; after the last one there is nothing to space.
        if (i + 1 < products.size())
            co_await QCoro::sleepFor(std::chrono::milliseconds(pauseBetweenProductsMs));
    }
}
