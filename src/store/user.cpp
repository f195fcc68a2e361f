/*
 * Carries the owner preferences between the server's positional list, the static fields of User
 * and the settings store. One table, kItems, ties each list position and settings key to a field,
 * and loading, saving and clearing all walk it. A server list fills the fields, and a save then
 * writes them to the store in one batch; a later run fills the fields from the store instead.
 * Clearing raises the session counter, so work begun earlier can tell that its session is over.
 * The attendance status has no fields here: its accessors go straight to the store.
 */
#include "store/user.h"

#include "core/errors.h"
#include "store/background_task_hook.h"
#include "store/database_preferences.h"

namespace {
// Items 0 to 68 of the server's list; an int item that does not parse takes its fallback.
struct Item {
    // Used for the settings store only; the server's list is matched by position, so the key plays
    // no part there.
    const char* key;
    // Exactly one of text and integer is set in each entry. The functions below test text first
    // and then dereference integer without a test of its own.
    std::optional<QString>* text;
    std::optional<qint64>* integer;
    // Read by loadPreferencesfromList alone, for integer items; the 0 of the text entries is not
    // used.
    qint64 fallback;
};

// An entry's index is its position in the server's list, so inserting or moving one shifts what
// every later entry receives. Entry 0 is ownerNameAndCompany, entry 35 personId and entry 68 the
// last; the emergency values at 69 to 72 have no entry and are handled by hand.
const Item kItems[] = {
    {"ownerNameAndCompany", &User::ownerNameAndCompany, nullptr, 0},
    {"color", &User::color, nullptr, 0},
    {"locationFrequency", nullptr, &User::locationFrequency, 900},
    {"hideSocialGroupInOrders", nullptr, &User::hideSocialGroupInOrders, 1},
    {"defaultSocialGroupInOrders", nullptr, &User::defaultSocialGroupInOrders, -1},
    {"hidePaymentTerms", nullptr, &User::hidePaymentTerms, 1},
    {"hideMoneyUnit", nullptr, &User::hideMoneyUnit, 1},
    {"allowBonifications", nullptr, &User::allowBonifications, 0},
    {"hideDiscount1", nullptr, &User::hideDiscount1, 1},
    {"hideDiscount2", nullptr, &User::hideDiscount2, 1},
    {"hideDiscountInProduct", nullptr, &User::hideDiscountInProduct, 1},
    {"maxDiscount1", nullptr, &User::maxDiscount1, 0},
    {"maxDiscount2", nullptr, &User::maxDiscount2, 0},
    {"maxDiscountInProduct", nullptr, &User::maxDiscountInProduct, 0},
    {"allowAgenda", nullptr, &User::allowAgenda, 1},
    {"allowQuality", nullptr, &User::allowQuality, 0},
    {"allowPhoneCall", nullptr, &User::allowPhoneCall, 0},
    {"allowOrder", nullptr, &User::allowOrder, 1},
    {"allowVisibility", nullptr, &User::allowVisibility, 0},
    {"allowRecaudo", nullptr, &User::allowRecaudo, 0},
    {"allowPriceList", nullptr, &User::allowPriceList, 0},
    {"allowCorporateDirectory", nullptr, &User::allowCorporateDirectory, 0},
    {"allowCallPerson", nullptr, &User::allowCallPerson, 0},
    {"allowSMSPerson", nullptr, &User::allowSMSPerson, 0},
    {"allowEmailPerson", nullptr, &User::allowEmailPerson, 0},
    {"allowPrivateMessage", nullptr, &User::allowPrivateMessage, 0},
    {"allowTask", nullptr, &User::allowTask, 0},
    {"allowAward", nullptr, &User::allowAward, 0},
    {"allowLocatePerson", nullptr, &User::allowLocatePerson, 0},
    {"allowSocialNetwork", nullptr, &User::allowSocialNetwork, 0},
    {"sendPendingInfoToServerServiceFrequency", nullptr, &User::sendPendingInfoToServerServiceFrequency, 60},
    {"usarRetencionesFacturas", nullptr, &User::usarRetencionesFacturas, 0},
    {"suggestReceiptNumber", nullptr, &User::suggestReceiptNumber, 0},
    {"nextNumberMobileDevice", nullptr, &User::nextNumberMobileDevice, 0},
    {"allowLegalizarPlanilla", nullptr, &User::allowLegalizarPlanilla, 0},
    {"personId", nullptr, &User::personId, -1},
    {"allowAttendance", nullptr, &User::allowAttendance, 0},
    {"allowPOSGeoReference", nullptr, &User::allowPOSGeoReference, 0},
    {"logErrors", nullptr, &User::logErrors, 0},
    {"logNullError", nullptr, &User::logNullError, 0},
    {"allowFindCustomers", nullptr, &User::allowFindCustomers, 0},
    {"requestLocationServicesToBeTurnedOn", nullptr, &User::requestLocationServicesToBeTurnedOn, 0},
    {"appHomePage", nullptr, &User::appHomePage, 0},
    {"canViewReports", nullptr, &User::canViewReports, 0},
    {"canLoginToOtherCompanies", nullptr, &User::canLoginToOtherCompanies, 0},
    {"askToGeoreferenceCustomer", nullptr, &User::askToGeoreferenceCustomer, 0},
    {"canAttendCustomersLongDistance", nullptr, &User::canAttendCustomersLongDistance, 0},
    {"maxDistanceToManageCustomer", nullptr, &User::maxDistanceToManageCustomer, 0},
    {"canSync", nullptr, &User::canSync, 1},
    {"serverURL", &User::serverURL, nullptr, 0},
    {"canSyncFromXML", nullptr, &User::canSyncFromXML, 0},
    {"deviceWillNotResetAvailabilityStatus", nullptr, &User::deviceWillNotResetAvailabilityStatus, 0},
    {"customReport", &User::customReport, nullptr, 0},
    {"canOpenSeveralSimultaneousVisits", nullptr, &User::canOpenSeveralSimultaneousVisits, 0},
    {"companyId", &User::companyId, nullptr, 0},
    {"visitStartsByOpeningIt", nullptr, &User::visitStartsByOpeningIt, 0},
    {"ordersMustStartAfterActions", nullptr, &User::ordersMustStartAfterActions, 0},
    {"defaultWarehouse", &User::defaultWarehouse, nullptr, 0},
    {"mustCheckInventory", nullptr, &User::mustCheckInventory, 0},
    {"pricesIncludeTaxes", nullptr, &User::pricesIncludeTaxes, 0},
    {"showWarehouse", nullptr, &User::showWarehouse, 0},
    {"decimalPlaces", &User::decimalPlaces, nullptr, 0},
    {"limitDiscount", nullptr, &User::limitDiscount, 0},
    {"canSeeCalendarButton", nullptr, &User::canSeeCalendarButton, 0},
    {"canSeeAddVisitsButton", nullptr, &User::canSeeAddVisitsButton, 0},
    {"bonificacionesSumanIVA", nullptr, &User::bonificacionesSumanIVA, 0},
    {"canAddPastExtraroute", nullptr, &User::canAddPastExtraroute, 0},
    {"canChangeStatusOfVisitsFromThePast", nullptr, &User::canChangeStatusOfVisitsFromThePast, 0},
    {"canChangeStatusOfVisitsFromTheFuture", nullptr, &User::canChangeStatusOfVisitsFromTheFuture, 0},
};
// Comes to 69, which is also the shortest list loadPreferencesfromList accepts: a new entry raises
// that demand too.
constexpr int kItemCount = int(sizeof kItems / sizeof kItems[0]);
// Items 66 to 68 are saved after statusInOut.
constexpr int kFirstVisitDatePermission = 66;

// The item's row, when it has a value: a field never loaded stays absent from the store rather than
// becoming an empty text.
void addItem(DatabasePreferences::Values& values, const Item& item) {
    const QString key = QLatin1String(item.key);
    // The test is for presence, not for zero or blank: an integer 0 gets its row, an unset
    // optional gets none.
    if (item.text) {
        if (*item.text)
            values.append({key, **item.text});
    } else if (*item.integer) {
        values.append({key, **item.integer});
    }
}

// The reverse of addItem. A key with no stored value empties the field, so what it held before the
// load does not survive.
void loadItem(DatabasePreferences* prefs, const Item& item) {
    const QString key = QLatin1String(item.key);
    if (item.text) {
        *item.text = prefs->getString(key);
    } else {
        const auto v = prefs->getInt(key);
        // Absence stays absence: the fallback is not applied here, so a missing locationFrequency
        // row leaves the field unset and not at 900.
        if (v)
            *item.integer = qint64(*v);
        else
            *item.integer = std::nullopt;
    }
}

// Reads a number so that the caller can still tell a key that was never stored from a stored 0.
std::optional<qint64> intSetting(DatabasePreferences* prefs, const QString& key) {
    const auto v = prefs->getInt(key);
    if (!v)
        return std::nullopt;
    return qint64(*v);
}
} // namespace

