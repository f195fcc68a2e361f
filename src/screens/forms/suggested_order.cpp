/*
 * Turns the server's JSON answers about order forms into result structs, and converts quantities
 * to and from text. The two coroutines await the web service and pass a successful answer's text
 * to the matching fromJson, which reads it through StrictObject. A value of the wrong type throws
 * there, and the coroutine catches it and returns a result with its error text set, so callers
 * check that field instead of catching. Calling fromJson directly leaves the exception to the
 * caller.
 */
#include "screens/forms/suggested_order.h"

#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "core/ordered_json.h"
#include "core/text_clip.h"
#include "net/webservice_helper.h"

#include <cmath>

namespace {
using Object = OrderedJson::Object;

// The metatype is compared exactly because parsed objects are held as the custom
// OrderedJson::Object type, not as a QVariantMap.
bool isObject(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<Object>();
}

// The server's answers are read strictly: a value of another JSON type than the format gives
// fails the whole answer; null counts as absent. A repeated key counts with its last value.
class StrictObject {
public:
    explicit StrictObject(const Object& object) : _object(object) {}

    static StrictObject root(const QString& text) {
        const QVariant json = OrderedJson::read(text);
        if (!isObject(json))
            throw PelmoError(QStringLiteral("la respuesta no es un objeto JSON"));
        return StrictObject(json.value<Object>());
    }

    // Nothing when absent or null.
    QVariant get(const QString& key) const {
        // Searching from the end lets the last duplicate win: {"a":1,"a":2} gives 2 for "a". A
        // null last value hides an earlier one, since the search stops at the first match.
        for (auto it = _object.crbegin(); it != _object.crend(); ++it)
            if (it->first == key)
                return it->second;
        return {};
    }
    bool has(const QString& key) const { return get(key).isValid(); }

    std::optional<QString> text(const QString& key) const {
        const QVariant v = get(key);
        if (!v.isValid())
            return std::nullopt;
        if (v.metaType().id() != QMetaType::QString)
            throw wrongType(key, QStringLiteral("un texto"));
        return v.toString();
    }
    std::optional<qint64> integer(const QString& key) const {
        const QVariant v = get(key);
        if (!v.isValid())
            return std::nullopt;
        // There is no conversion here: a value held as a double is refused even when it is whole,
        // and so is a number written as text.
        if (v.metaType().id() != QMetaType::LongLong)
            throw wrongType(key, QStringLiteral("un entero"));
        return v.toLongLong();
    }
    std::optional<double> number(const QString& key) const {
        const QVariant v = get(key);
        if (!v.isValid())
            return std::nullopt;
        // A quantity such as 12 is parsed as an integer and 12.5 as a double, so both types are
        // accepted. Without this branch whole quantities would fail the answer.
        if (v.metaType().id() == QMetaType::LongLong)
            return double(v.toLongLong());
        if (v.metaType().id() != QMetaType::Double)
            throw wrongType(key, QStringLiteral("un número"));
        return v.toDouble();
    }
    std::optional<bool> boolean(const QString& key) const {
        const QVariant v = get(key);
        if (!v.isValid())
            return std::nullopt;
        if (v.metaType().id() != QMetaType::Bool)
            throw wrongType(key, QStringLiteral("verdadero o falso"));
        return v.toBool();
    }
    std::optional<StrictObject> object(const QString& key) const {
        const QVariant v = get(key);
        if (!v.isValid())
            return std::nullopt;
        if (!isObject(v))
            throw wrongType(key, QStringLiteral("un objeto"));
        return StrictObject(v.value<Object>());
    }
    std::optional<QVariantList> list(const QString& key) const {
        const QVariant v = get(key);
        if (!v.isValid())
            return std::nullopt;
        if (v.metaType().id() != QMetaType::QVariantList)
            throw wrongType(key, QStringLiteral("una lista"));
        return v.toList();
    }
    // A date text, read as the server's other dates are ("MM/dd/yyyy", a time may follow). The
    // date is not kept: one that does not read is noted, never a reason to refuse the answer.
    void date(const QString& key) const {
        // This read stays outside the try block on purpose of the type rule: a date that is not
        // text still throws and fails the answer, while only a parse failure is logged and
        // ignored.
        const auto t = text(key);
        if (!t || t->isEmpty())
            return;
        try {
            DateHelper::parse(*t, QStringLiteral("MM/dd/yyyy"));
        } catch (...) {
            DebugLog::print(QStringLiteral("Suggested order: \"%1\" is not a date: %2")
                                .arg(key, TextClip::clipped(*t, TextClip::messageHead)));
        }
    }

private:
    // Builds the error without throwing it, so each reader keeps a visible throw at the point
    // where the type check fails.
    static PelmoError wrongType(const QString& key, const QString& expected) {
        return PelmoError(QStringLiteral("\"%1\" no es %2").arg(key, expected));
    }

