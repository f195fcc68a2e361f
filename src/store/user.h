/*
 * Holds the state of the signed-in user in static fields that any code can read without waiting,
 * with coroutines that move it to and from the settings store. Changing a field changes memory
 * only; it reaches the store with the next savePropertiesToUserPreferences, and
 * loadPropertiesFromUserPreferences replaces the fields from there. Most fields are optional, so
 * "never loaded" differs from 0 or an empty text. Server work takes a Session before it waits and
 * checks it afterwards, so that an answer cannot land in a later session. Only the sign-out
 * counter is atomic; the other fields have no lock.
 */
#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// A declaration is enough for the signature of login(); code that awaits its result needs the full
// type.
struct WebserviceResult;

// The logged-in user's session: the owner preferences that the server sends as one positional
// list, and the three session values of the login. All static; the settings store is where the
// session survives a restart. Each field is named after its settings key.
class User {
public:
    // Owner preferences, in the order of the server's list.
    static inline std::optional<QString> ownerNameAndCompany;
    // Item 1, kept as the text received; nothing here checks that it names a colour.
    static inline std::optional<QString> color;
    // Item 2. The sign carries the unit: -30 is every 30 seconds, 15 every 15 minutes, and 0 stops
    // the background task. An unreadable item becomes 900.
    static inline std::optional<qint64> locationFrequency;
    // Item 3. The hide items fall back to 1, so an unreadable value counts as set, whereas
    // clearing the session leaves them at 0.
    static inline std::optional<qint64> hideSocialGroupInOrders;
    // Item 4, with a fallback of -1; after clearUserVariables it is 0, so the two states can be
    // told apart.
    static inline std::optional<qint64> defaultSocialGroupInOrders;
    static inline std::optional<qint64> hidePaymentTerms;
    static inline std::optional<qint64> hideMoneyUnit;
    // Item 7, falling back to 0, unlike the hide items around it.
    static inline std::optional<qint64> allowBonifications;
    static inline std::optional<qint64> hideDiscount1;
    static inline std::optional<qint64> hideDiscount2;
    static inline std::optional<qint64> hideDiscountInProduct;
    // Items 11 to 13 are the three maxima, each 0 when unreadable; no range is enforced when they
    // are set.
    static inline std::optional<qint64> maxDiscount1;
    static inline std::optional<qint64> maxDiscount2;
    static inline std::optional<qint64> maxDiscountInProduct;
    // Item 14. With allowOrder, one of the two allow items that fall back to 1; the others fall
    // back to 0.
    static inline std::optional<qint64> allowAgenda;
    static inline std::optional<qint64> allowQuality;
    static inline std::optional<qint64> allowPhoneCall;
    // Item 17, falling back to 1 like allowAgenda. An unset field is not that fallback: a reader
    // has to decide what no value means.
    static inline std::optional<qint64> allowOrder;
    static inline std::optional<qint64> allowVisibility;
    static inline std::optional<qint64> allowRecaudo;
    static inline std::optional<qint64> allowPriceList;
    static inline std::optional<qint64> allowCorporateDirectory;
    static inline std::optional<qint64> allowCallPerson;
    static inline std::optional<qint64> allowSMSPerson;
    static inline std::optional<qint64> allowEmailPerson;
    static inline std::optional<qint64> allowPrivateMessage;
    static inline std::optional<qint64> allowTask;
    static inline std::optional<qint64> allowAward;
    static inline std::optional<qint64> allowLocatePerson;
    static inline std::optional<qint64> allowSocialNetwork;
    // Item 30, 60 when unreadable. Unlike locationFrequency, saving it starts or restarts nothing.
    static inline std::optional<qint64> sendPendingInfoToServerServiceFrequency;
    static inline std::optional<qint64> usarRetencionesFacturas;
    static inline std::optional<qint64> suggestReceiptNumber;
    // Item 33. It is loaded, saved and cleared like any other item; nothing in this class counts
    // it up.
    static inline std::optional<qint64> nextNumberMobileDevice;
    static inline std::optional<qint64> allowLegalizarPlanilla;
    // Item 35, the only item with a starting value. Saving turns an unset one into -1, an
    // unreadable item gives -1 too, but clearing leaves 0, so "nobody" may appear as either
    // number.
    static inline std::optional<qint64> personId = -1;
    static inline std::optional<qint64> allowAttendance;
    static inline std::optional<qint64> allowPOSGeoReference;
    static inline std::optional<qint64> logErrors;
    static inline std::optional<qint64> logNullError;
    static inline std::optional<qint64> allowFindCustomers;
    static inline std::optional<qint64> requestLocationServicesToBeTurnedOn;
    // Item 42, a number and not a text, 0 when unreadable or cleared.
    static inline std::optional<qint64> appHomePage;
    static inline std::optional<qint64> canViewReports;
    static inline std::optional<qint64> canLoginToOtherCompanies;
    static inline std::optional<qint64> askToGeoreferenceCustomer;
    static inline std::optional<qint64> canAttendCustomersLongDistance;
    // Item 47, 0 when unreadable; its unit is not stated or converted here.
    static inline std::optional<qint64> maxDistanceToManageCustomer;
    // Item 48. An unreadable item gives 1, while a cleared session has 0, so signing out withdraws
    // it.
    static inline std::optional<qint64> canSync;
    // Item 49, the third of the seven text items; it is stored as received, without a check of its
    // form.
    static inline std::optional<QString> serverURL;
    static inline std::optional<qint64> canSyncFromXML;
    static inline std::optional<qint64> deviceWillNotResetAvailabilityStatus;
    // Item 52, a text, so it has no fallback: whatever the list holds there is taken.
    static inline std::optional<QString> customReport;
    static inline std::optional<qint64> canOpenSeveralSimultaneousVisits;
    // Item 54. A text, unlike personId, so an id such as 007 keeps its zeros.
    static inline std::optional<QString> companyId;
    static inline std::optional<qint64> visitStartsByOpeningIt;
    static inline std::optional<qint64> ordersMustStartAfterActions;
    // Item 57, also a text and not parsed as a number.
    static inline std::optional<QString> defaultWarehouse;
    static inline std::optional<qint64> mustCheckInventory;
    static inline std::optional<qint64> pricesIncludeTaxes;
    static inline std::optional<qint64> showWarehouse;
    // Item 61. Kept as text despite its name, so whoever needs a count has to parse it and deal
    // with an unset or blank value.
    static inline std::optional<QString> decimalPlaces;
    static inline std::optional<qint64> limitDiscount;
    static inline std::optional<qint64> canSeeCalendarButton;
    static inline std::optional<qint64> canSeeAddVisitsButton;
    static inline std::optional<qint64> bonificacionesSumanIVA;
    // Item 66, the first of the three visit-date permissions. They fall back to 0 and are cleared
    // to 0, so each doubtful case withholds the permission.
    static inline std::optional<qint64> canAddPastExtraroute;
    static inline std::optional<qint64> canChangeStatusOfVisitsFromThePast;
    // Item 68, the last one a list must have; without it loadPreferencesfromList throws after
    // setting the 68 items before it.
    static inline std::optional<qint64> canChangeStatusOfVisitsFromTheFuture;
    // Item 69, true only for the exact text "True". As a plain bool it has no unset state, and
    // neither do the three texts that follow.
    static inline bool showEmergencyButton = false;
    // Items 70 to 72 fill this and the next two texts, but only from a list of at least 73 items;
    // a shorter one blanks them.
    static inline QString emergencySmsNumber = QStringLiteral("");
    static inline QString emergencyCallNumber = QStringLiteral("");
    static inline QString emergencyEmail = QStringLiteral("");
    // Session values of the login (keys userEmail, companyLogin and device_id).
    static inline std::optional<QString> userEmail;
    // Like userEmail, loaded from the store but not written by savePropertiesToUserPreferences.
    static inline std::optional<QString> companyLogin;
    // Stored under device_id, the one key here that differs from its field's name.
    static inline std::optional<QString> deviceId;