// Takes the fields as they stand once the store is at hand and gathers them without a wait in
// between, so the batch is one consistent state. The background task is set only after the batch
// is written.
QCoro::Task<> User::savePropertiesToUserPreferences() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    // This changes the field as well as the row. The 0 that clearUserVariables leaves counts as a
    // value and is stored as 0, not as -1.
    if (!personId)
        personId = -1;
    // Written together: one sync on the window's thread, not one for each of the some 80 rows.
    DatabasePreferences::Values values;
    for (int i = 0; i < kFirstVisitDatePermission; ++i)
        addItem(values, kItems[i]);
    // Part of the same batch, so each save of the preferences also puts the attendance status back
    // to 0.
    values.append({statusInOutKey, qint64(0)});
    for (int i = kFirstVisitDatePermission; i < kItemCount; ++i)
        addItem(values, kItems[i]);
    // These four are not optionals, so they get a row on each save. The session values userEmail,
    // companyLogin and deviceId are not among the rows.
    values.append({QStringLiteral("showEmergencyButton"), showEmergencyButton});
    values.append({QStringLiteral("emergencySmsNumber"), emergencySmsNumber});
    values.append({QStringLiteral("emergencyCallNumber"), emergencyCallNumber});
    values.append({QStringLiteral("emergencyEmail"), emergencyEmail});
    // Has to finish first: the interval below is worked out from the stored locationFrequency, not
    // from the field.
    co_await prefs->setAll(values);

    // Negative values count seconds, positive ones minutes.
    const qint64 frequency = prefs->getInt(QStringLiteral("locationFrequency")).value_or(0);
    qint64 intervalMs = 0;
    // A frequency of -30 gives 30 * 1000 = 30000 ms; one of 15 gives 15 * 60 * 1000 = 900000 ms.
    // With 0, or no stored value, the interval stays 0.
    if (frequency < 0)
        intervalMs = -frequency * 1000;
    else if (frequency > 0)
        intervalMs = frequency * 60 * 1000;
    if (intervalMs == 0)
        BackgroundTaskHook::stop();
    else
        BackgroundTaskHook::restart(intervalMs);
}

