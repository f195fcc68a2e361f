#pragma once
#include "controls/form_screen_opener.h"
#include "screens/forms/suggested_order.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AsyncLock;
class FormModel;
class PelmoTableField;
class QStackedLayout;
class QToolButton;
class QWidget;

// The form screen's side of the suggested order: whether the form takes one, the first fetch,
// the app-bar button with its fetch and dialog, and the adding of one chosen product as a new row
// of the order table. The form screen hosts one for a whole form (row screens take no part).
class ShowForm;

class FormSuggestedOrder : public QObject {
    Q_OBJECT
public:
    // The pause after a new row is made, before its fields are looked up.
    static inline int pauseAfterNewRowMs = 100;
    // Hosts the suggested order on a form-mode screen: the app-bar area, the first check and the
    // fetch that waits for the load.
    static void attachTo(ShowForm* screen);

    // model: the form screen's loaded model (nullptr before the load); host: the screen, over
    // whose window the dialog opens.
    FormSuggestedOrder(ShowFormArgs args, std::function<FormModel*()> model, QWidget* host);
    ~FormSuggestedOrder() override;

    // Started without waiting when the whole form opens; runs the first fetch when the form
    // takes suggested orders.
    QCoro::Task<> checkOrderFormConfiguration();
    // The form's load has ended (the visit's pseudo field exists from here on): the first fetch
    // waits for this.
    void formLoaded();
    // The spinner or button of the app bar; it keeps itself up to date. Made at the first call,
    // for the caller to place (the caller's layout takes ownership).
    QWidget* appBarArea();
    // Re-evaluates what the app-bar area shows (the form screen calls it at each of its rebuilds).
    void refreshAppBarArea();

    // The suggested-order button.
    QCoro::Task<> getSuggestedOrder();
    // Puts the product, with the quantity, into a new row of the order table. Adds run one after
    // another; raises PelmoError with the reason when the product cannot be added.
    QCoro::Task<> addSingleProductToOrder(SuggestedOrderProduct product, double quantity);

    // State.
    std::optional<bool> hasOrderConfiguration() const { return _hasOrderConfiguration; }
    bool isCheckingOrderConfiguration() const { return _isCheckingOrderConfiguration; }
    const std::optional<SuggestedOrder>& suggestedOrder() const { return _suggestedOrder; }
    bool isFetchingSuggestedOrder() const { return _isFetchingSuggestedOrder; }
    bool isFormLoaded() const { return _formLoaded; }
    // What the app-bar area shows now.
    bool isAreaShown() const;
    bool shouldShowSuggestedOrderButton() const;
    QToolButton* button() const { return _button; }

    // The order table of the model for a table name (the first in definition order), or none.
    std::shared_ptr<PelmoTableField> findOrderTable() const;
    // The product codes the order table's rows hold already (empty codes left out).
    QSet<QString> getExistingProductCodes(const std::shared_ptr<PelmoTableField>& table) const;

    // Why a form outside a visit has no point of sale to ask for.
    static inline const QString noVisitText = QStringLiteral("el formulario no pertenece a una visita");

signals:
    // The form screen should rebuild (state changed; rows were added to the order table).
    void rebuildRequested();
    // The first fetch may go on (the form's load ended).
    void loaded();

private:
    struct RequestPointOfSale {
        qint64 posId = -1;
        QString caption;
    };
    // The visit's point of sale; raises PelmoError when the form has no visit or its point of
    // sale id is not a whole number.
    RequestPointOfSale pointOfSaleOfRequest() const;
    QCoro::Task<> autoFetchSuggestedOrder();
    void stateChanged();

    ShowFormArgs _args;
    std::function<FormModel*()> _model;
    QPointer<QWidget> _host;

    std::optional<bool> _hasOrderConfiguration;
    bool _isCheckingOrderConfiguration = false;
    std::optional<SuggestedOrder> _suggestedOrder;
    bool _isFetchingSuggestedOrder = false;
    bool _formLoaded = false;
    std::shared_ptr<AsyncLock> _addQueue;

    QPointer<QWidget> _area;
    QStackedLayout* _areaViews = nullptr;
    QToolButton* _button = nullptr;
};
