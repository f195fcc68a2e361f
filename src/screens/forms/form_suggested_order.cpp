/*
 * Runs a form screen's suggested order from the first check to the new table row. attachTo hangs
 * the object on the screen and starts the configuration check, which leads to a silent first fetch
 * once the form has loaded. A press of the app-bar button fetches again and opens a dialog, whose
 * adds come back one at a time as new rows of the order table. The stored order is the shared
 * state: it names the table and its columns, and the button's visibility follows from it and the
 * rows already filled. Coroutines here can resume after the screen is gone, so they test a
 * QPointer before touching members again.
 */
#include "screens/forms/form_suggested_order.h"

#include "core/async_lock.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/number_text.h"
#include "core/ordered_json.h"
#include "core/signal_wait.h"
#include "core/text_clip.h"
#include "core/xml_depth.h"
#include "forms/base_field.h"
#include "forms/catalogue_snapshots.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_visit_field.h"
#include "forms/form_model.h"
#include "records/product.h"
#include "screens/forms/forms_images.h"
#include "screens/forms/show_form.h"
#include "screens/forms/suggested_order_dialog.h"
#include "store/user.h"
#include "ui/decorations.h"

#include <QCoro/QCoroTimer>
#include <QDomDocument>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QToolButton>
#include <chrono>

namespace {
void notify(const QString& text, NoticeKind kind, const QString& icon) {
    FormsImages::init();
    Notice notice{text, kind, NoticePlace::Bottom, 2000};
    notice.icon = icon;
    Notices::show(notice);
}
void notifyError(const QString& text) {
    notify(text, NoticeKind::Error, QStringLiteral("error"));
}

// The realId of each field element of a table definition with its type code. Raises on a
// definition nested too deep.
QList<std::pair<QString, QString>> rowFieldsOf(const QString& tableXml) {
    QList<std::pair<QString, QString>> out;
    // Checked before the parser sees the text, so an over-deep definition raises here and
    // setContent never runs on it.
    XmlDepth::check(tableXml, QStringLiteral("table definition"));
    QDomDocument doc;
    // Text that is not well-formed XML gives an empty list, not an error; addSingleProductToOrder
    // then finds no product column and raises before it makes a row.
    if (!doc.setContent(tableXml))
        return out;
    // elementsByTagName searches the whole tree in document order, so field elements nested inside
    // other elements are listed too.
    const QDomNodeList fields = doc.documentElement().elementsByTagName(QStringLiteral("field"));
    for (int i = 0; i < fields.size(); ++i) {
        const QDomElement field = fields.at(i).toElement();
        // A missing id child gives a null element whose text is empty, so the internalName
        // attribute steps in for both a missing and an empty id.
        QString id = field.firstChildElement(QStringLiteral("id")).text();
        if (id.isEmpty())
            id = field.attribute(QStringLiteral("internalName"));
        out.append({id, field.attribute(QStringLiteral("type"))});
    }
    return out;
}

// The catalogue product a suggested product stands for: the same code, else a name that holds
// or is held in the suggested name (ignoring case; both names non-empty).
// The product a suggested line names: the first whose code is its code, or else the first whose
// name and its name hold one another (in any case). The catalogue holds heads: a text as long as a
// head may be cut, so only the whole record decides for it; what is written comes from the whole.
QCoro::Task<std::optional<Product>> matchProduct(CatalogueSnapshots::List<Product> products,
                                                 SuggestedOrderProduct suggested) {
    // A null snapshot counts as an empty catalogue, so both passes find nothing and the caller
    // reports the product as not found.
    const QList<Product> heads = products ? *products : QList<Product>();
    auto mayBeCut = [](const QString& text) { return text.size() >= TextClip::rowHead; };
    for (const Product& p : heads) {
        // A code shorter than rowHead is complete and has to be equal. One that long may be only
        // the start of the real code, so it stays a candidate when the suggested code begins with
        // it, and the whole record read below settles it.
        if (p.Code != suggested.productCode &&
            !(mayBeCut(p.Code) && suggested.productCode.startsWith(p.Code)))
            continue;
        const std::optional<Product> whole = co_await CatalogueSnapshots::whole(p);
        if (whole && whole->Code == suggested.productCode)
            co_return whole;
    }
    const QString wanted = suggested.productName.toLower();
    // Every text contains the empty text, so without this stop a suggestion with no name would
    // match the first product that has one.
    if (wanted.isEmpty())
        co_return std::nullopt;
    // Containment counts in either direction: a product "Agua 1L" matches the suggestion "AGUA 1L
    // retornable", and the other way round. An empty product name is refused because it would be
    // held in any suggestion.
    auto named = [&wanted](const Product& p) {
        const QString name = p.Name.toLower();
        return !name.isEmpty() && (name.contains(wanted) || wanted.contains(name));
    };
    for (const Product& p : heads) {
        // A name that may be cut is not dropped on its head alone, since the matching part can lie
        // past the cut. Such names cost a read of the whole record each, while a short name is
        // read only when it already matches.
        if (!mayBeCut(p.Name) && !named(p))
            continue;
        const std::optional<Product> whole = co_await CatalogueSnapshots::whole(p);
        if (whole && named(*whole))
            co_return whole;
    }
    co_return std::nullopt;
}
const QString formClosedText = QStringLiteral("El formulario ya no está abierto");

// The dialog's way to add: a plain function, so that no lambda capture has to outlive a wait.
QCoro::Task<> addThrough(QPointer<FormSuggestedOrder> screen, SuggestedOrderProduct product,
                         double quantity) {
    // The pointer is empty once the object is destroyed, so an add from a dialog that outlived it
    // ends in an error the dialog can receive.
    if (!screen)
        throw PelmoError(formClosedText);
    co_await screen->addSingleProductToOrder(product, quantity);
}
} // namespace

