#pragma once
#include "screens/forms/suggested_order.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

class FilledBackground;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

// "Orden Sugerida": the suggested products not yet in the order table, each with its quantity
// box and "Agregar", and "Agregar todos". Each add goes through the form screen's operation.
class SuggestedOrderDialog : public QDialog {
    Q_OBJECT
public:
    // Puts one product with a quantity into the order table; raises with the reason on failure.
    using AddProduct = std::function<QCoro::Task<>(SuggestedOrderProduct, double)>;

    static constexpr int pauseBetweenProductsMs = 100;
    static constexpr int successNoticeMs = 2000;
    static constexpr int errorNoticeMs = 4000;

    SuggestedOrderDialog(SuggestedOrder order, QString caption, QList<SuggestedOrderProduct> productsOffered,
                         int alreadyInOrder, AddProduct addProduct, QWidget* parent = nullptr);
    ~SuggestedOrderDialog() override;

    QCoro::Task<> addIndividualProduct(SuggestedOrderProduct product);
    QCoro::Task<> addAllRemainingProducts();

    // What the dialog shows.
    const QList<SuggestedOrderProduct>& remainingProducts() const { return _remaining; }
    int addedCount() const { return _added; }
    bool isAdding(const QString& productCode) const { return _adding.contains(productCode); }
    bool isAddingAny() const { return !_adding.isEmpty(); }
    // The quantity the product's "Agregar" would add now.
    double editedQuantity(const QString& productCode) const;
    // The three summary values: Total, Disponibles, En orden.
    QStringList summaryValues() const;
    QLineEdit* quantityBox(const QString& productCode) const;
    QPushButton* addButton(const QString& productCode) const;
    QPushButton* addAllButton() const { return _addAll; }
    QPushButton* closeButton() const { return _close; }
    // The "¡Todos los productos agregados!" view is shown.
    bool isAllAddedShown() const;
    QString allAddedText() const;
    // The notice bar at the bottom ("" when none) and its action text ("" when none).
    QString noticeText() const;
    QString noticeAction() const;
    QPushButton* noticeActionButton() const { return _noticeAction; }

protected:
    void done(int result) override;

private:
    void rebuild();
    void onQuantityEdited(const QString& productCode, const QString& text);
    bool boxHoldsQuantity(const QString& productCode) const;
    void showNotice(const QString& text, const QColor& background, int durationMs,
                    std::function<void()> action = {});
    bool isShown() const { return !_closed; }

    SuggestedOrder _order;
    QString _caption;
    int _alreadyInOrder = 0;
    AddProduct _addProduct;

    QList<SuggestedOrderProduct> _remaining;
    QHash<QString, double> _editedQuantities;
    QHash<QString, QString> _boxTexts;
    QSet<QString> _adding;
    int _added = 0;
    bool _closed = false;

    QList<QLabel*> _summary;
    QStackedLayout* _views = nullptr;
    QWidget* _productsView = nullptr;
    QScrollArea* _productsScroll = nullptr;
    QVBoxLayout* _productRows = nullptr;
    QLabel* _allAdded = nullptr;
    QLabel* _allAddedCount = nullptr;
    QPushButton* _addAll = nullptr;
    QPushButton* _close = nullptr;
    FilledBackground* _notice = nullptr;
    QLabel* _noticeText = nullptr;
    QPushButton* _noticeAction = nullptr;
    QTimer* _noticeTimer = nullptr;
    std::function<void()> _noticeCallback;
};