    // Accessors of the same fields.
    static std::optional<QString> getOwnerNameAndCompany() { return ownerNameAndCompany; }
    // The setters change the field and nothing else: no check, no write to the store. Passing an
    // empty optional makes the field unset, and the next save then adds no row for it.
    static void setOwnerNameAndCompany(const std::optional<QString>& v) { ownerNameAndCompany = v; }
    static std::optional<QString> getColor() { return color; }
    static void setColor(const std::optional<QString>& v) { color = v; }
    static std::optional<qint64> getLocationFrequency() { return locationFrequency; }
    // Does not touch the running background task; the new interval takes effect when the
    // preferences are saved.
    static void setLocationFrequency(std::optional<qint64> v) { locationFrequency = v; }
    static std::optional<qint64> getHideSocialGroupInOrders() { return hideSocialGroupInOrders; }
    static void setHideSocialGroupInOrders(std::optional<qint64> v) { hideSocialGroupInOrders = v; }
    static std::optional<qint64> getDefaultSocialGroupInOrders() { return defaultSocialGroupInOrders; }
    // Any number is taken, including -1, which is also the fallback.
    static void setDefaultSocialGroupInOrders(std::optional<qint64> v) { defaultSocialGroupInOrders = v; }
    static std::optional<qint64> getHidePaymentTerms() { return hidePaymentTerms; }
    static void setHidePaymentTerms(std::optional<qint64> v) { hidePaymentTerms = v; }
    static std::optional<qint64> getHideMoneyUnit() { return hideMoneyUnit; }
    static void setHideMoneyUnit(std::optional<qint64> v) { hideMoneyUnit = v; }
    static std::optional<qint64> getAllowBonifications() { return allowBonifications; }
    static void setAllowBonifications(std::optional<qint64> v) { allowBonifications = v; }
    static std::optional<qint64> getHideDiscount1() { return hideDiscount1; }
    static void setHideDiscount1(std::optional<qint64> v) { hideDiscount1 = v; }
    static std::optional<qint64> getHideDiscount2() { return hideDiscount2; }
    static void setHideDiscount2(std::optional<qint64> v) { hideDiscount2 = v; }
    static std::optional<qint64> getHideDiscountInProduct() { return hideDiscountInProduct; }
    static void setHideDiscountInProduct(std::optional<qint64> v) { hideDiscountInProduct = v; }
    static std::optional<qint64> getMaxDiscount1() { return maxDiscount1; }
    // The limit itself is not tested against anything here.
    static void setMaxDiscount1(std::optional<qint64> v) { maxDiscount1 = v; }
    static std::optional<qint64> getMaxDiscount2() { return maxDiscount2; }
    static void setMaxDiscount2(std::optional<qint64> v) { maxDiscount2 = v; }
    static std::optional<qint64> getMaxDiscountInProduct() { return maxDiscountInProduct; }
    static void setMaxDiscountInProduct(std::optional<qint64> v) { maxDiscountInProduct = v; }
    static std::optional<qint64> getAllowAgenda() { return allowAgenda; }
    static void setAllowAgenda(std::optional<qint64> v) { allowAgenda = v; }
    static std::optional<qint64> getAllowQuality() { return allowQuality; }
    static void setAllowQuality(std::optional<qint64> v) { allowQuality = v; }
    static std::optional<qint64> getAllowPhoneCall() { return allowPhoneCall; }
    static void setAllowPhoneCall(std::optional<qint64> v) { allowPhoneCall = v; }
    static std::optional<qint64> getAllowOrder() { return allowOrder; }
    static void setAllowOrder(std::optional<qint64> v) { allowOrder = v; }
    static std::optional<qint64> getAllowVisibility() { return allowVisibility; }
    static void setAllowVisibility(std::optional<qint64> v) { allowVisibility = v; }
    static std::optional<qint64> getAllowRecaudo() { return allowRecaudo; }
    static void setAllowRecaudo(std::optional<qint64> v) { allowRecaudo = v; }
    static std::optional<qint64> getAllowPriceList() { return allowPriceList; }
    static void setAllowPriceList(std::optional<qint64> v) { allowPriceList = v; }
    static std::optional<qint64> getAllowCorporateDirectory() { return allowCorporateDirectory; }
    static void setAllowCorporateDirectory(std::optional<qint64> v) { allowCorporateDirectory = v; }
    static std::optional<qint64> getAllowCallPerson() { return allowCallPerson; }
    static void setAllowCallPerson(std::optional<qint64> v) { allowCallPerson = v; }
    static std::optional<qint64> getAllowSMSPerson() { return allowSMSPerson; }
    static void setAllowSMSPerson(std::optional<qint64> v) { allowSMSPerson = v; }
    static std::optional<qint64> getAllowEmailPerson() { return allowEmailPerson; }
    static void setAllowEmailPerson(std::optional<qint64> v) { allowEmailPerson = v; }
    static std::optional<qint64> getAllowPrivateMessage() { return allowPrivateMessage; }
    static void setAllowPrivateMessage(std::optional<qint64> v) { allowPrivateMessage = v; }
    static std::optional<qint64> getAllowTask() { return allowTask; }
    static void setAllowTask(std::optional<qint64> v) { allowTask = v; }
    static std::optional<qint64> getAllowAward() { return allowAward; }
    static void setAllowAward(std::optional<qint64> v) { allowAward = v; }
    static std::optional<qint64> getAllowLocatePerson() { return allowLocatePerson; }
    static void setAllowLocatePerson(std::optional<qint64> v) { allowLocatePerson = v; }
    static std::optional<qint64> getAllowSocialNetwork() { return allowSocialNetwork; }
    static void setAllowSocialNetwork(std::optional<qint64> v) { allowSocialNetwork = v; }
    static std::optional<qint64> getSendPendingInfoToServerServiceFrequency() {
        return sendPendingInfoToServerServiceFrequency;
    }
    // Changes the value only; no timer is driven from here.
    static void setSendPendingInfoToServerServiceFrequency(std::optional<qint64> v) {
        sendPendingInfoToServerServiceFrequency = v;
    }
    static std::optional<qint64> getUsarRetencionesFacturas() { return usarRetencionesFacturas; }
    static void setUsarRetencionesFacturas(std::optional<qint64> v) { usarRetencionesFacturas = v; }
    static std::optional<qint64> getSuggestReceiptNumber() { return suggestReceiptNumber; }
    static void setSuggestReceiptNumber(std::optional<qint64> v) { suggestReceiptNumber = v; }
    static std::optional<qint64> getNextNumberMobileDevice() { return nextNumberMobileDevice; }
    static void setNextNumberMobileDevice(std::optional<qint64> v) { nextNumberMobileDevice = v; }
    static std::optional<qint64> getAllowLegalizarPlanilla() { return allowLegalizarPlanilla; }
    static void setAllowLegalizarPlanilla(std::optional<qint64> v) { allowLegalizarPlanilla = v; }
    static std::optional<qint64> getPersonId() { return personId; }
    // An empty optional is allowed, but does not last: the next save puts -1 in its place.
    static void setPersonId(std::optional<qint64> v) { personId = v; }
    static std::optional<qint64> getAllowAttendance() { return allowAttendance; }
    static void setAllowAttendance(std::optional<qint64> v) { allowAttendance = v; }
    static std::optional<qint64> getAllowPOSGeoReference() { return allowPOSGeoReference; }
    static void setAllowPOSGeoReference(std::optional<qint64> v) { allowPOSGeoReference = v; }
    static std::optional<qint64> getLogErrors() { return logErrors; }
    static void setLogErrors(std::optional<qint64> v) { logErrors = v; }
    static std::optional<qint64> getLogNullError() { return logNullError; }
    static void setLogNullError(std::optional<qint64> v) { logNullError = v; }
    static std::optional<qint64> getAllowFindCustomers() { return allowFindCustomers; }
    static void setAllowFindCustomers(std::optional<qint64> v) { allowFindCustomers = v; }
    static std::optional<qint64> getRequestLocationServicesToBeTurnedOn() {
        return requestLocationServicesToBeTurnedOn;
    }
    static void setRequestLocationServicesToBeTurnedOn(std::optional<qint64> v) {
        requestLocationServicesToBeTurnedOn = v;
    }
    static std::optional<qint64> getAppHomePage() { return appHomePage; }
    static void setAppHomePage(std::optional<qint64> v) { appHomePage = v; }
    static std::optional<qint64> getCanViewReports() { return canViewReports; }
    static void setCanViewReports(std::optional<qint64> v) { canViewReports = v; }
    static std::optional<qint64> getCanLoginToOtherCompanies() { return canLoginToOtherCompanies; }
    static void setCanLoginToOtherCompanies(std::optional<qint64> v) { canLoginToOtherCompanies = v; }
    static std::optional<qint64> getAskToGeoreferenceCustomer() { return askToGeoreferenceCustomer; }
    static void setAskToGeoreferenceCustomer(std::optional<qint64> v) { askToGeoreferenceCustomer = v; }
    static std::optional<qint64> getCanAttendCustomersLongDistance() {
        return canAttendCustomersLongDistance;
    }
    static void setCanAttendCustomersLongDistance(std::optional<qint64> v) {
        canAttendCustomersLongDistance = v;
    }
    static std::optional<qint64> getMaxDistanceToManageCustomer() { return maxDistanceToManageCustomer; }
    // Negative numbers are accepted as they are.
    static void setMaxDistanceToManageCustomer(std::optional<qint64> v) { maxDistanceToManageCustomer = v; }
    static std::optional<qint64> getCanSync() { return canSync; }
    // Lasts until the next load, server list or sign-out, each of which overwrites it.
    static void setCanSync(std::optional<qint64> v) { canSync = v; }
    static std::optional<QString> getServerURL() { return serverURL; }
    // Effective at once for readers of the field, while the store keeps the former address until a
    // save.
    static void setServerURL(const std::optional<QString>& v) { serverURL = v; }
    static std::optional<qint64> getCanSyncFromXML() { return canSyncFromXML; }
    static void setCanSyncFromXML(std::optional<qint64> v) { canSyncFromXML = v; }
    static std::optional<qint64> getDeviceWillNotResetAvailabilityStatus() {
        return deviceWillNotResetAvailabilityStatus;
    }
    static void setDeviceWillNotResetAvailabilityStatus(std::optional<qint64> v) {
        deviceWillNotResetAvailabilityStatus = v;
    }
    static std::optional<QString> getCustomReport() { return customReport; }
    static void setCustomReport(const std::optional<QString>& v) { customReport = v; }
    static std::optional<qint64> getCanOpenSeveralSimultaneousVisits() {
        return canOpenSeveralSimultaneousVisits;
    }
    static void setCanOpenSeveralSimultaneousVisits(std::optional<qint64> v) {
        canOpenSeveralSimultaneousVisits = v;
    }
    static std::optional<QString> getCompanyId() { return companyId; }
    // Text as given; blanks and leading zeros are kept.
    static void setCompanyId(const std::optional<QString>& v) { companyId = v; }
    static std::optional<qint64> getVisitStartsByOpeningIt() { return visitStartsByOpeningIt; }
    static void setVisitStartsByOpeningIt(std::optional<qint64> v) { visitStartsByOpeningIt = v; }
    static std::optional<qint64> getOrdersMustStartAfterActions() { return ordersMustStartAfterActions; }
    static void setOrdersMustStartAfterActions(std::optional<qint64> v) { ordersMustStartAfterActions = v; }
    static std::optional<QString> getDefaultWarehouse() { return defaultWarehouse; }
    static void setDefaultWarehouse(const std::optional<QString>& v) { defaultWarehouse = v; }
    static std::optional<qint64> getMustCheckInventory() { return mustCheckInventory; }
    static void setMustCheckInventory(std::optional<qint64> v) { mustCheckInventory = v; }
    static std::optional<qint64> getPricesIncludeTaxes() { return pricesIncludeTaxes; }
    static void setPricesIncludeTaxes(std::optional<qint64> v) { pricesIncludeTaxes = v; }
    static std::optional<qint64> getShowWarehouse() { return showWarehouse; }
    static void setShowWarehouse(std::optional<qint64> v) { showWarehouse = v; }
    static std::optional<QString> getDecimalPlaces() { return decimalPlaces; }
    // Takes a text, so a caller with a number has to convert it first.
    static void setDecimalPlaces(const std::optional<QString>& v) { decimalPlaces = v; }
    static std::optional<qint64> getLimitDiscount() { return limitDiscount; }
    static void setLimitDiscount(std::optional<qint64> v) { limitDiscount = v; }
    static std::optional<qint64> getCanSeeCalendarButton() { return canSeeCalendarButton; }
    static void setCanSeeCalendarButton(std::optional<qint64> v) { canSeeCalendarButton = v; }
    static std::optional<qint64> getCanSeeAddVisitsButton() { return canSeeAddVisitsButton; }
    static void setCanSeeAddVisitsButton(std::optional<qint64> v) { canSeeAddVisitsButton = v; }
    static std::optional<qint64> getBonificacionesSumanIVA() { return bonificacionesSumanIVA; }
    static void setBonificacionesSumanIVA(std::optional<qint64> v) { bonificacionesSumanIVA = v; }
    static std::optional<qint64> getCanAddPastExtraroute() { return canAddPastExtraroute; }
    static void setCanAddPastExtraroute(std::optional<qint64> v) { canAddPastExtraroute = v; }
    static std::optional<qint64> getCanChangeStatusOfVisitsFromThePast() {
        return canChangeStatusOfVisitsFromThePast;
    }
    static void setCanChangeStatusOfVisitsFromThePast(std::optional<qint64> v) {
        canChangeStatusOfVisitsFromThePast = v;
    }
    static std::optional<qint64> getCanChangeStatusOfVisitsFromTheFuture() {
        return canChangeStatusOfVisitsFromTheFuture;
    }
    static void setCanChangeStatusOfVisitsFromTheFuture(std::optional<qint64> v) {
        canChangeStatusOfVisitsFromTheFuture = v;
    }
    static bool getShowEmergencyButton() { return showEmergencyButton; }
    // Sets the bool directly; the "True" comparison applies to the server's list only.
    static void setShowEmergencyButton(bool v) { showEmergencyButton = v; }
    static QString getEmergencySmsNumber() { return emergencySmsNumber; }
    // Takes a plain QString, so an emergency value can be blank but not unset, and a save writes
    // it either way.
    static void setEmergencySmsNumber(const QString& v) { emergencySmsNumber = v; }
    static QString getEmergencyCallNumber() { return emergencyCallNumber; }
    static void setEmergencyCallNumber(const QString& v) { emergencyCallNumber = v; }
    static QString getEmergencyEmail() { return emergencyEmail; }
    static void setEmergencyEmail(const QString& v) { emergencyEmail = v; }
    static std::optional<QString> getUserEmail() { return userEmail; }
    // Saving the preferences does not store this one: whoever signs the user in has to write the
    // userEmail key as well, or the next load replaces the field with what the store holds.
    static void setUserEmail(const std::optional<QString>& v) { userEmail = v; }
    static std::optional<QString> getCompanyLogin() { return companyLogin; }
    // Needs its own write to the store, as with setUserEmail.
    static void setCompanyLogin(const std::optional<QString>& v) { companyLogin = v; }
    static std::optional<QString> getDeviceId() { return deviceId; }
    // Needs its own write too, under the key device_id.
    static void setDeviceId(const std::optional<QString>& v) { deviceId = v; }
    // A second name for getUserEmail, with the same result.
    static std::optional<QString> getEmail() { return userEmail; }