// The lock is held by shared pointer so that adds still waiting can keep it alive after this
// object is destroyed.
FormSuggestedOrder::FormSuggestedOrder(ShowFormArgs args, std::function<FormModel*()> model, QWidget* host)
    : _args(std::move(args)), _model(std::move(model)), _host(host),
      _addQueue(std::make_shared<AsyncLock>()) {}

// The area usually belongs to the layout it was placed in and may already have been deleted with
// it; the QPointer is then null and nothing is deleted twice.
FormSuggestedOrder::~FormSuggestedOrder() {
    if (_area)
        _area->deleteLater();
}

void FormSuggestedOrder::stateChanged() {
    refreshAppBarArea();
    emit rebuildRequested();
}

void FormSuggestedOrder::formLoaded() {
    if (_formLoaded)
        return;
    // The flag is set before the signal and stays set: a fetch that starts after the load reads it
    // and does not wait for a signal that has already passed.
    _formLoaded = true;
    emit loaded();
}

// --- configuration and fetches ---

QCoro::Task<> FormSuggestedOrder::checkOrderFormConfiguration() {
    // A row screen takes no part in the suggested order.
    if (_args.tableField)
        co_return;
    QPointer<FormSuggestedOrder> self(this);
    // While this flag is set isAreaShown is false, so the whole app-bar area stays hidden until
    // the answer is in.
    _isCheckingOrderConfiguration = true;
    stateChanged();
    try {
        const OrderFormConfigurationResult answer =
            co_await OrderFormConfigurationResult::checkOrderFormConfiguration(_args.originalFormId);
        if (!self)
            co_return;
        _hasOrderConfiguration = answer.hasConfiguration;
        // Cleared before the first fetch is awaited. That fetch may wait for the form's load, and
        // the area would stay hidden all that time.
        _isCheckingOrderConfiguration = false;
        stateChanged();
        if (answer.hasConfiguration)
            co_await autoFetchSuggestedOrder();
    } catch (...) {
        // Errors of the check and of the first fetch both end here. If the check itself failed,
        // the configuration stays as it was; when that is unset the area stays hidden, and a later
        // getSuggestedOrder asks again.
        DebugLog::print(QStringLiteral("Error checking order form configuration: ") + currentErrorText());
        if (self) {
            _isCheckingOrderConfiguration = false;
            stateChanged();
        }
    }
}

