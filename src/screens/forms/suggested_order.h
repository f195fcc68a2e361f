#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// The server's answer to whether an order form takes suggested orders.
struct OrderFormConfigurationResult {
    bool hasConfiguration = false;
    std::optional<QString> error;

    bool hasError() const { return error && !error->isEmpty(); }

    // Never raises: every failure comes back with `error` set.
    static QCoro::Task<OrderFormConfigurationResult> checkOrderFormConfiguration(qint64 formId);
    // Reads the answer's JSON text; raises PelmoError when it does not fit.
    static OrderFormConfigurationResult fromJson(const QString& text);

    static inline const QString failurePrefix =
        QStringLiteral("No fue posible verificar si el formulario permite ordenes sugeridas: ");
};

// Which fields of an order-table row take the product and the quantity (their realIds).
struct ColumnMappings {
    QString product;
    QString quantity;
};

struct SuggestedOrderProduct {
    QString productCode;
    QString productName;
    double suggestedQuantity = 0;
};

// The products and quantities the server proposes for one point of sale.
struct SuggestedOrder {
    QString tableName; // realId of the order table
    qint64 totalProducts = 0;
    ColumnMappings columnMappings;
    QList<SuggestedOrderProduct> products;
    std::optional<QString> error;

    bool hasProducts() const { return !products.isEmpty(); }
    bool hasError() const { return error && !error->isEmpty(); }

    // Never raises: every failure comes back as an order without products and with `error` set.
    static QCoro::Task<SuggestedOrder> getSuggestedOrder(QString companyName, qint64 customerPOSId);
    // Reads the answer's JSON text (bare or wrapped in "suggestedOrder"); raises PelmoError when a
    // value has another type than the answer's format gives.
    static SuggestedOrder fromJson(const QString& text);
    // The order of a failed fetch.
    static SuggestedOrder failure(const QString& text);

    static inline const QString failurePrefix = QStringLiteral("No fue posible obtener una orden sugerida: ");
};

namespace SuggestedOrderText {
// A quantity as the quantity box shows it: "5", "2.5".
QString quantityText(double quantity);
// The quantity a box text stands for: a number above 0, else nothing.
std::optional<double> readQuantity(const QString& text);
} // namespace SuggestedOrderText