    // Item 0 when the server does not accept this device for the company account.
    static inline const QString deviceNotAssociatedText =
        QStringLiteral("Este dispositivo no esta asociado!");
    // Items a list must have for the emergency items (69 to 72) to be read.
    static constexpr int fullListSize = 73;

    // Writes every owner preference to the settings store, sets statusInOut to 0 and restarts or
    // stops the background location task after the stored locationFrequency.
    static QCoro::Task<> savePropertiesToUserPreferences();
    // Sets every owner preference and the three session values from the settings store.
    static QCoro::Task<> loadPropertiesFromUserPreferences();
    // Another name for the same save, with its side effects: statusInOut goes back to 0 and the
    // background task is restarted or stopped.
    static QCoro::Task<> saveUserVariables() { return savePropertiesToUserPreferences(); }
    // Another name for the load. It overwrites unsaved changes, and fields without a stored row
    // end up unset or at their default.
    static QCoro::Task<> loadUserVariables() { return loadPropertiesFromUserPreferences(); }
    // Resets every field for logout (the caller's following save stores the cleared values).
    static QCoro::Task<> clearUserVariables();
    // Counts the sign-outs of this run (the store's wipe and the clearing of these fields both
    // count one): a server answer asked for before one belongs to an ended session and is not
    // applied. Read off the window's thread as well.
    static inline std::atomic<quint64> sessionEpoch{0};
    // The session a piece of server work began in: ended() once a sign-out came after it.
    struct Session {
        // Taken when the Session is created, so it has to be created before the request is sent;
        // one created after the answer would belong to whatever session is current by then.
        quint64 epoch = sessionEpoch.load();
        // Compares for difference, not for a step of one, since one sign-out may raise the counter
        // twice: begun at 4, a session has ended at 5 as well as at 6. The answer holds for the
        // moment of the call, so ask again after a further wait.
        bool ended() const { return epoch != sessionEpoch.load(); }
        // Raises once ended, naming what was not stored.
        void check(const QString& what) const;
    };
    // Sets the fields from the server's item list; raises a range error on a list of fewer than
    // 69 items, after setting the items before the first missing one. Touches no setting.
    static void loadPreferencesfromList(const QStringList& items);