QCoro::Task<> User::loadPropertiesFromUserPreferences() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    for (int i = 0; i < kFirstVisitDatePermission; ++i)
        loadItem(prefs, kItems[i]);
    // The session values are only read here; their keys are not in kItems, and deviceId is stored
    // under a key unlike its field's name.
    userEmail = prefs->getString(QStringLiteral("userEmail"));
    companyLogin = prefs->getString(QStringLiteral("companyLogin"));
    deviceId = prefs->getString(QStringLiteral("device_id"));
    for (int i = kFirstVisitDatePermission; i < kItemCount; ++i)
        loadItem(prefs, kItems[i]);
    // The emergency fields cannot be unset, so a missing row becomes false or an empty text.
    showEmergencyButton = prefs->getBool(QStringLiteral("showEmergencyButton")).value_or(false);
    emergencySmsNumber = prefs->getString(QStringLiteral("emergencySmsNumber")).value_or(QStringLiteral(""));
    emergencyCallNumber =
        prefs->getString(QStringLiteral("emergencyCallNumber")).value_or(QStringLiteral(""));
    emergencyEmail = prefs->getString(QStringLiteral("emergencyEmail")).value_or(QStringLiteral(""));
}

// Meant to be called after a wait and before storing its result; the text in what ends up in the
// error's message.
void User::Session::check(const QString& what) const {
    if (ended())
        throw PelmoError(QStringLiteral("The session ended before %1 was stored").arg(what));
}