FormSuggestedOrder::RequestPointOfSale FormSuggestedOrder::pointOfSaleOfRequest() const {
    FieldKey key;
    key.fieldId = PelmoVisitField::pseudoName;
    key.originalFormId = _args.originalFormId;
    key.formInstanceId = _args.localId;
    key.parentFieldId = QStringLiteral("null");
    key.rowNumber = _args.currentRow;
    key.formLinkId = _args.formLinkId;
    key.actionGuid = _args.actionGuid;
    key.visitId = _args.visitId;
    // The visit is found through the shared field registry by a key built from this screen's
    // arguments, so it is there only once that pseudo field has been registered under the same
    // values.
    const std::shared_ptr<BaseField> visit = BaseField::formFields.value(key);
    // Without a visit there is no customer to ask for.
    if (!visit)
        throw PelmoError(noVisitText);
    // The pseudo field keeps its values in its definition map; a live value wins.
    auto read = [&visit](const QString& name, const QString& fallback) {
        // A live value wins by being present, even when it is empty: an empty live posId hides the
        // one in the definition and fails the number test below.
        if (const auto live = visit->calculatedProperties.get(name))
            return *live;
        if (const auto defined = visit->properties.get(name))
            return *defined;
        return fallback;
    };
    const QString posText = read(QStringLiteral("posId"), QStringLiteral("-1"));
    bool ok = false;
    // " 42 " gives 42, while "12a" or an empty text raises. With no value in either map the
    // fallback text gives -1, which passes as a whole number.
    const qint64 posId = posText.trimmed().toLongLong(&ok);
    if (!ok)
        throw PelmoError(QStringLiteral("posId no es un número entero: ") + posText);
    RequestPointOfSale pos;
    pos.posId = posId;
    // Code "C01" and name "Tienda" give "C01 Tienda"; trimming removes the stray blank when one of
    // them is missing.
    pos.caption = (read(QStringLiteral("customerPOSCode"), QString()) + QLatin1Char(' ') +
                   read(QStringLiteral("customerPOSName"), QString()))
                      .trimmed();
    return pos;
}

// The first fetch works without notices: a missing visit, a bad point of sale id or a failed
// answer just ends it. The same problems are reported when the user presses the button.
QCoro::Task<> FormSuggestedOrder::autoFetchSuggestedOrder() {
    QPointer<FormSuggestedOrder> self(this);
    if (!_formLoaded) {
        // The visit field is looked up only after the load, because before it the lookup could
        // fail and the fetch would end for good.
        const bool arrived = co_await nextSignal(this, &FormSuggestedOrder::loaded);
        if (!arrived || !self)
            co_return;
    }
    RequestPointOfSale pos;
    try {
        pos = pointOfSaleOfRequest();
    } catch (...) {
        co_return;
    }
    const QString company = User::companyLogin.value_or(QString());
    const SuggestedOrder order = co_await SuggestedOrder::getSuggestedOrder(company, pos.posId);
    if (!self)
        co_return;
    // A failed fetch leaves the last order in place.
    if (order.hasError())
        co_return;
    _suggestedOrder = order;
    stateChanged();
}