    // Talking to the server (defined with the web-service client, src/net/user_login.cpp).
    // Sends the compressed login payload ("loginWithGCM_DeviceID") and returns the server's answer.
    static QCoro::Task<WebserviceResult> login(QString deviceId, QString payload);
    // Downloads the owner preferences ("RetrieveOwnerV3") and saves them; raises the details text
    // of a refused download, and raises without touching anything when the session was signed out
    // while the answer was on its way.
    static QCoro::Task<> getPreferencesFromServer();

    // The attendance status's settings. Callers that change several of them at once write them in
    // one DatabasePreferences::setAll, so that they land together or not at all.
    static inline const QString statusInOutKey = QStringLiteral("statusInOut");
    // Unlike statusInOut, this key is not reset by saving the preferences or by
    // clearUserVariables.
    static inline const QString statusInOutIdKey = QStringLiteral("statusInOutId");
    static inline const QString statusInOutNameKey = QStringLiteral("statusInOutName");
    // The value is a text whose format this class neither sets nor checks.
    static inline const QString statusInOutDateTimeKey = QStringLiteral("statusInOutDateTime");
    // A key of its own, apart from statusInOut: setting one leaves the other as it was.
    static inline const QString availableStatusInOutKey = QStringLiteral("availableStatusInOut");
    // Attendance-status keys and the local preference showFormulasInForms.
    static QCoro::Task<std::optional<qint64>> getStatusInOutId();
    // None when the key has no stored value; the same holds for the other getters that return an
    // optional.
    static QCoro::Task<std::optional<QString>> getStatusInOutName();
    // Returned as stored; parsing it into a date is up to the caller.
    static QCoro::Task<std::optional<QString>> getStatusInOutDateTime();
    static QCoro::Task<std::optional<qint64>> getAvailableStatusInOut();
    // Writes this one key at once, without the fields and without a later save. The value lasts
    // until the next preference save or sign-out puts it back to 0.
    static QCoro::Task<> setStatusInOut(qint64 value);
    static QCoro::Task<> setStatusInOutId(qint64 value);
    // The text is copied before the first wait, so a temporary may be passed.
    static QCoro::Task<> setStatusInOutName(const QString& value);
    // Copies its text likewise. Calling these setters one after the other makes separate writes,
    // and a reader in between can see the new name with the old time.
    static QCoro::Task<> setStatusInOutDateTime(const QString& value);
    static QCoro::Task<> setAvailableStatusInOut(qint64 value);
    // False when the preference was never stored, so unset and off look the same to the caller.
    static QCoro::Task<bool> getShowFormulasInForms();
    // A choice of this device, not an item of the server's list: it stays through preference
    // downloads and clearUserVariables.
    static QCoro::Task<> setShowFormulasInForms(bool value);
};