    Object _object;
};

// Reads one entry of the product list; the index is used only in the error text. Missing codes and
// names become empty strings and a missing quantity becomes 0, so an incomplete product is kept,
// but one value of the wrong type rejects the whole list.
SuggestedOrderProduct readProduct(const QVariant& item, int index) {
    if (!isObject(item))
        throw PelmoError(QStringLiteral("el producto %1 no es un objeto").arg(index));
    const StrictObject p(item.value<Object>());
    // The result is dropped: the call matters for its type check. The same goes for the other
    // discarded reads below, so a "Price" sent as a number instead of text fails the answer.
    p.integer(QStringLiteral("FormInstanceId"));
    SuggestedOrderProduct product;
    product.productCode = p.text(QStringLiteral("ProductCode")).value_or(QString());
    product.productName = p.text(QStringLiteral("ProductName")).value_or(QString());
    product.suggestedQuantity = p.number(QStringLiteral("MaxQuantity")).value_or(0);
    p.text(QStringLiteral("sourceTable"));
    p.integer(QStringLiteral("FormVersion"));
    p.date(QStringLiteral("LastOrderDate"));
    p.text(QStringLiteral("Price"));
    p.text(QStringLiteral("TotalDetail"));
    return product;
}
} // namespace

// --- OrderFormConfigurationResult ---

OrderFormConfigurationResult OrderFormConfigurationResult::fromJson(const QString& text) {
    const StrictObject o = StrictObject::root(text);
    o.integer(QStringLiteral("formId"));
    OrderFormConfigurationResult result;
    result.hasConfiguration = o.boolean(QStringLiteral("hasConfiguration")).value_or(false);
    return result;
}

// A refusal by the server returns its details unchanged, whereas an exception, including one from
// fromJson, is returned with failurePrefix in front. Both paths return normally.
QCoro::Task<OrderFormConfigurationResult>
OrderFormConfigurationResult::checkOrderFormConfiguration(qint64 formId) {
    OrderFormConfigurationResult result;
    try {
        const WebserviceResult answer = co_await WebServiceHelper::checkOrderFormHasConfiguration(formId);
        if (!answer.success) {
            result.error = answer.details;
            co_return result;
        }
        co_return fromJson(answer.objects);
    } catch (...) {
        result.hasConfiguration = false;
        result.error = failurePrefix + currentErrorText();
    }
    co_return result;
}

// --- SuggestedOrder ---

SuggestedOrder SuggestedOrder::failure(const QString& text) {
    // Gives an order that carries only the prefixed error text, with nothing filled in from an
    // answer.
    SuggestedOrder order;
    order.error = failurePrefix + text;
    return order;
}

// Accepts the order either at the top level or inside a "suggestedOrder" object. An "error" of
// null counts as absent and lets "message" take its place, but an empty "error" text is still
// present and wins.
SuggestedOrder SuggestedOrder::fromJson(const QString& text) {
    StrictObject o = StrictObject::root(text);
    if (auto wrapped = o.object(QStringLiteral("suggestedOrder")))
        o = *wrapped;

    SuggestedOrder order;
    if (const auto items = o.list(QStringLiteral("products"))) {
        int index = 0;
        // The index starts at 0, so a bad first entry is reported as product 0.
        for (const QVariant& item : *items)
            order.products << readProduct(item, index++);
    }
    if (const auto mappings = o.object(QStringLiteral("columnMappings"))) {
        order.columnMappings.product = mappings->text(QStringLiteral("product")).value_or(QString());
        order.columnMappings.quantity = mappings->text(QStringLiteral("quantity")).value_or(QString());
    }
    o.text(QStringLiteral("companyName"));
    o.integer(QStringLiteral("formId"));
    o.integer(QStringLiteral("customerPOSId"));
    order.tableName = o.text(QStringLiteral("tableName")).value_or(QString());
    order.totalProducts = o.integer(QStringLiteral("totalProducts")).value_or(0);
    o.date(QStringLiteral("lastOrderDate"));
    // "message" stands for the error only when there is no "error".
    if (o.has(QStringLiteral("error")))
        order.error = o.text(QStringLiteral("error"));
    else
        order.error = o.text(QStringLiteral("message"));
    return order;
}

// Both failure paths meet in failure(), which adds failurePrefix once. A refusal therefore reads
// as the prefix, then "Exception: ", then the server's details; a thrown error has its text
// directly after the prefix.
QCoro::Task<SuggestedOrder> SuggestedOrder::getSuggestedOrder(QString companyName, qint64 customerPOSId) {
    QString failureText;
    try {
        const WebserviceResult answer =
            co_await WebServiceHelper::getSuggestedOrder(companyName, customerPOSId);
        if (answer.success)
            co_return fromJson(answer.objects);
        failureText = QStringLiteral("Exception: ") + answer.details;
    } catch (...) {
        failureText = currentErrorText();
    }
    co_return failure(failureText);
}

// --- texts ---

namespace SuggestedOrderText {
// Whole values lose their decimal part: 12.0 gives "12", while 2.5 goes to shortestDouble. The
// 1e15 bound keeps the cast well inside the range of qint64 and within the whole numbers a double
// holds exactly; larger, infinite and NaN values skip the cast.
QString quantityText(double quantity) {
    if (std::isfinite(quantity) && quantity == std::trunc(quantity) && std::fabs(quantity) < 1e15)
        return QString::number(qint64(quantity));
    return NumberText::shortestDouble(quantity);
}

std::optional<double> readQuantity(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}
} // namespace SuggestedOrderText