QCoro::Task<> FormSuggestedOrder::getSuggestedOrder() {
    if (_args.tableField)
        co_return;
    QPointer<FormSuggestedOrder> self(this);
    // Only an unset answer is asked for again; a known "no" goes straight to the return below. The
    // check also runs the silent first fetch, so on this path the order is fetched there and then
    // once more here.
    if (!_hasOrderConfiguration) {
        co_await checkOrderFormConfiguration();
        if (!self)
            co_return;
    }
    // Comparing the optional with true turns away both "no" and "still unknown", the latter being
    // what a failed check leaves.
    if (_hasOrderConfiguration != true)
        co_return;
    RequestPointOfSale pos;
    try {
        pos = pointOfSaleOfRequest();
    } catch (...) {
        const QString error = currentErrorText();
        DebugLog::print(QStringLiteral("Error getting posId from visit field: ") + error);
        _isFetchingSuggestedOrder = false;
        stateChanged();
        notifyError(QStringLiteral("Error obteniendo ID del cliente: ") + error);
        co_return;
    }
    try {
        // Set before the wait so that the spinner takes the button's place; each way out that
        // still has the object clears it again.
        _isFetchingSuggestedOrder = true;
        stateChanged();
        notify(QStringLiteral("Obteniendo orden sugerida..."), NoticeKind::Info,
               QStringLiteral("hourglass_white"));
        const QString company = User::companyLogin.value_or(QString());
        const SuggestedOrder order = co_await SuggestedOrder::getSuggestedOrder(company, pos.posId);
        if (!self)
            co_return;
        // Unlike the first fetch, this stores the answer even when it has an error or no products,
        // and shouldShowSuggestedOrderButton then returns false. It must be stored before
        // findOrderTable below, which reads the table name from it.
        _suggestedOrder = order;
        _isFetchingSuggestedOrder = false;
        stateChanged();
        if (order.hasError()) {
            notifyError(QStringLiteral("Error al obtener orden sugerida: ") + *order.error);
            co_return;
        }
        if (!order.hasProducts()) {
            notify(QStringLiteral("No se encontraron productos sugeridos para este cliente"),
                   NoticeKind::Warning, QStringLiteral("info_white"));
            co_return;
        }
        notify(QStringLiteral("Orden sugerida obtenida: %1 productos encontrados").arg(order.totalProducts),
               NoticeKind::Success, QStringLiteral("check_circle_white"));
        const auto table = findOrderTable();
        // Without a table no product counts as present, so the whole order is offered; an add then
        // raises with the table's name.
        const QSet<QString> existing = table ? getExistingProductCodes(table) : QSet<QString>();
        QList<SuggestedOrderProduct> offered;
        for (const auto& p : order.products)
            if (!existing.contains(p.productCode))
                offered << p;
        // With five suggested products of which two have their codes in the table, three are
        // offered and this is 2. A suggestion with an empty code is always offered, since empty
        // codes are never collected.
        const int alreadyInOrder = int(order.products.size() - offered.size());
        if (offered.isEmpty()) {
            notify(QStringLiteral("Todos los productos sugeridos ya están en la orden"), NoticeKind::Warning,
                   QStringLiteral("info_white"));
            co_return;
        }
        // The dialog adds through this object while it lives.
        SuggestedOrderDialog::AddProduct add = [self](SuggestedOrderProduct product, double quantity) {
            return addThrough(self, product, quantity);
        };
        QPointer<SuggestedOrderDialog> dialog = new SuggestedOrderDialog(
            order, pos.caption, offered, alreadyInOrder, add, _host ? _host->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // open returns at once, unlike exec, so the event loop goes on and the adds can run; the
        // wait on finished below keeps this coroutine going until the dialog is closed.
        dialog->open();
        SuggestedOrderDialog* raw = dialog.data();
        co_await nextSignal(raw, &QDialog::finished);
    } catch (...) {
        const QString error = currentErrorText();
        if (!self)
            co_return;
        _isFetchingSuggestedOrder = false;
        stateChanged();
        notifyError(QStringLiteral("Error al obtener orden sugerida: ") + error);
    }
}

// --- the order table ---

std::shared_ptr<PelmoTableField> FormSuggestedOrder::findOrderTable() const {
    // The model is asked for at each call and not kept, so a form that has not loaded yet simply
    // has no table.
    FormModel* model = _model ? _model() : nullptr;
    if (!model || !_suggestedOrder)
        return nullptr;
    for (const auto& field : model->fields)
        // The suggested order fills rows, which only a table has.
        if (auto table = std::dynamic_pointer_cast<PelmoTableField>(field);
            table && table->realId == _suggestedOrder->tableName)
            return table;
    return nullptr;
}

QSet<QString>
FormSuggestedOrder::getExistingProductCodes(const std::shared_ptr<PelmoTableField>& table) const {
    QSet<QString> codes;
    if (!table || !_suggestedOrder)
        return codes;
    try {
        // Takes the fields of all the table's rows in one list; the loop keeps the ones in the
        // product column.
        const auto fields =
            PelmoTableField::getFieldsOfTable(table->actionGuid, table->formInstanceId, table->formLinkId,
                                              table->originalFormId, table->realId, table->visitId);
        for (const auto& field : fields) {
            // Only a dropdown of products holds a product code.
            if (field->realId != _suggestedOrder->columnMappings.product ||
                !std::dynamic_pointer_cast<PelmoDropdownField>(field))
                continue;
            const QString code = field->calculatedProperties.value(QStringLiteral("productCode"));
            if (!code.isEmpty())
                codes.insert(code);
        }
    } catch (...) {
        // A failure is only logged, and the codes gathered up to then are returned, so callers may
        // see fewer codes than the table holds.
        DebugLog::print(QStringLiteral("Error getting existing product codes: ") + currentErrorText());
    }
    return codes;
}

bool FormSuggestedOrder::shouldShowSuggestedOrderButton() const {
    // Before any order is stored the button has to show, because pressing it is how the user
    // fetches one.
    if (!_suggestedOrder)
        return true;
    if (_suggestedOrder->hasError() || !_suggestedOrder->hasProducts())
        return false;
    try {
        const auto table = findOrderTable();
        if (!table)
            return false;
        const QSet<QString> existing = getExistingProductCodes(table);
        // One product still missing from the table is enough: with A and B suggested and only A in
        // a row the button stays, and it goes once B is added too.
        for (const auto& p : _suggestedOrder->products)
            if (!existing.contains(p.productCode))
                return true;
        return false;
    } catch (...) {
        // When the state cannot be worked out the button is kept, since a press runs its own
        // checks and reports what fails.
        return true;
    }
}

QCoro::Task<> FormSuggestedOrder::addSingleProductToOrder(SuggestedOrderProduct product, double quantity) {
    QPointer<FormSuggestedOrder> self(this);
    // One add at a time: each takes the next row number only after the last one has its row.
    std::shared_ptr<AsyncLock> queue = _addQueue;
    // The local shared pointer was declared before this guard, so the guard lets go of the lock
    // first and the lock is still alive then, even if the object has been destroyed. The object
    // must be tested again after the wait, as it may have gone while this add stood in line.
    auto turn = co_await AsyncLockGuard::take(*queue);
    if (!self)
        throw PelmoError(formClosedText);
    if (!_suggestedOrder)
        throw PelmoError(QStringLiteral("No suggested order available"));
    // A copy, because a new fetch may replace the stored order during the waits below. From here
    // to the last step the work uses only locals, shared pointers and statics, so an add under way
    // can finish after the screen has closed; keep it free of members.
    const SuggestedOrder order = *_suggestedOrder;
    const std::shared_ptr<PelmoTableField> table = findOrderTable();
    if (!table)
        throw PelmoError(QStringLiteral("No se encontró la tabla: ") + order.tableName);
    const QString productMapping = order.columnMappings.product;
    const QString quantityMapping = order.columnMappings.quantity;

    // Everything that can fail is settled before the row is made: a product that cannot be
    // added leaves the table as it was.
    bool productInDefinition = false;
    bool quantityInDefinition = false;
    // The product column counts only when it is a dropdown, while the quantity column may have any
    // type. An entry taken as the product column is not also counted as the quantity.
    for (const auto& [id, type] : rowFieldsOf(table->properties.value(QStringLiteral("tableXML")))) {
        if (id == productMapping && type == PelmoDropdownField::typeCode)
            productInDefinition = true;
        else if (id == quantityMapping)
            quantityInDefinition = true;
    }
    if (!productInDefinition)
        throw PelmoError(QStringLiteral("Campo de producto no encontrado o no es dropdown: ") +
                         productMapping);
    if (!quantityInDefinition)
        throw PelmoError(QStringLiteral("Campo de cantidad no encontrado: ") + quantityMapping);
    // The catalogue lookup comes before addRow so that an unknown product raises without leaving
    // an empty row behind.
    const CatalogueSnapshots::List<Product> catalogue = co_await CatalogueSnapshots::products();
    const std::optional<Product> chosen = co_await matchProduct(catalogue, product);
    if (!chosen)
        throw PelmoError(QStringLiteral("Producto no encontrado: ") + product.productCode);

    const int row = co_await table->addRow();
    co_await QCoro::sleepFor(std::chrono::milliseconds(pauseAfterNewRowMs));
    // Looked up afresh by the number addRow returned, since the new row's fields did not exist
    // when the table was found.
    const auto fields = PelmoTableField::getFieldsOfRow(table->actionGuid, table->formInstanceId,
                                                        table->formLinkId, table->originalFormId,
                                                        table->realId, QString::number(row), table->visitId);
    std::shared_ptr<BaseField> productField;
    for (const auto& f : fields)
        if (f->realId == productMapping)
            productField = f;
    std::shared_ptr<BaseField> quantityField;
    // The product field is left out, so one field can never receive both the product and the
    // quantity.
    for (const auto& f : fields)
        if (f != productField && f->realId == quantityMapping)
            quantityField = f;
    // The product column must be a dropdown: only it holds the product list the order picks from.
    auto dropdown = std::dynamic_pointer_cast<PelmoDropdownField>(productField);
    if (!dropdown)
        throw PelmoError(QStringLiteral("Campo de producto no encontrado o no es dropdown: ") +
                         productMapping);
    // The dropdown gets its product list before its value is set, in case the new row's field has
    // not loaded one yet.
    if (!dropdown->productList || dropdown->productList->isEmpty())
        co_await dropdown->refreshProducts();
    // Named first: g++ 12 destroys a conditional temporary inside a co_await twice.
    const QString chosenValue = chosen->serverId ? QString::number(*chosen->serverId) : QString();
    // The value is the product's server id, or empty when it has none. The properties after it
    // come from the whole catalogue record, not from the suggestion or a cut head, and productCode
    // is the one getExistingProductCodes reads to see that the product is in the order.
    co_await dropdown->setProperty(QStringLiteral("value"), chosenValue);
    co_await dropdown->setProperty(QStringLiteral("productCode"), chosen->Code);
    co_await dropdown->setProperty(QStringLiteral("productName"), chosen->Name);
    co_await dropdown->setProperty(QStringLiteral("productCategory"), chosen->ProductCategoryName);
    co_await dropdown->setProperty(QStringLiteral("productTax"), OrderedJson::doubleText(chosen->tax));
    if (!quantityField)
        throw PelmoError(QStringLiteral("Campo de cantidad no encontrado: ") + quantityMapping);
    co_await quantityField->setProperty(QStringLiteral("value"), NumberText::shortestFixed(quantity));
    // The order counts: the table first takes in its changed rows, then the grid is marked, and
    // only then does the signal go out, so that whoever handles it finds the mark already set.
    co_await table->rowsChanged();
    table->markGridForRefresh();
    emit table->changed(); // the table control gathers its grid again
    // The only use of the object after the waits, hence the test. The button is worked out again
    // here and goes away when this was the last product missing.
    if (self)
        stateChanged();
}

// --- the app-bar area ---

bool FormSuggestedOrder::isAreaShown() const {
    // The optional equals true only when it holds true, so an unknown configuration hides the area
    // just as a "no" does.
    return _hasOrderConfiguration == true && !_isCheckingOrderConfiguration;
}

// Built once and then handed out again. The views are added in a fixed order, spinner 0, button 1,
// empty 2, and refreshAppBarArea picks them by these numbers, so a new view belongs at the end.
QWidget* FormSuggestedOrder::appBarArea() {
    if (_area)
        return _area;
    _area = new QWidget;
    _area->setObjectName(QStringLiteral("suggestedOrderArea"));
    _areaViews = new QStackedLayout(_area);
    _areaViews->setContentsMargins(0, 0, 0, 0);
    auto* spinnerHost = new QWidget(_area);
    auto* spinnerRow = new QHBoxLayout(spinnerHost);
    spinnerRow->setContentsMargins(8, 0, 8, 0);
    auto* spinner = new ProgressCircle(20, 2, Qt::white, spinnerHost);
    spinner->setObjectName(QStringLiteral("suggestedOrderSpinner"));
    spinnerRow->addWidget(spinner, 0, Qt::AlignCenter);
    _areaViews->addWidget(spinnerHost);
    _button = new QToolButton(_area);
    _button->setObjectName(QStringLiteral("suggestedOrderButton"));
    _button->setIconSize(QSize(24, 24));
    _button->setAutoRaise(true);
    _button->setCursor(Qt::PointingHandCursor);
    _areaViews->addWidget(_button);
    auto* nothing = new QWidget(_area);
    _areaViews->addWidget(nothing);
    QPointer<FormSuggestedOrder> self(this);
    // The press starts the coroutine without waiting for it, as a slot cannot await.
    connect(_button, &QToolButton::clicked, this, [self] {
        if (self)
            Guarded::start(self->getSuggestedOrder(), QStringLiteral("suggested order"));
    });
    refreshAppBarArea();
    return _area;
}

// Works everything out from the current state, so it can be called at any time and repeated calls
// give the same picture; before appBarArea has been called it does nothing.
void FormSuggestedOrder::refreshAppBarArea() {
    if (!_area)
        return;
    if (!isAreaShown()) {
        _area->hide();
        return;
    }
    // In Qt a shown widget without a parent becomes a window of its own, so the area should be
    // placed before the state lets it show.
    _area->show();
    if (_isFetchingSuggestedOrder) {
        _areaViews->setCurrentIndex(0);
        return;
    }
    if (!shouldShowSuggestedOrderButton()) {
        _areaViews->setCurrentIndex(2);
        _area->hide();
        return;
    }
    const bool withProducts = _suggestedOrder && _suggestedOrder->hasProducts();
    _button->setIcon(FormsImages::icon(withProducts ? QStringLiteral("sparkle_white")
                                                    : QStringLiteral("sparkle_outline_white")));
    _button->setProperty("filledIcon", withProducts);
    // The number is the total of the fetched order, not how many products are still to be added.
    _button->setToolTip(TextClip::displayCut(
        withProducts ? QStringLiteral("Orden Sugerida (%1 productos)").arg(_suggestedOrder->totalProducts)
                     : QStringLiteral("Orden Sugerida")));
    _areaViews->setCurrentIndex(1);
}

void FormSuggestedOrder::attachTo(ShowForm* screen) {
    QPointer<ShowForm> guard(screen);
    auto* order = new FormSuggestedOrder(
        screen->args(),
        [guard]() -> FormModel* {
            // Reads the model through a guarded pointer at each call, so neither a closed screen
            // nor a form without a model leaves a dangling pointer behind.
            if (!guard || !guard->formModel())
                return nullptr;
            return const_cast<FormModel*>(&*guard->formModel());
        },
        screen);
    // The screen owns the object from here on and destroys it with itself.
    order->setParent(screen);
    // The area is placed while the configuration is still unset, so it is hidden at this moment
    // and first shows inside the screen.
    screen->setAppBarExtra(order->appBarArea());
    QObject::connect(screen, &ShowForm::loadFinished, order, &FormSuggestedOrder::formLoaded);
    QObject::connect(order, &FormSuggestedOrder::rebuildRequested, order,
                     &FormSuggestedOrder::refreshAppBarArea);
    // Started last: the load signal is already connected, so the first fetch cannot miss it, and
    // the area is in place for the state changes the check makes at once.
    Guarded::start(order->checkOrderFormConfiguration(), QStringLiteral("checkOrderFormConfiguration"));
}