QCoro::Task<> User::clearUserVariables() {
    // Raised before anything else, and before the first wait, so a Session taken earlier reports
    // ended() from here on.
    ++sessionEpoch;
    // Integers end at 0, which for the visit-date permissions is their restrictive value: a
    // signed-out session holds none of them.
    for (const Item& item : kItems) {
        // Fields are given a value and not unset, so the next save finds all 69 present and writes
        // them. A locationFrequency of 0 also makes that save stop the background task.
        if (item.text)
            *item.text = QStringLiteral("");
        else
            *item.integer = 0;
    }
    userEmail = QStringLiteral("");
    companyLogin = QStringLiteral("");
    deviceId = QStringLiteral("");
    showEmergencyButton = false;
    emergencySmsNumber = QStringLiteral("");
    emergencyCallNumber = QStringLiteral("");
    emergencyEmail = QStringLiteral("");
    // Every field is already reset at this first wait, so code that runs meanwhile sees no
    // half-cleared session.
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setInt(statusInOutKey, 0);
}

void User::loadPreferencesfromList(const QStringList& items) {
    for (int i = 0; i < kItemCount; ++i) {
        // Checked item by item, so a list of 50 sets items 0 to 49 and then throws with "0..49:
        // 50" in the message.
        if (i >= items.size())
            throw PelmoError(
                QStringLiteral("RangeError (index): Invalid value: Not in inclusive range 0..%1: %2")
                    .arg(items.size() - 1)
                    .arg(i));
        const Item& item = kItems[i];
        const QString& value = items.at(i);
        // Text is taken as it comes, while an integer that decodeInt cannot give falls back: 900
        // for locationFrequency, -1 for personId, 1 for canSync.
        if (item.text)
            *item.text = value;
        else
            *item.integer = SettingsDbHandler::decodeInt(value).value_or(item.fallback);
    }
    // The four come together or not at all: a list of 70 has an item 69, yet it is ignored.
    if (items.size() >= fullListSize) {
        // Only this exact spelling turns the button on; "true" or "1" leaves it off.
        showEmergencyButton = items.at(69) == QLatin1String("True");
        emergencySmsNumber = items.at(70);
        emergencyCallNumber = items.at(71);
        emergencyEmail = items.at(72);
    } else {
        // Reset, so that values from an earlier list do not stay behind a shorter one.
        showEmergencyButton = false;
        emergencySmsNumber = QStringLiteral("");
        emergencyCallNumber = QStringLiteral("");
        emergencyEmail = QStringLiteral("");
    }
}

// Read from the store at each call, since no field keeps the attendance status.
QCoro::Task<std::optional<qint64>> User::getStatusInOutId() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_return intSetting(prefs, statusInOutIdKey);
}

QCoro::Task<std::optional<QString>> User::getStatusInOutName() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_return prefs->getString(statusInOutNameKey);
}

QCoro::Task<std::optional<QString>> User::getStatusInOutDateTime() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_return prefs->getString(statusInOutDateTimeKey);
}

QCoro::Task<std::optional<qint64>> User::getAvailableStatusInOut() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_return intSetting(prefs, availableStatusInOutKey);
}

QCoro::Task<> User::setStatusInOut(qint64 value) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setInt(statusInOutKey, value);
}

QCoro::Task<> User::setStatusInOutId(qint64 value) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setInt(statusInOutIdKey, value);
}

QCoro::Task<> User::setStatusInOutName(const QString& value) {
    // A coroutine keeps only the reference of a reference parameter, and the caller's string may
    // be gone after the first wait. The copy is made before it.
    const QString v = value;
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setString(statusInOutNameKey, v);
}

QCoro::Task<> User::setStatusInOutDateTime(const QString& value) {
    // Copied before the wait for the same reason as in setStatusInOutName.
    const QString v = value;
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setString(statusInOutDateTimeKey, v);
}

QCoro::Task<> User::setAvailableStatusInOut(qint64 value) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setInt(availableStatusInOutKey, value);
}

QCoro::Task<bool> User::getShowFormulasInForms() {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_return prefs->getBool(QStringLiteral("showFormulasInForms")).value_or(false);
}

// This key is outside kItems, so neither saving nor clearing the preferences touches it.
QCoro::Task<> User::setShowFormulasInForms(bool value) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setBool(QStringLiteral("showFormulasInForms"), value);
}
